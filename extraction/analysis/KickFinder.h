#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <optional>
#include <vector>

/** Finding kicks by what sets them apart from the rest of a mix: energy in the low band that rises
    sharply and then dies away. Hats carry almost nothing in the low band, a snare and a tom little
    below 110 Hz, and a bass note rises but keeps sounding. All positions are sample indices of the
    analysed audio; channels are mixed to mono first. */
namespace KickFinder
{
/** Where the finder reads: the channels' mean, a block at a time. Used from one thread at a time. */
class Source
{
public:
    virtual ~Source() = default;
    virtual double sampleRate() const = 0;
    virtual juce::int64 length() const = 0;
    /** Fills `count` samples of the channels' mean from `start` on; silence outside the audio.
        Allocates only on its first calls (its scratch buffer). */
    virtual void readMono (juce::int64 start, int count, float* destination) = 0;
};

/** A source over an open file: blocks are read through the reader as they are needed, so a file of
    any length costs only a block's worth of memory. The reader must outlive the source. */
class ReaderSource : public Source
{
public:
    explicit ReaderSource (juce::AudioFormatReader& fileReader);
    double sampleRate() const override;
    juce::int64 length() const override;
    void readMono (juce::int64 start, int count, float* destination) override;

private:
    juce::AudioFormatReader& reader;
    juce::AudioBuffer<float> scratch;
};

/** A source over audio in memory. The buffer must outlive the source. */
class BufferSource : public Source
{
public:
    BufferSource (const juce::AudioBuffer<float>& audioToRead, double rate);
    double sampleRate() const override;
    juce::int64 length() const override;
    void readMono (juce::int64 start, int count, float* destination) override;

private:
    const juce::AudioBuffer<float>& audio;
    double rate;
};

/** The part of another source from `start`, `length` samples long; silence outside it. */
class SectionSource : public Source
{
public:
    SectionSource (Source& whole, juce::int64 start, juce::int64 length);
    double sampleRate() const override;
    juce::int64 length() const override;
    void readMono (juce::int64 start, int count, float* destination) override;

private:
    Source& whole;
    juce::int64 sectionStart, sectionLength;
};

/** Any thread; allocates. Every kick onset of `source`, in time order, at least 60 ms apart: the
    sample where the kick's first cycle leaves the level of what sounded before it. The source is
    read in blocks of a few seconds, once from start to end, then again a fraction of a second
    around each kick found; what is kept meanwhile is a few numbers per millisecond of audio, so a
    file of an hour costs about a hundred megabytes. `shouldStop` (may be empty) is asked between
    blocks and within the longer loops: once it answers true the search ends and gives nothing. */
std::optional<std::vector<juce::int64>> findKicks (Source& source, const std::function<bool()>& shouldStop);

/** The same for audio in memory, for callers that hold it anyway. */
std::vector<int> findKicks (const juce::AudioBuffer<float>& audio, double sampleRate);

/** The onset of the kick in a region marked around one: the earliest sharp low-band rise that
    arrives about as loud as the loudest one in the region, whether or not it has died away by the
    region's end. -1 when the region's low band never rises sharply. */
int findKickInRegion (const juce::AudioBuffer<float>& region, double sampleRate);

/** The channels' mean through a fourth-order low-pass without delay (a second-order Butterworth
    run forward and backward), the band the finder reads kicks in. */
std::vector<double> lowBand (const juce::AudioBuffer<float>& audio, double cutoffHz, double sampleRate);

/** The same for `samples` of a mono signal, in place. */
void zeroPhaseLowPass (std::vector<double>& samples, double cutoffHz, double sampleRate);
} // namespace KickFinder

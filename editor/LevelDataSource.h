#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

class SmoothAudioThumbnail;

/** Reads one file's levels for a SmoothAudioThumbnail on the thumbnail cache's background thread.

    Each time slice turns the next 256 blocks of the file into level entries and hands them to the
    thumbnail. When the file is done the thumbnail goes into the cache; a reader this source opened
    itself is closed again two seconds after its last use, so the file is not held open while the
    window only redraws. The window may also read samples directly (readSamples) when zoomed in
    further than one block per pixel. */
class LevelDataSource : public juce::TimeSliceClient
{
public:
    /** Opens the file from this source when needed; takes ownership of it. */
    LevelDataSource (SmoothAudioThumbnail&, juce::InputSource*);
    /** Reads through an open reader, kept until this source is destroyed; takes ownership of it. */
    LevelDataSource (SmoothAudioThumbnail&, juce::AudioFormatReader*, juce::int64 hashCode);
    ~LevelDataSource() override;

    /** Opens the reader, takes the file's shape and, unless all of it is done, joins the background thread.
        Message thread. */
    void initialise (juce::int64 samplesFinished);

    /** Reads samples of every channel into dest (resized to fit); false when the file cannot be read.
        Any thread; reopens a closed reader. */
    bool readSamples (juce::int64 start, int numSamples, juce::AudioBuffer<float>& dest);

    int useTimeSlice() override;
    bool isFullyLoaded() const noexcept { return numSamplesFinished >= lengthInSamples; }

    std::atomic<juce::int64> lengthInSamples { 0 }, numSamplesFinished { 0 };
    std::atomic<double> sampleRate { 0.0 };
    std::atomic<int> numChannels { 0 };
    const juce::int64 hashCode;

    /** How long an idle reader that can be reopened stays open. */
    static constexpr juce::uint32 readerIdleMilliseconds = 2000;
    /** Entries read per time slice: small enough that the thread stays responsive to other clients
        and to a new file, large enough that reads are long sequential runs. */
    static constexpr int entriesPerSlice = 256;

private:
    SmoothAudioThumbnail& owner;
    std::unique_ptr<juce::InputSource> source;
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::CriticalSection readerLock;
    std::atomic<juce::uint32> lastReaderUse { 0 };
    juce::AudioBuffer<float> sliceBuffer;

    void openReader(); // with readerLock held
    bool readNextSlice(); // with readerLock held; true when the file is done
};

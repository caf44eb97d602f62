#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

/** A file's reader through which one stretch of the file reads as other samples. The consensus
    kick's region stands in for the marked region this way, so that the extraction reads it, with
    the file's own context around it, exactly as it reads any region.

    The stretch is shared: the processor keeps the same Overlay across readers and sets or clears
    it from any thread; every read takes its lock once. */
class RegionOverlayReader : public juce::AudioFormatReader
{
public:
    struct Overlay
    {
        /** Any thread. From `start` on, the file reads as `samples` (its channels repeated when the
            file has more). Allocates. */
        void set (juce::int64 start, const juce::AudioBuffer<float>& samples);
        /** Any thread. The file reads as itself again. */
        void clear();
        /** Any thread. Whether a stretch is set. */
        bool isSet() const;

        juce::CriticalSection lock;
        juce::int64 start = 0;
        juce::AudioBuffer<float> samples;
    };

    /** Takes over `source` and reads through it; its rate, length, channels and sample format are
        this reader's. */
    RegionOverlayReader (std::unique_ptr<juce::AudioFormatReader> source, std::shared_ptr<Overlay> overlay);

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

private:
    std::unique_ptr<juce::AudioFormatReader> source;
    std::shared_ptr<Overlay> overlay;
};

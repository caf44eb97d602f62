#pragma once

#include "plugin/SectionableAudioFormatReaderSource.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

/** Plays the marked section of the input file at the host's rate, for the input preview.

    Works like the framework's transport source restricted to a section reader source and without
    read-ahead: the audio callback reads straight from the file. `callbackLock` guards the source
    pointers and the play state; `playing` and `stopped` are atomic because stop() polls `stopped`
    without the lock. */
class SectionableAudioTransportSource : public juce::PositionableAudioSource, public juce::ChangeBroadcaster
{
public:
    SectionableAudioTransportSource() = default;

    /** Message thread. Detaches the source. */
    ~SectionableAudioTransportSource() override;

    /** Message thread. Attaches `newSource` (not owned) or detaches with null; a playing preview
        ends. Allocates the resampler when `sourceSampleRate` is known. */
    void setSource (SectionableAudioFormatReaderSource* newSource, double sourceSampleRate);

    /** Message thread. Starts the preview from the current read position; nothing while playing. */
    void start();

    /** Message thread. Ends the preview and waits (up to about one second) until the audio thread
        has faded it out. */
    void stop();

    /** Message thread. Plays file samples `startSample` .. `endSample` from the start, even while
        playing already (no fade): sets the section end and the read position under the lock,
        flushes the resampler, then starts. */
    void playSection (juce::int64 startSample, juce::int64 endSample);

    /** Any thread. True from start() until the section end, stop() or a new source. */
    bool isPlaying() const noexcept { return playing; }

    /** Host setup thread. Allocates the resampler's buffers. */
    void prepareToPlay (int samplesPerBlockExpected, double newSampleRate) override;

    /** Host setup thread. */
    void releaseResources() override;

    /** Audio thread. Writes the preview into the region or clears it; does not allocate. */
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;

    /** Any thread. Positions in host-rate samples. */
    void setNextReadPosition (juce::int64 newPosition) override;
    juce::int64 getNextReadPosition() const override;
    juce::int64 getTotalLength() const override;
    bool isLooping() const override;

private:
    SectionableAudioFormatReaderSource* source = nullptr;
    std::unique_ptr<juce::ResamplingAudioSource> resamplerSource;
    juce::PositionableAudioSource* positionableSource = nullptr;
    juce::AudioSource* masterSource = nullptr;
    juce::CriticalSection callbackLock;
    float gain = 1.0f, lastGain = 1.0f;
    std::atomic<bool> playing { false }, stopped { true };
    double sampleRate = 44100.0, sourceSampleRate = 0.0;
    int blockSize = 128;
    bool isPrepared = false;
    bool inputStreamEOF = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SectionableAudioTransportSource)
};

#pragma once

#include "plugin/BrondalAudioProcessor.h"
#include "tests/common/MessageLoop.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace PluginTest
{
/** A folder under the system's temp folder, removed with everything in it at the end of a test. */
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }
    const juce::File& get() const { return folder; }

private:
    juce::File folder;
};

/** A kick like a recorded one: a sine falling from 150 Hz to 50 Hz with a 300 ms decay, at the
    file's start. */
float syntheticKick (int index, double sampleRate);

/** Writes a WAV file through the framework's writer; `generator(channel, index)` gives each sample. */
juce::File writeWav (const juce::File& file, double sampleRate, int channels, int numSamples,
                     int bitsPerSample, const std::function<float (int, int)>& generator);

/** A file holding the synthetic kick, then silence, for `seconds`. */
juce::File writeKickFile (const juce::File& file, double sampleRate, double seconds = 1.0, int channels = 2);

/** Calls processBlock as a host's wrapper does: under the processor's callback lock, and not at
    all (silence instead) while processing is suspended. */
void renderAsHost (BrondalAudioProcessor& processor, juce::AudioBuffer<float>& buffer,
                   juce::MidiBuffer& midi);

/** Counts the change messages a broadcaster sends. */
struct ChangeCounter : public juce::ChangeListener
{
    explicit ChangeCounter (juce::ChangeBroadcaster& source);
    ~ChangeCounter() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }

    juce::ChangeBroadcaster& broadcaster;
    int count = 0;
};

/** Publishes `kick` (at the file's and at the host's rate) as the extractor's latest success and
    lets the processor take it over, as a finished extraction would: of the input now open, or of
    the input generation given. */
void deliverKick (BrondalAudioProcessor& processor, const juce::AudioBuffer<float>& kickAtFileRate,
                  const juce::AudioBuffer<float>& kickAtHostRate,
                  std::optional<juce::uint64> inputGeneration = std::nullopt);

/** Publishes a failed outcome and lets the processor take it over. Both keep the figures of the
    latest real request. */
void deliverFailure (BrondalAudioProcessor& processor, const juce::String& message);

/** A kick buffer whose sample i of channel c is (c * 100000 + i + 1) / 1000000, so that every
    played sample tells which kick sample and channel it came from. */
juce::AudioBuffer<float> rampKick (int channels, int numSamples);

/** Waits for the extraction a load or a restore requested, by its finished message. */
bool waitForExtraction (BrondalAudioProcessor& processor, ChangeCounter& finished, int expectedCount);
} // namespace PluginTest

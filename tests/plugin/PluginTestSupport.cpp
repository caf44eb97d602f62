/*
 * Provides shared helpers for the plug-in tests. They include a uniquely named temporary folder
 * deleted on destruction, a synthetic kick whose pitch falls, WAV writers built on it, and a
 * host-like render call made under the processor's callback lock. A counter records change
 * broadcasts. Fabricated extraction results or failures are published into the processor's
 * extractor, and the processor's change callback is then run directly so it takes them without a
 * real extraction. rampKick gives every sample a distinct value, so a test can tell which buffer
 * ended up in a file.
 */
#include "PluginTestSupport.h"

#include <cmath>

namespace PluginTest
{
// ctest runs the plug-in's and the window's tests as parallel processes: a name that is merely free
// when looked at could be taken by another process before the folder is made, so each gets its own.
TempFolder::TempFolder()
    : folder (
        juce::File::getSpecialLocation (juce::File::tempDirectory)
            .getNonexistentChildFile ("velmora-plugin-test-" + juce::Uuid().toDashedString(), "", false))
{
    folder.createDirectory();
}

TempFolder::~TempFolder()
{
    // Removes the folder's contents too, so files a test writes need no cleanup.
    folder.deleteRecursively();
}

float syntheticKick (int index, double sampleRate)
{
    // The frequency starts at 150 Hz and falls toward 50 Hz, about 86.8 Hz at t = 0.04 s, while
    // the amplitude 0.9 decays with a 0.3 s time constant.
    const double t = index / sampleRate;
    // Frequency 50 + 100 e^(-t/τ) integrated in closed form gives the phase.
    constexpr double tau = 0.04;
    const double phase
        = 2.0 * juce::MathConstants<double>::pi * (50.0 * t + 100.0 * tau * (1.0 - std::exp (-t / tau)));
    return static_cast<float> (0.9 * std::exp (-t / 0.3) * std::sin (phase));
}

juce::File writeWav (const juce::File& file, double sampleRate, int channels, int numSamples,
                     int bitsPerSample, const std::function<float (int, int)>& generator)
{
    juce::AudioBuffer<float> buffer (channels, numSamples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, generator (c, i));

    // JUCE's FileOutputStream writes after an existing file's contents, so the old file is removed
    // first.
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), sampleRate,
                             static_cast<unsigned int> (channels), bitsPerSample, {}, 0));
    // The file is still returned after a failure, so the caller's later read fails as well.
    if (writer == nullptr)
        ADD_FAILURE() << "cannot write test file " << file.getFullPathName();
    else
        writer->writeFromAudioSampleBuffer (buffer, 0, numSamples);
    return file;
}

juce::File writeKickFile (const juce::File& file, double sampleRate, double seconds, int channels)
{
    // For example, 48000 Hz for 0.5 s gives 24000 samples, each channel carrying the same signal.
    return writeWav (file, sampleRate, channels, static_cast<int> (seconds * sampleRate), 24,
                     [sampleRate] (int, int i) { return syntheticKick (i, sampleRate); });
}

void renderAsHost (BrondalAudioProcessor& processor, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // Holds the callback lock the way a host does; a suspended processor yields silence.
    const juce::ScopedLock lock (processor.getCallbackLock());
    if (processor.isSuspended())
        buffer.clear();
    else
        processor.processBlock (buffer, midi);
}

ChangeCounter::ChangeCounter (juce::ChangeBroadcaster& source)
    : broadcaster (source)
{
    // Registered for the counter's whole life, so the broadcaster must outlive it.
    broadcaster.addChangeListener (this);
}

ChangeCounter::~ChangeCounter()
{
    broadcaster.removeChangeListener (this);
}

void deliverKick (BrondalAudioProcessor& processor, const juce::AudioBuffer<float>& kickAtFileRate,
                  const juce::AudioBuffer<float>& kickAtHostRate, std::optional<juce::uint64> inputGeneration)
{
    auto& extractor = processor.extractor;
    ExtractionResult result;
    // The figures (the root note among them) stay those of the latest real request.
    if (const auto latest = extractor.getLatestResult())
        result.diagnostics = latest->diagnostics;
    result.success = true;
    // Defaults to the extractor's current generation; passing another lets a test deliver a result
    // tagged for a different input.
    result.inputGeneration = inputGeneration.value_or (extractor.getInputGeneration());
    result.requestNumber = extractor.getRequestCount();
    result.kick.makeCopyOf (kickAtFileRate);
    result.hostRateKick.makeCopyOf (kickAtHostRate);
    result.region.makeCopyOf (kickAtFileRate);
    extractor.publishResult (std::move (result));
    // Called directly instead of waiting for the extractor's broadcast, so the processor has taken
    // the result when this returns.
    processor.changeListenerCallback (&extractor);
}

void deliverFailure (BrondalAudioProcessor& processor, const juce::String& message)
{
    ExtractionResult result;
    if (const auto latest = processor.extractor.getLatestResult())
        result.diagnostics = latest->diagnostics;
    // success keeps its default, so only the message marks this as a failure.
    result.message = message;
    result.inputGeneration = processor.extractor.getInputGeneration();
    result.requestNumber = processor.extractor.getRequestCount();
    processor.extractor.publishResult (std::move (result));
    processor.changeListenerCallback (&processor.extractor);
}

juce::AudioBuffer<float> rampKick (int channels, int numSamples)
{
    juce::AudioBuffer<float> kick (channels, numSamples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < numSamples; ++i)
            kick.setSample (c, i, static_cast<float> (c * 100000 + i + 1) / 1000000.0f);
    return kick;
}

bool waitForExtraction (BrondalAudioProcessor&, ChangeCounter& finished, int expectedCount)
{
    // The processor argument is unused; this only waits for the counter to reach the expected
    // count within the limit.
    return pumpUntil ([&] { return finished.count >= expectedCount; }, 30000);
}
} // namespace PluginTest

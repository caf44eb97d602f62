#include "cli/WavWriting.h"

#include <juce_audio_formats/juce_audio_formats.h>

juce::String writeWav24 (const juce::AudioBuffer<float>& audio, double sampleRate, const juce::File& file,
                         const juce::StringPairArray& metadata)
{
    if (!file.deleteFile())
        return "cannot replace " + file.getFullPathName();

    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (stream->failedToOpen())
        return "cannot create " + file.getFullPathName();

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
        stream.get(), sampleRate, static_cast<unsigned int> (audio.getNumChannels()), 24, metadata, 0));
    if (writer == nullptr)
        return "cannot write a WAV file with " + juce::String (audio.getNumChannels()) + " channels at "
            + juce::String (sampleRate) + " Hz";
    auto* unownedStream = stream.release();

    const bool written = writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    const bool streamOk = unownedStream->getStatus().wasOk();
    writer.reset();
    if (!written || !streamOk)
        return "cannot write " + file.getFullPathName();

    // The header is completed only as the writer closes, after the last chance to see an error, so
    // the file is read back: a full disk shows up as a header that does not match.
    std::unique_ptr<juce::AudioFormatReader> check (
        wav.createReaderFor (file.createInputStream().release(), true));
    if (check == nullptr || check->lengthInSamples != audio.getNumSamples()
        || static_cast<int> (check->numChannels) != audio.getNumChannels() || check->bitsPerSample != 24)
        return "cannot write " + file.getFullPathName() + " completely";
    return {};
}

#include "plugin/KickExport.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace KickExport
{
namespace
{
bool writeWav (const juce::File& destination, const juce::AudioBuffer<float>& kick, double sampleRate)
{
    auto stream = std::make_unique<juce::FileOutputStream> (destination);
    if (stream->failedToOpen())
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
        stream.get(), sampleRate, static_cast<unsigned int> (kick.getNumChannels()), bitsPerSample, {}, 0));
    if (writer == nullptr)
        return false;

    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer (kick, 0, kick.getNumSamples());
    // The writer's destruction completes the header and closes the file.
}

/** The stream reports no error once the writer has closed it, so the finished file is read back:
    a full disk or a vanished folder shows up as a header that does not match. */
bool isComplete (const juce::File& written, const juce::AudioBuffer<float>& kick, double sampleRate)
{
    auto stream = written.createInputStream();
    if (stream == nullptr)
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));
    return reader != nullptr && reader->lengthInSamples == kick.getNumSamples()
        && static_cast<int> (reader->numChannels) == kick.getNumChannels()
        && static_cast<int> (reader->bitsPerSample) == bitsPerSample
        && juce::approximatelyEqual (reader->sampleRate, sampleRate);
}
} // namespace

bool writeKick (const juce::File& file, const juce::AudioBuffer<float>& kick, double sampleRate)
{
    if (file.getFullPathName().isEmpty() || kick.getNumChannels() <= 0 || sampleRate <= 0.0
        || file.isDirectory())
        return false;

    juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);
    // The temporary file is deleted with `temporary` whenever the move below does not happen.
    if (!writeWav (temporary.getFile(), kick, sampleRate)
        || !isComplete (temporary.getFile(), kick, sampleRate))
        return false;

    return temporary.overwriteTargetFileWithTemporary();
}

juce::File suggestedFileFor (const juce::File& input)
{
    return input.getSiblingFile (input.getFileNameWithoutExtension() + "-kick.wav").getNonexistentSibling();
}
} // namespace KickExport

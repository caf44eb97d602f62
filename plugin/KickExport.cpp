/*
 * Writes a kick as a 24-bit WAV. writeWav writes through a writer that owns the stream, closes it,
 * then reads the file back to confirm its length, channels, bit depth and whole-number rate.
 * writeKick checks its arguments, writes a hidden temporary sibling with writeWav and moves it
 * over the target only on success. suggestedFileFor makes the save name.
 */
#include "plugin/KickExport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>

namespace KickExport
{
juce::String writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate,
                       const juce::StringPairArray& metadata)
{
    // deleteFile also succeeds when no file exists, so only an existing file that cannot be
    // removed stops here.
    if (!file.deleteFile())
        return "cannot replace " + file.getFullPathName();

    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (stream->failedToOpen())
        return "cannot create " + file.getFullPathName();

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (audio.getNumChannels()),
                             bitsPerSample, metadata, 0));
    if (writer == nullptr)
        return "cannot write a WAV file with " + juce::String (audio.getNumChannels()) + " channels at "
            + juce::String (sampleRate) + " Hz";
    // Ownership passes only once a writer exists; until then `stream` still owns it on every early
    // return above.
    auto* unownedStream = stream.release(); // the writer owns it now

    const bool written = writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    // The status is read before writer.reset, because the stream is destroyed along with the
    // writer.
    const bool streamOk = unownedStream->getStatus().wasOk();
    writer.reset(); // completes the header and closes the file
    if (!written || !streamOk)
        return "cannot write " + file.getFullPathName();

    // The header holds the rate as a whole number.
    std::unique_ptr<juce::AudioFormatReader> check (
        wav.createReaderFor (file.createInputStream().release(), true));
    // Both sides truncate the rate to a whole number: a sampleRate of 48000.7 is compared as
    // 48000.
    if (check == nullptr || check->lengthInSamples != audio.getNumSamples()
        || static_cast<int> (check->numChannels) != audio.getNumChannels()
        || static_cast<int> (check->bitsPerSample) != bitsPerSample
        || !std::equal_to<double>() (check->sampleRate, static_cast<double> (static_cast<int> (sampleRate))))
        return "cannot write " + file.getFullPathName() + " completely";
    return {};
}

bool writeKick (const juce::File& file, const juce::AudioBuffer<float>& kick, double sampleRate,
                const juce::StringPairArray& metadata)
{
    // Bad arguments are refused before anything touches the disk.
    if (file.getFullPathName().isEmpty() || kick.getNumChannels() <= 0 || sampleRate <= 0.0
        || file.isDirectory())
        return false;

    juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);
    // The temporary file is deleted with `temporary` whenever the move below does not happen.
    if (writeWav (temporary.getFile(), kick, sampleRate, metadata).isNotEmpty())
        return false;

    // False when the move fails; the temporary file is then removed with `temporary`.
    return temporary.overwriteTargetFileWithTemporary();
}

juce::File suggestedFileFor (const juce::File& input)
{
    // For example, "loop.aif" gives "loop-kick.wav" in the same folder.
    return input.getSiblingFile (input.getFileNameWithoutExtension() + "-kick.wav").getNonexistentSibling();
}
} // namespace KickExport

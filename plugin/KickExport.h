#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

/** The kick as a WAV file, as the plug-in exports it and velmora-extract writes it. */
namespace KickExport
{
/** Bits per sample of exported kicks: what samplers and audio editors read everywhere. */
constexpr int bitsPerSample = 24;

/** Writes `audio` into `file`, replacing it, as a RIFF WAVE file of 24-bit PCM at `sampleRate` with
    the buffer's channel count and `metadata` (the framework's WAV metadata keys, e.g. the sampler
    chunk that carries the kick's root note), then reads the file back: the stream reports no
    error once the writer has closed it, so a full disk or a vanished folder shows up only as a
    header that does not match. Returns an empty string on success, otherwise one line saying what
    went wrong (a partial file may then be left behind). Any thread; allocates and touches the disk. */
juce::String writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate,
                       const juce::StringPairArray& metadata = {});

/** Message thread. Writes `kick` with writeWav over `file`.

    The file is written beside the target under a hidden temporary name and moved over the target
    only once it is complete: a failed export (no write access, a full disk, a bad path) leaves an
    existing file as it was and no partial file behind. Returns whether the target now holds the
    kick. Allocates and touches the disk. */
bool writeKick (const juce::File& file, const juce::AudioBuffer<float>& kick, double sampleRate,
                const juce::StringPairArray& metadata = {});

/** The name a save dialog suggests for the kick of `input`: "<input name>-kick.wav" beside it, with
    a number added when that file exists already. Always a .wav name, whatever the input's format. */
juce::File suggestedFileFor (const juce::File& input);
} // namespace KickExport

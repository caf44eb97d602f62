#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace KickExport
{
/** Bits per sample of exported kicks: what samplers and audio editors read everywhere. */
constexpr int bitsPerSample = 24;

/** Message thread. Writes `kick` as a RIFF WAVE file of 24-bit PCM at `sampleRate`, without
    metadata, over `file`.

    The file is written beside the target under a hidden temporary name, read back to check that
    it is complete, and only then moved over the target: a failed export (no write access, a full
    disk, a bad path) leaves an existing file as it was and no partial file behind. Returns whether
    the target now holds the kick. Allocates and touches the disk. */
bool writeKick (const juce::File& file, const juce::AudioBuffer<float>& kick, double sampleRate);

/** The name a save dialog suggests for the kick of `input`: "<input name>-kick.wav" beside it, with
    a number added when that file exists already. Always a .wav name, whatever the input's format. */
juce::File suggestedFileFor (const juce::File& input);
} // namespace KickExport

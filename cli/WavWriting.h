#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

/** Writes `audio` as the plug-in's export does: RIFF WAVE, 24-bit PCM, the buffer's channel count,
    with the given metadata (none by default). Overwrites `file`. Returns an empty string on
    success, otherwise what went wrong. */
juce::String writeWav24 (const juce::AudioBuffer<float>& audio, double sampleRate, const juce::File& file,
                         const juce::StringPairArray& metadata = {});

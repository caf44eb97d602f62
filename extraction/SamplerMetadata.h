#pragma once

#include "extraction/RootNote.h"

#include <juce_core/juce_core.h>

#include <optional>

/** The WAV metadata that puts a kick's root note into the file's sampler chunk ("smpl"): the unity
    note and the pitch fraction above it, as juce::WavAudioFormat's writer reads them. An unknown
    note gives no metadata at all, so the file carries no chunk rather than a made-up note. */
juce::StringPairArray samplerMetadata (const RootNote& note, double sampleRate);

/** The pitch a sampler chunk describes, on the MIDI scale (unity note plus fraction); nothing when
    `metadata` (as the WAV reader fills it) has no sampler chunk. */
std::optional<double> midiPitchFromSamplerMetadata (const juce::StringPairArray& metadata);

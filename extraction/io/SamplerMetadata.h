#pragma once

#include "extraction/analysis/RootNote.h"

#include <juce_core/juce_core.h>

#include <optional>

/** The MIDI note a sampler keys the kick to: the nearest note, when it is one of MIDI's 0 .. 127.
    Nothing for an unknown note or one beyond that scale (a 5 Hz rumble), so that nothing names a
    note it cannot be played at. Every place that reports the kick's MIDI note uses this. */
std::optional<int> samplerMidiNote (const RootNote& note);

/** The WAV metadata that puts a kick's root note into the file's sampler chunk ("smpl"): the unity
    note and the pitch fraction above it, as juce::WavAudioFormat's writer reads them. The pitch
    they describe rounds to samplerMidiNote; without that note there is no metadata at all, so the
    file carries no chunk rather than a made-up note. */
juce::StringPairArray samplerMetadata (const RootNote& note, double sampleRate);

/** The pitch a sampler chunk describes, on the MIDI scale (unity note plus fraction); nothing when
    `metadata` (as the WAV reader fills it) has no sampler chunk. */
std::optional<double> midiPitchFromSamplerMetadata (const juce::StringPairArray& metadata);

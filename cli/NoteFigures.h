#pragma once

#include <juce_core/juce_core.h>

/** Adds rootNoteHz, rootNote ("G1 +12 ct") and midiNote to a JSON summary of a kick; each null when
    unknown. midiNote is the note the written file's sampler chunk keys the kick to
    (samplerMidiNote), so it is null for a kick pitched beyond MIDI's scale. */
void addRootNoteFigures (juce::DynamicObject& summary, double rootNoteHz);

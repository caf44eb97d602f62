/*
 * Fills a JSON summary's root-note properties from one frequency, taking midiNote from the same
 * conversion the sampler metadata uses.
 */
#include "cli/NoteFigures.h"

#include "extraction/analysis/RootNote.h"
#include "extraction/io/SamplerMetadata.h"

void addRootNoteFigures (juce::DynamicObject& summary, double rootNoteHz)
{
    const auto note = rootNoteOf (rootNoteHz);
    const auto midiNote = samplerMidiNote (note);
    summary.setProperty ("rootNoteHz", note.isKnown() ? juce::var (note.hz) : juce::var());
    summary.setProperty ("rootNote", note.isKnown() ? juce::var (note.name()) : juce::var());
    summary.setProperty ("midiNote", midiNote ? juce::var (*midiNote) : juce::var());
}

#pragma once

#include "extraction/Extractor.h"
#include "plugin/StateFormat.h"

#include <juce_core/juce_core.h>

/** A saved plug-in state as velmora-extract reads it from a file. */
struct StateFile
{
    StateFormat::SavedState state;
    juce::String error; // one line for the user; empty when the state was read completely
};

/** Reads `file` as the binary form a host stores, or as the XML document inside that form (as
    text, with or without a byte-order mark). Both go through the plug-in's own bounded reader, so
    whatever it would ignore or find damaged is refused here too. */
StateFile readStateFile (const juce::File& file);

/** Sets the request's switches and envelopes from the state, as the plug-in restores them: an
    envelope takes the saved length and breakpoints unchanged (no stretch to the file's rate), and
    whatever the state lacks keeps the request's value. The markers are left to the caller. */
void applySavedSettings (const StateFormat::SavedState& state, ExtractionParameters& request);

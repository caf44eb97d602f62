#pragma once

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

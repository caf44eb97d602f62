#pragma once

#include <juce_core/juce_core.h>

/** What every mode of velmora-extract does the same way: the one line a failure prints. */
namespace ExtractionRun
{
/** Prints "velmora-extract: <message>" on stderr and returns `status`, the exit status to end with. */
int fail (const juce::String& message, int status);
} // namespace ExtractionRun

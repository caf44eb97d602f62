#pragma once

#include "extraction/job/Extractor.h"

#include <juce_core/juce_core.h>

/** What every mode of velmora-extract does the same way: one request run on the extraction job's
    thread and waited for, and the one line a failure prints. */
namespace ExtractionRun
{
/** A pipeline pass takes well under a second for the 1.5 s a region can hold; this only keeps a
    stuck run from hanging a script for ever. */
constexpr int timeoutMilliseconds = 5 * 60 * 1000;

/** Message thread. Hands `request` to `extractor` and runs the message loop until its change
    message arrives; false if it did not within timeoutMilliseconds. */
bool extractOne (Extractor& extractor, const ExtractionParameters& request);

/** Prints "velmora-extract: <message>" on stderr and returns `status`, the exit status to end with. */
int fail (const juce::String& message, int status);
} // namespace ExtractionRun

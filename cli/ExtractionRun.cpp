/*
 * Prints a failure as one prefixed stderr line and returns the given exit status.
 */
#include "cli/ExtractionRun.h"

#include <iostream>

namespace ExtractionRun
{
int fail (const juce::String& message, int status)
{
    std::cerr << "velmora-extract: " << message << std::endl;
    return status;
}
} // namespace ExtractionRun

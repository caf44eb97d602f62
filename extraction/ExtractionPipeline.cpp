#include "extraction/Extractor.h"

// Placeholder until the pipeline stages land: every request ends as a failed extraction.
void Extractor::extract (long long, long long, bool, bool, bool, bool, BreakpointEnvelope, bool,
                         BreakpointEnvelope, bool, BreakpointEnvelope, bool, BreakpointEnvelope)
{
    throw std::logic_error ("pipeline not built yet");
}

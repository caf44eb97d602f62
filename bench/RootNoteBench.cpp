// The root note's share of an extraction: naming the pitch of the longest region the job reads
// (1.5 s at 48 kHz), from curves shaped like a falling kick's. Compare with extractWorstCase.
#include "extraction/RootNote.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
void perceivedPitchOfTheLongestRegion (benchmark::State& state)
{
    const int n = (int) (1.5 * 48000.0);
    std::vector<double> frequency ((size_t) n), amplitude ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        const double t = i / 48000.0;
        // Held per half-cycle, as the tracked curve is before its ramps.
        const double f = 45.0 + 115.0 * std::exp (-t / 0.04);
        frequency[(size_t) i] = std::round (f * 4.0) / 4.0;
        amplitude[(size_t) i] = std::exp (-t / 0.3);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize (perceivedKickPitch (frequency, amplitude, 480));
}
} // namespace

BENCHMARK (perceivedPitchOfTheLongestRegion)->Unit (benchmark::kMillisecond);

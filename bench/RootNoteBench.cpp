// The root note's share of an extraction: naming the pitch of the longest region the job reads
// (1.5 s at 48 kHz), from curves shaped like a falling kick's, and tracking such a kick a second
// time from its onset, as the flux rule's extractions do for the note. Compare with
// extractWorstCase.
#include "extraction/SyntheticKick.h"
#include "extraction/analysis/RootNote.h"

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

void trackingFromTheOnsetOnTheLongestRegion (benchmark::State& state)
{
    const double sr = 48000.0;
    const int n = (int) (1.5 * sr), kickAt = (int) (0.05 * sr);
    SyntheticKick::Shape shape;
    shape.decaySeconds = 1.0;
    const auto kick = SyntheticKick::kick (shape, sr, n, kickAt);
    juce::AudioBuffer<float> mono (1, n);
    mono.copyFrom (0, 0, kick.data(), n);
    const std::vector<double> cutoff ((size_t) n, 400.0);
    const auto tracked = trackPitch (mono, 0, n, kickAt, cutoff, true, sr);
    if (!trackPitchFromOnset (tracked, kickAt, sr))
    {
        state.SkipWithError ("the onset changes nothing here: no second tracking to time");
        return;
    }

    for (auto _ : state)
    {
        auto fromOnset = trackPitchFromOnset (tracked, kickAt, sr);
        benchmark::DoNotOptimize (perceivedKickPitch (std::move (*fromOnset), kickAt, sr));
    }
}
} // namespace

BENCHMARK (perceivedPitchOfTheLongestRegion)->Unit (benchmark::kMillisecond);
BENCHMARK (trackingFromTheOnsetOnTheLongestRegion)->Unit (benchmark::kMillisecond);

// How much a consensus kick gains over extracting single hits, on a loop whose bleed differs from
// hit to hit (hats at shifting places, a bass note that changes, a snare under every other hit):
// SI-SDR in dB against the clean kick, reported as counters of one run. "consensusKick" is the
// kick extracted from the aligned median of all hits; "bestSingleHit" and "worstSingleHit" the
// best and worst of the single-hit extractions (each with the onset rule that suits it better);
// "bestRawRegion" the best of the hits' unprocessed regions; "consensusRegion" the median itself.
// The time is that of finding the kicks and building the consensus.
#include "extraction/BleedingLoop.h"
#include "extraction/ConsensusKick.h"
#include "extraction/DirectExtraction.h"
#include "extraction/KickFinder.h"
#include "extraction/SignalMeasures.h"
#include "tools/demo-loop/DemoLoop.h"

#include <benchmark/benchmark.h>

namespace
{
using BleedingLoop::rate;

double siSdr (const juce::AudioBuffer<float>& estimate, const juce::AudioBuffer<float>& clean, int cleanStart,
              int length)
{
    const int n = std::min (estimate.getNumSamples(), length);
    return SignalMeasures::siSdr (estimate.getReadPointer (0), clean.getReadPointer (0) + cleanStart, n);
}

void consensusAgainstSingleHits (benchmark::State& state)
{
    const auto loop = renderLoop (BleedingLoop::make (true));
    const auto clean = renderLoop (BleedingLoop::make (false));
    const int lead = (int) (0.005 * rate);
    const int length = (int) (0.6 * rate);

    std::vector<int> onsets;
    ConsensusKick::Consensus consensus;
    for (auto _ : state)
    {
        onsets = KickFinder::findKicks (loop, rate);
        consensus = ConsensusKick::build (loop, onsets, lead, length, rate);
        benchmark::DoNotOptimize (consensus.region.getReadPointer (0));
    }
    if (onsets.empty())
    {
        state.SkipWithError ("no kicks found");
        return;
    }

    Extractor extractor;
    double best = -1.0e9, worst = 1.0e9, bestRaw = -1.0e9;
    for (const int onset : onsets)
    {
        const int start = onset - lead;
        double single = -1.0e9;
        for (const auto rule : { OnsetRule::spectralFlux, OnsetRule::kick })
            single = std::max (
                single,
                siSdr (
                    DirectExtraction::extract (extractor, loop, start, start + length - 1, rate, rule).kick,
                    clean, start, length));
        best = std::max (best, single);
        worst = std::min (worst, single);
        juce::AudioBuffer<float> raw (2, length);
        for (int c = 0; c < 2; ++c)
            raw.copyFrom (c, 0, loop, c, start, length);
        bestRaw = std::max (bestRaw, siSdr (raw, clean, start, length));
    }

    const auto fromConsensus
        = DirectExtraction::extractRegion (extractor, consensus.region, rate, OnsetRule::kick);

    state.counters["hits"] = (double) onsets.size();
    state.counters["consensusKick"] = siSdr (fromConsensus.kick, clean, onsets.front() - lead, length);
    state.counters["consensusRegion"] = siSdr (consensus.region, clean, onsets.front() - lead, length);
    state.counters["bestSingleHit"] = best;
    state.counters["worstSingleHit"] = worst;
    state.counters["bestRawRegion"] = bestRaw;
}
} // namespace

BENCHMARK (consensusAgainstSingleHits)->Unit (benchmark::kMillisecond)->Iterations (3);

// How much a consensus kick gains over extracting single hits, on a loop whose bleed differs from
// hit to hit (hats at shifting places, a bass note that changes, a snare under every other hit), and
// what it costs on a 10-minute file. Quality as counters of one run, SI-SDR in dB against the clean
// kick at the lag (within 5 ms) where each estimate matches it best:
//   consensus: the kick extracted from the default combination (mean below 300 Hz, median above);
//   consensusMean / consensusMedian: the kick extracted from the weighted mean / median of the hits;
//   trueStartMean: the kick extracted from the plain mean of the hits cut at their true starts;
//   bestSingleHit, medianSingleHit, worstSingleHit: the single-hit extractions (each with the onset
//   rule that suits it better); kept: hits the consensus kept; alignmentError: the largest distance
//   in samples between a kept hit's aligned place and its true start.
// "underBass" is the loop as described, "withoutBass" the same without its bass, "oddHit" the loop
// with a snare passed as one more hit. The time of the quality cases is that of building the
// consensus from the found onsets; "tenMinutes" times the build alone, for 1200 hits.
#include "extraction/BleedingLoop.h"
#include "extraction/DirectExtraction.h"
#include "extraction/SignalMeasures.h"
#include "extraction/analysis/ConsensusKick.h"
#include "extraction/analysis/KickFinder.h"
#include "tools/demo-loop/DemoLoop.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace
{
using BleedingLoop::rate;
using ConsensusKick::Combination;

constexpr double leadSeconds = 0.005;
constexpr double regionSeconds = 0.6;

double bestSiSdr (const juce::AudioBuffer<float>& estimate, const juce::AudioBuffer<float>& clean,
                  int cleanStart, int length)
{
    const int n = std::min (estimate.getNumSamples(), length);
    const int largestLag = (int) (0.005 * rate);
    double best = -1.0e9;
    for (int lag = -largestLag; lag <= largestLag; ++lag)
        if (cleanStart + lag >= 0 && cleanStart + lag + n <= clean.getNumSamples())
            best = std::max (best,
                             SignalMeasures::siSdr (estimate.getReadPointer (0),
                                                    clean.getReadPointer (0) + cleanStart + lag, n));
    return best;
}

enum class Variant
{
    underBass,
    withoutBass,
    oddHit
};

void consensusQuality (benchmark::State& state, Variant variant)
{
    auto score = BleedingLoop::make (true);
    if (variant == Variant::withoutBass)
        score.bass.clear();
    const auto loop = renderLoop (score);
    const auto clean = renderLoop (BleedingLoop::make (false));
    const int lead = (int) (leadSeconds * rate);
    const int length = (int) (regionSeconds * rate);

    auto onsets = KickFinder::findKicks (loop, rate);
    if (onsets.size() != score.kicks.size())
    {
        state.SkipWithError ("the finder did not find the loop's kicks");
        return;
    }
    if (variant == Variant::oddHit)
    {
        onsets.push_back (score.snares.front());
        std::sort (onsets.begin(), onsets.end());
    }

    ConsensusKick::Consensus split, mean, median;
    for (auto _ : state)
    {
        split = ConsensusKick::build (loop, onsets, lead, length, rate);
        benchmark::DoNotOptimize (split.region.getReadPointer (0));
    }
    mean = ConsensusKick::build (loop, onsets, lead, length, rate, Combination::weightedMean);
    median = ConsensusKick::build (loop, onsets, lead, length, rate, Combination::weightedMedian);

    ExtractionWorkspace workspace;
    std::vector<double> singles;
    for (const int kick : score.kicks)
    {
        const int start = kick - lead;
        double single = -1.0e9;
        for (const auto rule : { OnsetRule::spectralFlux, OnsetRule::kick })
            single = std::max (
                single,
                bestSiSdr (
                    DirectExtraction::extract (workspace, loop, start, start + length - 1, rate, rule).kick,
                    clean, start, length));
        singles.push_back (single);
    }
    std::sort (singles.begin(), singles.end());

    juce::AudioBuffer<float> trueMean (2, length);
    trueMean.clear();
    for (const int kick : score.kicks)
        for (int c = 0; c < 2; ++c)
            trueMean.addFrom (c, 0, loop, c, kick - lead, length, 1.0f / (float) score.kicks.size());

    const int cleanStart = score.kicks.front() - lead;
    const auto extracted = [&] (const juce::AudioBuffer<float>& region)
    {
        return bestSiSdr (DirectExtraction::extractRegion (workspace, region, rate, OnsetRule::kick).kick,
                          clean, cleanStart, length);
    };

    // Where each kept hit was placed against where it truly starts, relative to the first kept hit.
    double alignmentError = 0.0;
    int kept = 0;
    std::vector<std::pair<double, int>> placed;
    for (size_t h = 0; h < onsets.size(); ++h)
        if (split.weights[h] > 0.0)
        {
            ++kept;
            const auto truth = std::min_element (
                score.kicks.begin(), score.kicks.end(),
                [&] (int a, int b) { return std::abs (a - onsets[h]) < std::abs (b - onsets[h]); });
            placed.emplace_back (onsets[h] + split.fractionalShifts[h], *truth);
        }
    for (const auto& [at, truth] : placed)
        alignmentError = std::max (alignmentError,
                                   std::abs ((at - placed.front().first) - (truth - placed.front().second)));

    state.counters["hits"] = (double) onsets.size();
    state.counters["kept"] = kept;
    state.counters["alignmentError"] = alignmentError;
    state.counters["consensus"] = extracted (split.region);
    state.counters["consensusMean"] = extracted (mean.region);
    state.counters["consensusMedian"] = extracted (median.region);
    state.counters["trueStartMean"] = extracted (trueMean);
    state.counters["bestSingleHit"] = singles.back();
    state.counters["medianSingleHit"] = singles[singles.size() / 2];
    state.counters["worstSingleHit"] = singles.front();
}

void consensusTenMinutes (benchmark::State& state)
{
    const auto combination = (Combination) state.range (0);
    LoopScore score;
    score.sampleRate = rate;
    score.length = (int) (600.0 * rate);
    score.seed = 5;
    score.kickLevelSpreadDb = 2.0;
    for (int k = 0; k < 1200; ++k)
    {
        const int onset = (int) ((0.1 + 0.5 * k) * rate);
        score.kicks.push_back (onset);
        score.closedHats.push_back (onset + (int) (0.25 * rate));
    }
    score.kicks.pop_back();
    const auto audio = renderLoop (score);
    const int lead = (int) (leadSeconds * rate);
    const int length = (int) (0.45 * rate);
    for (auto _ : state)
    {
        const auto consensus = ConsensusKick::build (audio, score.kicks, lead, length, rate, combination);
        benchmark::DoNotOptimize (consensus.region.getReadPointer (0));
    }
    state.counters["hits"] = (double) score.kicks.size();
}
} // namespace

BENCHMARK_CAPTURE (consensusQuality, underBass, Variant::underBass)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (3);
BENCHMARK_CAPTURE (consensusQuality, withoutBass, Variant::withoutBass)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (3);
BENCHMARK_CAPTURE (consensusQuality, oddHit, Variant::oddHit)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (consensusTenMinutes)
    ->Arg ((int) Combination::meanLowMedianHigh)
    ->Arg ((int) Combination::weightedMean)
    ->Arg ((int) Combination::weightedMedian)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1);

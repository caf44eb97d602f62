#include "extraction/analysis/ConsensusKick.h"
#include "extraction/BleedingLoop.h"
#include "extraction/DirectExtraction.h"
#include "extraction/SignalMeasures.h"
#include "extraction/analysis/KickFinder.h"
#include "tools/demo-loop/DemoLoop.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using BleedingLoop::rate;

double siSdrAgainst (const juce::AudioBuffer<float>& estimate, const juce::AudioBuffer<float>& clean,
                     int cleanStart, int length)
{
    const int n = std::min (estimate.getNumSamples(), length);
    return SignalMeasures::siSdr (estimate.getReadPointer (0), clean.getReadPointer (0) + cleanStart, n);
}

TEST (ConsensusKick, BeatsEverySingleHitAndTheRawRegion)
{
    // Under changing bass notes, and without them, where only hats and snares differ from hit to
    // hit and the cleanest single hit is already close to the kick.
    for (const bool bass : { true, false })
    {
        auto score = BleedingLoop::make (true);
        if (!bass)
            score.bass.clear();
        const auto label = bass ? "under a bass" : "without a bass";
        const auto loop = renderLoop (score);
        const auto clean = renderLoop (BleedingLoop::make (false));
        const int lead = (int) (0.005 * rate);
        const int length = (int) (0.6 * rate);

        const auto onsets = KickFinder::findKicks (loop, rate);
        ASSERT_EQ (onsets.size(), score.kicks.size());

        ExtractionWorkspace workspace;
        double bestSingle = -1.0e9, bestRaw = -1.0e9;
        for (size_t h = 0; h < onsets.size(); ++h)
        {
            const int start = onsets[h] - lead;
            // A single hit is given its best chance: either onset rule, whichever comes out closer.
            double singleSdr = -1.0e9;
            for (const auto rule : { OnsetRule::spectralFlux, OnsetRule::kick })
            {
                const auto single
                    = DirectExtraction::extract (workspace, loop, start, start + length - 1, rate, rule);
                ASSERT_TRUE (single.result.success) << single.result.message;
                singleSdr = std::max (singleSdr, siSdrAgainst (single.kick, clean, start, length));
            }
            juce::AudioBuffer<float> raw (2, length);
            for (int c = 0; c < 2; ++c)
                raw.copyFrom (c, 0, loop, c, start, length);
            const double rawSdr = siSdrAgainst (raw, clean, start, length);
            std::cout << "[ measured ] " << label << ", hit " << h + 1 << ": single extraction " << singleSdr
                      << " dB, raw region " << rawSdr << " dB\n";
            bestSingle = std::max (bestSingle, singleSdr);
            bestRaw = std::max (bestRaw, rawSdr);
        }

        const auto consensus = ConsensusKick::build (loop, onsets, lead, length, rate);
        ASSERT_EQ (consensus.region.getNumSamples(), length);
        // The flux rule finds no attack in a median of hits (what made its flux jump differs from hit
        // to hit and is gone), so the consensus is extracted with the kick rule, its onset being known
        // to lie 5 ms in.
        const auto fromConsensus
            = DirectExtraction::extractRegion (workspace, consensus.region, rate, OnsetRule::kick);
        ASSERT_TRUE (fromConsensus.result.success) << fromConsensus.result.message;
        const double consensusSdr = siSdrAgainst (fromConsensus.kick, clean, onsets[0] - lead, length);
        const double consensusRawSdr = siSdrAgainst (consensus.region, clean, onsets[0] - lead, length);
        std::cout << "[ measured ] " << label << ": consensus of " << onsets.size() << " hits: extraction "
                  << consensusSdr << " dB, region " << consensusRawSdr << " dB; best single " << bestSingle
                  << " dB, best raw " << bestRaw << " dB\n";
        EXPECT_GT (consensusSdr, bestSingle) << label;
        EXPECT_GT (consensusSdr, bestRaw) << label;
    }
}

TEST (ConsensusKick, AlignsHitsToTheSampleAndTakesTheMedian)
{
    // Three copies of one kick, the second found 40 samples late and the third 25 early, each with
    // a burst that the others lack.
    LoopScore score;
    score.length = (int) (2.0 * rate);
    score.kicks = { 2000, 30000, 60000 };
    auto audio = renderLoop (score);
    const std::vector<int> onsets = { 2000, 30040, 59975 };
    for (const int at : { 4800, 32900, 62700 })
        for (int i = 0; i < 50; ++i)
            for (int c = 0; c < 2; ++c)
                audio.addSample (c, at + i, 0.8f);

    const auto consensus
        = ConsensusKick::build (audio, onsets, 100, 3000, rate, ConsensusKick::Combination::weightedMedian);
    EXPECT_EQ (consensus.shifts, (std::vector<int> { 0, -40, 25 }));
    for (size_t h = 0; h < onsets.size(); ++h)
        EXPECT_NEAR (consensus.fractionalShifts[h], consensus.shifts[h], 0.01) << h;
    const auto clean = renderLoop (score);
    for (int i = 0; i < 3000; ++i)
        ASSERT_NEAR (consensus.region.getSample (0, i), clean.getSample (0, 1900 + i), 1e-5f) << i;

    EXPECT_EQ (ConsensusKick::build (audio, {}, 100, 3000, rate).region.getNumSamples(), 0);
}

TEST (ConsensusKick, AlignsToAFractionOfASample)
{
    // The same kick rendered a third of a sample later: a whole-sample alignment would leave it off.
    LoopScore score;
    score.length = (int) (1.0 * rate);
    score.kicks = { 2000 };
    const auto audio = renderLoop (score);
    juce::AudioBuffer<float> pair (2, 2 * audio.getNumSamples());
    pair.clear();
    for (int c = 0; c < 2; ++c)
    {
        pair.copyFrom (c, 0, audio, c, 0, audio.getNumSamples());
        // Linear interpolation is a slight low-pass as well; the kick's band is far below where it acts.
        const float* x = audio.getReadPointer (c);
        for (int i = 1; i < audio.getNumSamples(); ++i)
            pair.setSample (c, audio.getNumSamples() + i, (2.0f * x[i] + x[i - 1]) / 3.0f);
    }
    const auto consensus
        = ConsensusKick::build (pair, { 2000, audio.getNumSamples() + 2000 }, 100, 3000, rate);
    EXPECT_NEAR (consensus.fractionalShifts[1], 1.0 / 3.0, 0.1);
}

TEST (ConsensusKick, DropsAnOddHitAndHoldsUnderABass)
{
    // The loop's eight kicks under changing bass notes, and a snare passed as a ninth hit.
    const auto score = BleedingLoop::make (true);
    const auto loop = renderLoop (score);
    const auto clean = renderLoop (BleedingLoop::make (false));
    const int lead = (int) (0.005 * rate);
    const int length = (int) (0.6 * rate);
    auto onsets = score.kicks;
    onsets.insert (onsets.begin() + 2, score.snares.front());

    const auto consensus = ConsensusKick::build (loop, onsets, lead, length, rate);
    for (size_t h = 0; h < onsets.size(); ++h)
    {
        std::cout << "[ measured ] hit " << h + 1 << ": similarity " << consensus.similarities[h]
                  << ", weight " << consensus.weights[h] << ", shift " << consensus.fractionalShifts[h]
                  << "\n";
        if (h == 2)
            EXPECT_EQ (consensus.weights[h], 0.0);
        else
        {
            EXPECT_GT (consensus.weights[h], 0.0) << h;
            // Given the true starts, every kick lines up within a quarter of a millisecond.
            EXPECT_NEAR (consensus.fractionalShifts[h], 0.0, 0.00025 * rate) << h;
        }
    }

    ExtractionWorkspace workspace;
    const auto fromConsensus
        = DirectExtraction::extractRegion (workspace, consensus.region, rate, OnsetRule::kick);
    ASSERT_TRUE (fromConsensus.result.success) << fromConsensus.result.message;
    juce::AudioBuffer<float> trueMean (2, length);
    trueMean.clear();
    for (const int kick : score.kicks)
        for (int c = 0; c < 2; ++c)
            trueMean.addFrom (c, 0, loop, c, kick - lead, length, 1.0f / (float) score.kicks.size());
    const auto fromTrueMean = DirectExtraction::extractRegion (workspace, trueMean, rate, OnsetRule::kick);
    const double consensusSdr = siSdrAgainst (fromConsensus.kick, clean, score.kicks[0] - lead, length);
    const double trueMeanSdr = siSdrAgainst (fromTrueMean.kick, clean, score.kicks[0] - lead, length);
    std::cout << "[ measured ] consensus " << consensusSdr << " dB, mean at the true starts " << trueMeanSdr
              << " dB\n";
    EXPECT_GT (consensusSdr, trueMeanSdr - 1.0);
}
TEST (ConsensusKick, TakesTheHitsLikeAGivenOneAndNoMoreThanAsked)
{
    // Six hits of the kick and three of a tom-like drum (a steady 70 Hz dying within 0.1 s) between
    // them: the tom plays less often, so only a reference tells the consensus which drum is meant.
    LoopScore score;
    score.length = (int) (9.5 * rate);
    std::vector<int> onsets, toms;
    for (int h = 0; h < 9; ++h)
        (h % 3 == 1 ? toms : score.kicks).push_back ((int) ((0.5 + h) * rate));
    auto audio = renderLoop (score);
    for (const int at : toms)
        for (int i = 0; i < (int) (0.2 * rate); ++i)
        {
            const double t = i / rate;
            const auto v = (float) (0.8 * juce::jmin (1.0, t / 0.002) * std::exp (-t / 0.04)
                                    * std::sin (2.0 * juce::MathConstants<double>::pi * 70.0 * t));
            for (int c = 0; c < 2; ++c)
                audio.addSample (c, at + i, v);
        }
    for (int h = 0; h < 9; ++h)
        onsets.push_back ((int) ((0.5 + h) * rate));
    const int lead = (int) (0.005 * rate);
    const int length = (int) (0.3 * rate);
    const auto kept = [] (const ConsensusKick::Consensus& c)
    {
        std::vector<size_t> hits;
        for (size_t h = 0; h < c.weights.size(); ++h)
            if (c.weights[h] > 0.0)
                hits.push_back (h);
        return hits;
    };

    EXPECT_EQ (kept (ConsensusKick::build (audio, onsets, lead, length, rate)),
               (std::vector<size_t> { 0, 2, 3, 5, 6, 8 }))
        << "by default the drum most hits share";

    ConsensusKick::Selection tom;
    tom.reference = 4;
    const auto ofTom = ConsensusKick::build (audio, onsets, lead, length, rate,
                                             ConsensusKick::Combination::weightedMean, tom);
    EXPECT_EQ (kept (ofTom), (std::vector<size_t> { 1, 4, 7 }));
    EXPECT_EQ (ofTom.shifts[4], 0) << "the reference gives the onset";

    ConsensusKick::Selection fewKicks;
    fewKicks.reference = 5;
    fewKicks.mostHits = 3;
    const auto few = kept (ConsensusKick::build (audio, onsets, lead, length, rate,
                                                 ConsensusKick::Combination::weightedMean, fewKicks));
    ASSERT_EQ (few.size(), 3u);
    EXPECT_NE (std::find (few.begin(), few.end(), (size_t) 5), few.end()) << "the reference stays";
    for (const auto h : few)
        EXPECT_NE (h % 3, 1u) << "a tom among the kicks: " << h;
}
} // namespace

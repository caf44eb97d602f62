#include "extraction/ConsensusKick.h"
#include "BleedingLoop.h"
#include "DirectExtraction.h"
#include "SignalMeasures.h"
#include "extraction/KickFinder.h"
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
    const auto score = BleedingLoop::make (true);
    const auto loop = renderLoop (score);
    const auto clean = renderLoop (BleedingLoop::make (false));
    const int lead = (int) (0.005 * rate);
    const int length = (int) (0.6 * rate);

    const auto onsets = KickFinder::findKicks (loop, rate);
    ASSERT_EQ (onsets.size(), score.kicks.size());

    Extractor extractor;
    double bestSingle = -1.0e9, bestRaw = -1.0e9;
    for (size_t h = 0; h < onsets.size(); ++h)
    {
        const int start = onsets[h] - lead;
        // A single hit is given its best chance: either onset rule, whichever comes out closer.
        double singleSdr = -1.0e9;
        for (const auto rule : { OnsetRule::spectralFlux, OnsetRule::kick })
        {
            const auto single
                = DirectExtraction::extract (extractor, loop, start, start + length - 1, rate, rule);
            ASSERT_TRUE (single.result.success) << single.result.message;
            singleSdr = std::max (singleSdr, siSdrAgainst (single.kick, clean, start, length));
        }
        juce::AudioBuffer<float> raw (2, length);
        for (int c = 0; c < 2; ++c)
            raw.copyFrom (c, 0, loop, c, start, length);
        const double rawSdr = siSdrAgainst (raw, clean, start, length);
        std::cout << "[ measured ] hit " << h + 1 << ": single extraction " << singleSdr << " dB, raw region "
                  << rawSdr << " dB\n";
        bestSingle = std::max (bestSingle, singleSdr);
        bestRaw = std::max (bestRaw, rawSdr);
    }

    const auto consensus = ConsensusKick::build (loop, onsets, lead, length, rate);
    ASSERT_EQ (consensus.region.getNumSamples(), length);
    // The flux rule finds no attack in a median of hits (what made its flux jump differs from hit
    // to hit and is gone), so the consensus is extracted with the kick rule, its onset being known
    // to lie 5 ms in.
    const auto fromConsensus
        = DirectExtraction::extractRegion (extractor, consensus.region, rate, OnsetRule::kick);
    ASSERT_TRUE (fromConsensus.result.success) << fromConsensus.result.message;
    const double consensusSdr = siSdrAgainst (fromConsensus.kick, clean, onsets[0] - lead, length);
    const double consensusRawSdr = siSdrAgainst (consensus.region, clean, onsets[0] - lead, length);
    std::cout << "[ measured ] consensus of " << onsets.size() << " hits: extraction " << consensusSdr
              << " dB, region " << consensusRawSdr << " dB; best single " << bestSingle << " dB, best raw "
              << bestRaw << " dB\n";
    EXPECT_GT (consensusSdr, bestSingle);
    EXPECT_GT (consensusSdr, bestRaw);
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

    const auto consensus = ConsensusKick::build (audio, onsets, 100, 3000, rate);
    EXPECT_EQ (consensus.shifts, (std::vector<int> { 0, -40, 25 }));
    const auto clean = renderLoop (score);
    for (int i = 0; i < 3000; ++i)
        ASSERT_NEAR (consensus.region.getSample (0, i), clean.getSample (0, 1900 + i), 1e-6f) << i;

    EXPECT_EQ (ConsensusKick::build (audio, {}, 100, 3000, rate).region.getNumSamples(), 0);
}
} // namespace

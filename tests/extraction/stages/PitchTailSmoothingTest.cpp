#include "extraction/stages/PitchTailSmoothing.h"
#include "extraction/dsp/SignalFunctions.h"
#include "tests/common/Signals.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
using Signals::stepCurve;

TEST (PitchTailSmoothing, TailWeightAt48kHz)
{
    const PitchTailWeight weight (1000, 48000);
    EXPECT_EQ (weight.tailStart, 11560);
    EXPECT_EQ (weight.transitionLength, 4800);
    EXPECT_EQ (weight (0), 0.0);
    EXPECT_EQ (weight (11560), 0.0);
    EXPECT_NEAR (weight (11560 + 2400), 0.5, 1e-12);
    EXPECT_LT (weight (16359), 1.0);
    EXPECT_EQ (weight (16360), 1.0);
    EXPECT_EQ (weight (99999), 1.0);
}

TEST (PitchTailSmoothing, WidthsEndingInsideTheTailBecomeSevenWidthMeans)
{
    // Crossings 16359 and 16360 straddle the end of the transition at 48 kHz with onset 1000.
    std::vector<int> widths (8, 100);
    widths[0] = 16359 - 100 * 4;
    widths[5] = 101;
    widths[6] = 1;
    auto crossings = peakWidthsToZeroCrossings (widths);
    ASSERT_EQ (crossings[4], 16359);
    ASSERT_EQ (crossings[5], 16460);

    const auto measured = widths;
    applyMovingAverageEnvelopeBasedPeakWidthTailSmoothing (widths, 1000, 48000, 2.0);
    for (int i = 0; i <= 4; ++i)
        EXPECT_EQ (widths[(size_t) i], measured[(size_t) i]) << i;

    const auto meanAround = [&] (int i)
    {
        long long sum = 0;
        for (int j = i - 3; j <= i + 3; ++j)
            sum += measured[(size_t) juce::jlimit (0, 7, j)];
        return (int) (sum / 7);
    };
    for (int i = 5; i < 8; ++i)
        EXPECT_EQ (widths[(size_t) i], meanAround (i)) << i;
    // The last width reads itself three times past the end.
    EXPECT_EQ (widths[7], (100 + 100 + 101 + 1 + 100 * 3) / 7);
}

TEST (PitchTailSmoothing, FirstWidthReadsItselfBeforeTheStart)
{
    // With the onset far back the whole list lies in the tail.
    std::vector<int> widths { 70, 10, 10, 10, 10 };
    applyMovingAverageEnvelopeBasedPeakWidthTailSmoothing (widths, -20000, 48000, 2.0);
    EXPECT_EQ (widths[0], (70 * 4 + 30) / 7);
    EXPECT_EQ (widths[1], (70 * 3 + 40) / 7);
    EXPECT_EQ (widths[4], 10) << "the last width reads itself past the end";
}

/** The frequency smoothing summed directly over each window, kept as the reference for the
    prefix-sum version. */
std::vector<double> directFrequencySmoothing (const std::vector<double>& f, int onsetIndex, int sampleRate,
                                              double windowFactor)
{
    const PitchTailWeight weight (onsetIndex, sampleRate);
    const auto m = (long long) f.size();
    std::vector<double> out (f.size());
    for (long long k = 0; k < m; ++k)
    {
        const int period = (int) (sampleRate / std::max (20.0, f[(size_t) k]));
        const int window = (int) (period * windowFactor * weight (k));
        const int size = window | 1;
        const int half = size / 2;
        double sum = 0.0;
        for (long long j = k - half; j <= k + half; ++j)
            sum += f[(size_t) juce::jlimit (0LL, m - 1, j)];
        out[(size_t) k] = sum / size;
    }
    return out;
}

TEST (PitchTailSmoothing, FrequencySmoothingMatchesTheDirectWindowSum)
{
    for (int rate : { 44100, 48000, 96000 })
    {
        std::mt19937 random ((unsigned) rate);
        std::uniform_real_distribution<double> jitter (-8.0, 8.0);
        std::vector<double> curve;
        // A falling pitch with noise, dipping below the 20 Hz floor at the end.
        for (int k = 0; k < rate * 3 / 4; ++k)
            curve.push_back (std::max (5.0, 160.0 * std::exp (-k / (0.25 * rate)) - 10.0 + jitter (random)));

        auto fast = curve;
        applyMovingAverageEnvelopeBasedFrequencyTailSmoothing (fast, 900, rate, 2.0);
        const auto reference = directFrequencySmoothing (curve, 900, rate, 2.0);
        for (size_t k = 0; k < curve.size(); ++k)
            ASSERT_NEAR (fast[k], reference[k], 1e-9 * std::abs (reference[k])) << rate << " sample " << k;

        const PitchTailWeight weight (900, rate);
        for (int k = 0; k <= weight.tailStart; k += 37)
            ASSERT_EQ (fast[(size_t) k], curve[(size_t) k]) << "before the tail nothing changes";
    }
}

// The smoothing keeps only the sums its widest window reaches: curves shorter than that window,
// smoothed at full weight from their first sample, reach past both ends at once.
TEST (PitchTailSmoothing, FrequencySmoothingOfCurvesShorterThanTheWidestWindow)
{
    for (int length : { 1, 2, 7, 600, 2401, 5000 })
    {
        std::vector<double> curve;
        for (int k = 0; k < length; ++k)
            curve.push_back (k % 3 == 0 ? 12.0 : 55.0 + k % 17);
        auto fast = curve;
        applyMovingAverageEnvelopeBasedFrequencyTailSmoothing (fast, -48000, 48000, 2.0);
        const auto reference = directFrequencySmoothing (curve, -48000, 48000, 2.0);
        for (size_t k = 0; k < curve.size(); ++k)
            ASSERT_NEAR (fast[k], reference[k], 1e-9 * std::abs (reference[k])) << length << " sample " << k;
    }
}

TEST (PitchTailSmoothing, TwentyHertzFloorBoundsTheWindow)
{
    // 10 Hz everywhere but one spike: at full weight the window is 2 x 48000 / 20 + 1 samples.
    std::vector<double> curve (20000, 10.0);
    curve[10000] = 4811.0;
    applyMovingAverageEnvelopeBasedFrequencyTailSmoothing (curve, -20000, 48000, 2.0);
    EXPECT_NEAR (curve[10000 - 2400], 10.0 + 4801.0 / 4801.0, 1e-9);
    EXPECT_DOUBLE_EQ (curve[10000 - 2401], 10.0);
}

TEST (PitchTailSmoothing, SmoothstepCrossfadeAt44100)
{
    std::vector<int> widths { 10, 10, 20 };
    const auto crossings = peakWidthsToZeroCrossings (widths);
    auto curve = stepCurve ({ { 20, 2205.0 }, { 20, 1102.5 } });
    applySmoothstepBoundaryCrossfade (curve, widths, crossings, 44100.0);

    for (int i = 0; i < 14; ++i)
        EXPECT_NEAR (curve[(size_t) i], 2205.0, 1e-9) << i;
    EXPECT_NEAR (curve[15], 2179.32, 0.005);
    EXPECT_NEAR (curve[24], 1128.18, 0.005);
    EXPECT_EQ (curve[25], 1102.5);
    for (int i = 15; i < 25; ++i)
        EXPECT_LT (curve[(size_t) i], curve[(size_t) i - 1]) << i;
}

TEST (PitchTailSmoothing, SingleSampleHalfCycleGetsNoCrossfade)
{
    std::vector<int> widths { 10, 1, 10 };
    const auto crossings = peakWidthsToZeroCrossings (widths);
    const double sr = 44100.0;
    auto curve = stepCurve ({ { 10, sr / 20 }, { 1, sr / 2 }, { 10, sr / 20 } });
    const auto before = curve;
    applySmoothstepBoundaryCrossfade (curve, widths, crossings, sr);
    // Boundary 0 spans at most half of the one-sample half-cycle (nothing), boundary 1 gets none,
    // so the single-sample spike survives.
    EXPECT_EQ (curve[10], sr / 2);
    EXPECT_EQ (curve, before);
}

TEST (PitchTailSmoothing, CrossfadeOutsideTheCurveThrows)
{
    std::vector<int> widths { 10, 10, 20 };
    const auto crossings = peakWidthsToZeroCrossings (widths);
    auto curve = stepCurve ({ { 12, 100.0 } });
    EXPECT_THROW (applySmoothstepBoundaryCrossfade (curve, widths, crossings, 44100.0), std::out_of_range);
}
} // namespace

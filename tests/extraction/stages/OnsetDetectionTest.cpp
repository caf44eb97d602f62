#include "extraction/stages/OnsetDetection.h"
#include "extraction/dsp/SpectrumAnalysis.h"

#include <gtest/gtest.h>

namespace
{
TEST (OnsetDetection, ThresholdThenFirstFall)
{
    std::vector<float> curve (300, 0.0f);
    for (int i = 100; i <= 130; ++i)
        curve[(size_t) i] = 41.0f + (float) (i - 100);
    curve[131] = 10.0f;
    const auto onset = findOnset (curve);
    EXPECT_EQ (onset.onsetIndex, 100);
    EXPECT_EQ (onset.fluxPeakIndex, 131);

    std::vector<float> low (300, 40.9f);
    EXPECT_EQ (findOnset (low).onsetIndex, 0);
    EXPECT_EQ (findOnset (low).fluxPeakIndex, 0);

    std::vector<float> rising (300, 0.0f);
    for (int i = 50; i < 300; ++i)
        rising[(size_t) i] = 40.96f + (float) i;
    EXPECT_EQ (findOnset (rising).onsetIndex, 50);
    EXPECT_EQ (findOnset (rising).fluxPeakIndex, 0) << "never falls";

    // Sample 0 is never tested, and the threshold step tests nothing else.
    std::vector<float> early { 100.0f, 50.0f, 40.0f, 45.0f };
    EXPECT_EQ (findOnset (early).onsetIndex, 1);
    EXPECT_EQ (findOnset (early).fluxPeakIndex, 2);
}

TEST (OnsetDetection, SilentRegionHasNoOnset)
{
    juce::AudioBuffer<float> region (2, 4800);
    region.clear();
    const auto onset = detectOnset (region, 48000.0);
    EXPECT_EQ (onset.onsetIndex, 0);
    EXPECT_EQ (onset.fluxPeakIndex, 0);

    const auto curve = spectralFluxCurve (region, 48000.0);
    ASSERT_EQ (curve.size(), 4800u);
    for (float value : curve)
        ASSERT_TRUE (value == 0.0f);
}

TEST (OnsetDetection, RegionShorterThanAHopHasNoOnset)
{
    juce::AudioBuffer<float> region (2, 40); // a hop is 64 samples at 48 kHz
    for (int i = 0; i < 40; ++i)
        for (int c = 0; c < 2; ++c)
            region.setSample (c, i, i == 20 ? 1.0f : 0.0f);
    const auto curve = spectralFluxCurve (region, 48000.0);
    EXPECT_EQ (curve, std::vector<float> (40, 0.0f));
    EXPECT_EQ (detectOnset (region, 48000.0).onsetIndex, 0);
}

TEST (OnsetDetection, ClickAfterSilenceIsFoundWithinAFrame)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const int length = (int) (0.2 * rate);
        const int clickAt = (int) (0.05 * rate);
        juce::AudioBuffer<float> region (2, length);
        region.clear();
        for (int i = clickAt; i < length; ++i)
        {
            const float value
                = (float) (std::sin ((i - clickAt) * 2.0 * juce::MathConstants<double>::pi * 80.0 / rate)
                           * std::exp (-(i - clickAt) / (0.05 * rate)));
            // The beater's impact: one full-scale sample, broadband in its difference.
            const float click = i == clickAt ? 1.0f : 0.0f;
            region.setSample (0, i, value * 0.5f + click);
            region.setSample (1, i, value * 0.5f + click);
        }

        const auto onset = detectOnset (region, rate);
        const int frame = framedSpectrumSize (rate, 128);
        EXPECT_GE (onset.onsetIndex, clickAt - frame) << rate;
        EXPECT_LE (onset.onsetIndex, clickAt + frame) << rate;
        EXPECT_GT (onset.fluxPeakIndex, onset.onsetIndex) << rate;
        EXPECT_LE (onset.fluxPeakIndex, clickAt + 2 * frame) << rate;
    }
}
} // namespace

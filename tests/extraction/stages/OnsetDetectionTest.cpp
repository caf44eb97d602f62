/*
 * Tests onset detection: findOnset's search on hand-built curves, detectOnset and
 * spectralFluxCurve on silent, short and clicked regions, and the frame-at-a-time flux against a
 * reference. The reference normalises the region by its peak and averages the channels' first
 * differences. It then takes the framed spectrum of that difference and sums squared magnitude
 * changes from frame to frame. Finally it cubic-stretches those sums to the region's length and
 * shifts them later by one hop. The curve must equal the reference bit for bit, and the onset
 * found in each must agree.
 */
#include "extraction/stages/OnsetDetection.h"
#include "extraction/dsp/SpectrumAnalysis.h"

#include "extraction/dsp/SignalFunctions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
TEST (OnsetDetection, ThresholdThenFirstFall)
{
    // A ramp from 41 to 71 over samples 100 to 130 drops to 10 at 131. The onset is the first
    // sample over the threshold (100), and the peak index is the first sample lower than the one
    // before (131).
    std::vector<float> curve (300, 0.0f);
    for (int i = 100; i <= 130; ++i)
        curve[(size_t) i] = 41.0f + (float) (i - 100);
    curve[131] = 10.0f;
    const auto onset = findOnset (curve);
    EXPECT_EQ (onset.onsetIndex, 100);
    EXPECT_EQ (onset.fluxPeakIndex, 131);

    // A curve held at 40.9 never crosses; together with the ramp starting at 41, this places the
    // threshold between 40.9 and 41. Both indices then stay 0.
    std::vector<float> low (300, 40.9f);
    EXPECT_EQ (findOnset (low).onsetIndex, 0);
    EXPECT_EQ (findOnset (low).fluxPeakIndex, 0);

    std::vector<float> rising (300, 0.0f);
    for (int i = 50; i < 300; ++i)
        rising[(size_t) i] = 40.96f + (float) i;
    // The onset is found at 50, but a curve that keeps rising has no fall, so the peak index stays
    // 0.
    EXPECT_EQ (findOnset (rising).onsetIndex, 50);
    EXPECT_EQ (findOnset (rising).fluxPeakIndex, 0) << "never falls";

    // Sample 0 is never tested, and the threshold step tests nothing else.
    std::vector<float> early { 100.0f, 50.0f, 40.0f, 45.0f };
    // Sample 1 (50) is the first tested sample over the threshold. Sample 2 (40) is the first
    // fall, even though it is below the threshold itself.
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
    // The curve has one value per sample of the region, here 4800.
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
        // 0.2 s regions with the click at 0.05 s; at 48 kHz that is 9600 samples with the click at
        // 2400.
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
        // The tolerance is one analysis frame on either side of the click, with frame size from
        // framedSpectrumSize at each rate.
        const int frame = framedSpectrumSize (rate, 128);
        EXPECT_GE (onset.onsetIndex, clickAt - frame) << rate;
        EXPECT_LE (onset.onsetIndex, clickAt + frame) << rate;
        EXPECT_GT (onset.fluxPeakIndex, onset.onsetIndex) << rate;
        // The fall after the onset must come within two frames of the click.
        EXPECT_LE (onset.fluxPeakIndex, clickAt + 2 * frame) << rate;
    }
}
} // namespace

namespace
{
/** The flux curve as the whole difference signal and its whole spectrum give it: the reference the
    frame-at-a-time flux is held to. */
std::vector<float> fluxCurveFromTheWholeSpectrum (const juce::AudioBuffer<float>& region, double sampleRate)
{
    const int n = region.getNumSamples();
    const int channels = region.getNumChannels();
    float peak = 0.0f;
    for (int c = 0; c < channels; ++c)
        peak = juce::jmax (peak, region.getMagnitude (c, 0, n));
    // A silent region gets gain 0, so its difference and flux stay zero instead of dividing by
    // zero.
    const float gain = peak > 0.0f ? 1.0f / peak : 0.0f;
    std::vector<float> difference ((size_t) n, 0.0f);
    for (int c = 0; c < channels; ++c)
        for (int i = 1; i < n; ++i)
        {
            const float d = region.getSample (c, i) * gain - region.getSample (c, i - 1) * gain;
            // Each channel contributes its difference divided by the channel count; the first
            // channel assigns and later ones add. Sample 0 has no predecessor and stays 0.
            const float share = channels == 1 ? d : d * (1.0f / (float) channels);
            difference[(size_t) i] = c == 0 ? share : difference[(size_t) i] + share;
        }
    const RealFft fft (framedSpectrumSize (sampleRate, 128));
    const auto spectrum = analyseFramedSpectrum (difference.data(), n, fft, false);
    std::vector<double> flux;
    for (int f = 0; f < spectrum.numFrames; ++f)
    {
        double sum = 0.0;
        for (int k = 0; k < spectrum.numBins; ++k)
        {
            const double change
                = (double) spectrum.magnitude (f, k) - (f > 0 ? (double) spectrum.magnitude (f - 1, k) : 0.0);
            sum += change * change;
        }
        flux.push_back (sum);
    }
    std::vector<float> curve ((size_t) n, 0.0f);
    if (flux.empty())
        return curve;
    // A one-sample region returns the single frame's flux directly, with no stretching.
    if (n == 1)
        return { (float) flux.front() };
    const auto stretched = SignalFunctions::resampleVectorCubic (flux, (unsigned long) n);
    for (int i = 0; i < n; ++i)
        curve[(size_t) i] = (float) stretched[(size_t) juce::jlimit (0, n - 1, i - spectrum.hop)];
    return curve;
}
} // namespace

// The flux is worked out a frame at a time and the curve only as far as the search reads it: the
// same values to the bit as from the whole spectrum, for one, two and three channels, at rates with
// other frame sizes, and for regions that end inside a frame.
TEST (OnsetDetection, FrameAtATimeFluxEqualsTheFluxOfTheWholeSpectrum)
{
    std::mt19937 random (12);
    std::uniform_real_distribution<float> noise (-0.05f, 0.05f);
    for (double sr : { 44100.0, 96000.0 })
        for (int channels : { 1, 2, 3 })
            for (int length : { 1, 100, 4801, 20000 })
            {
                juce::AudioBuffer<float> region (channels, length);
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < length; ++i)
                        region.setSample (c, i,
                                          noise (random)
                                              + (i > length / 3 ? 0.8f * std::sin (0.05f * (float) i) : 0.0f)
                                                  * (c == 1 ? 0.5f : 1.0f));
                const auto reference = fluxCurveFromTheWholeSpectrum (region, sr);
                // Bit-exact over each rate, channel count and length, including length 1 and
                // lengths that end inside a frame.
                EXPECT_EQ (spectralFluxCurve (region, sr), reference)
                    << sr << " Hz, " << channels << " channels, " << length;
                const auto onset = detectOnset (region, sr);
                const auto expected = findOnset (reference);
                EXPECT_EQ (onset.onsetIndex, expected.onsetIndex);
                EXPECT_EQ (onset.fluxPeakIndex, expected.fluxPeakIndex);
            }
}

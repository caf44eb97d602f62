/*
 * Tests the pieces that run before extraction. The zero-crossing snap picks between a backward and
 * a forward sign change, and region preparation cuts the marked span and enforces an 8 ms minimum.
 * It also gives two channels plus a mono mix and refuses out-of-range markers. The framed spectrum
 * scales its frame size with the rate and covers the whole signal. findOnset takes the first
 * sample over a threshold and then the first fall after it, and detectOnset runs that rule on the
 * spectral flux of silence, of regions shorter than a hop, and of a click.
 */
#include "extraction/OnsetDetection.h"
#include "extraction/RegionPreparation.h"
#include "extraction/SpectrumAnalysis.h"

#include <gtest/gtest.h>

namespace
{
// `position` is the marked index and `expected` the index the snap should return.
struct CrossingCase
{
    std::vector<float> signal;
    long long position;
    int expected;
    const char* label;
};

// In `x` the sign changes between 1 and 2 and between 4 and 5; from 3 both candidates lie 2 away,
// so the forward one (5) is taken, while from 4 candidate 1 lies 3 away against 1 for candidate 5,
// so 1 wins.
TEST (ZeroCrossingRule, FartherCandidateWinsAndForwardWinsTies)
{
    const std::vector<float> x { 0.5f, 0.4f, -0.2f, -0.3f, -0.1f, 0.2f, 0.3f };
    const std::vector<CrossingCase> cases {
        { x, 3, 5, "equal distances: forward" },
        { x, 4, 1, "backward farther" },
        { { 0.1f, 0.2f, 0.3f, 0.4f }, 1, 4, "no sign change, n - p >= p" },
        { { 0.1f, 0.2f, 0.3f, 0.4f }, 3, 0, "no sign change, n - p < p" },
        { { -1.0f, 0.0f, 1.0f }, 0, 1, "zero counts as non-negative" },
        { x, 0, 2, "p at 0 has backward candidate 0" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (snapToZeroCrossing (c.signal.data(), (int) c.signal.size(), c.position), c.expected)
            << c.label;
}

TEST (RegionPreparation, MinimumLengthIsEightMilliseconds)
{
    // 8 ms is 384 samples at 48 kHz and 352.8 at 44.1 kHz, which gives 352.
    EXPECT_EQ (minimumKickLength (48000.0), 384);
    EXPECT_EQ (minimumKickLength (44100.0), 352);

    // A signal that changes sign at every sample snaps any end to a neighbour of the marked one:
    // with the start at 0 the farther candidate is the next sample.
    for (const auto& [rate, minimum] : { std::pair { 48000.0, 384 }, std::pair { 44100.0, 352 } })
    {
        juce::AudioBuffer<float> input (1, 2000);
        for (int i = 0; i < 2000; ++i)
            input.setSample (0, i, i % 2 == 0 ? 0.5f : -0.5f);

        // A marked end of minimum - 2 snaps one further to minimum - 1, a sample short of the
        // minimum.
        const auto tooShort = prepareRegion (input, 0, minimum - 2, true, rate);
        EXPECT_EQ (tooShort.snappedEnd, minimum - 1);
        EXPECT_FALSE (tooShort.longEnough);

        // Marking minimum - 1 snaps to minimum, which yields a kick of exactly the minimum length.
        const auto enough = prepareRegion (input, 0, minimum - 1, true, rate);
        EXPECT_EQ (enough.snappedEnd, minimum);
        EXPECT_TRUE (enough.longEnough);
        EXPECT_EQ (enough.kickLength, minimum);
    }
}

TEST (RegionPreparation, OneChannelInputGivesTwoEqualChannels)
{
    juce::AudioBuffer<float> input (1, 4800);
    for (int i = 0; i < input.getNumSamples(); ++i)
        input.setSample (0, i, (float) std::sin (i * 0.01));

    // The region is expected to hold 3900 samples, the end marker minus the start.
    const auto prepared = prepareRegion (input, 100, 4000, true, 48000.0);
    ASSERT_TRUE (prepared.longEnough);
    ASSERT_EQ (prepared.region.getNumChannels(), 2);
    EXPECT_EQ (prepared.region.getNumSamples(), 3900);
    for (int i = 0; i < prepared.region.getNumSamples(); i += 97)
    {
        EXPECT_EQ (prepared.region.getSample (0, i), input.getSample (0, 100 + i));
        EXPECT_EQ (prepared.region.getSample (1, i), input.getSample (0, 100 + i));
    }
}

TEST (RegionPreparation, StereoInputKeepsItsChannelsAndMonoIsTheirMean)
{
    juce::AudioBuffer<float> input (2, 3000);
    for (int i = 0; i < 3000; ++i)
    {
        input.setSample (0, i, (float) std::sin (i * 0.02));
        input.setSample (1, i, 0.25f);
    }
    const auto prepared = prepareRegion (input, 10, 2500, true, 44100.0);
    ASSERT_TRUE (prepared.longEnough);
    EXPECT_EQ (prepared.region.getSample (1, 5), 0.25f);
    EXPECT_EQ (prepared.region.getSample (0, 5), input.getSample (0, 15));
    // monoInput is indexed like the input (sample 15), while the region starts at the start marker
    // (its sample 5 is input sample 15).
    EXPECT_FLOAT_EQ (prepared.monoInput.getSample (0, 15), (input.getSample (0, 15) + 0.25f) / 2.0f);
}

TEST (RegionPreparation, MarkersOutsideTheInputAreRefused)
{
    juce::AudioBuffer<float> input (2, 1000);
    input.clear();
    // An end equal to the input's length lies one past its last sample.
    EXPECT_THROW (prepareRegion (input, 0, 1000, true, 48000.0), std::out_of_range);
    EXPECT_THROW (prepareRegion (input, -1, 500, true, 48000.0), std::out_of_range);
}

TEST (SpectrumAnalysis, FrameSizesFollowTheSampleRate)
{
    // The 48 kHz size holds at 44.1 kHz, doubles at 88.2 and 96 kHz, halves at 22.05 and 32 kHz
    // and quadruples at 192 kHz.
    const std::vector<std::tuple<double, int, int>> cases {
        { 44100.0, 128, 128 },  { 48000.0, 128, 128 },  { 88200.0, 128, 256 },   { 96000.0, 128, 256 },
        { 22050.0, 128, 64 },   { 32000.0, 128, 64 },   { 44100.0, 1024, 1024 }, { 96000.0, 1024, 2048 },
        { 32000.0, 1024, 512 }, { 192000.0, 128, 512 },
    };
    for (const auto& [rate, at48k, expected] : cases)
        EXPECT_EQ (framedSpectrumSize (rate, at48k), expected) << rate << " " << at48k;
}

TEST (SpectrumAnalysis, FramesCoverTheSignalAndTheFirstHalfFrameIsDoubled)
{
    // Five bins for an 8-point transform is N / 2 + 1, and five frames over 20 samples is one
    // frame every 4 samples.
    const RealFft fft (8);
    const std::vector<float> constant (20, 1.0f);
    const auto spectrum = analyseFramedSpectrum (constant.data(), 20, fft);
    EXPECT_EQ (spectrum.numFrames, 5);
    EXPECT_EQ (spectrum.numBins, 5);
    // The window sums to N, so a full frame of ones has DC N; frame 0 has its first half replaced
    // by 2, the second half windowed; the last frame reads zeros past the end.
    EXPECT_NEAR (spectrum.magnitude (2, 0), 8.0f, 1e-4f);
    EXPECT_GT (spectrum.magnitude (0, 0), 8.0f);
    EXPECT_LT (spectrum.magnitude (4, 0), 8.0f);
    for (int f = 0; f < spectrum.numFrames; ++f)
        EXPECT_EQ (spectrum.magnitude (f, 4), 0.0f) << "Nyquist is not analysed";
}

TEST (OnsetDetection, ThresholdThenFirstFall)
{
    std::vector<float> curve (300, 0.0f);
    // The curve rises from 41 at sample 100 to 71 at sample 130, then falls to 10 at sample 131.
    for (int i = 100; i <= 130; ++i)
        curve[(size_t) i] = 41.0f + (float) (i - 100);
    curve[131] = 10.0f;
    // The onset is the first sample over the threshold (41 passes where 40.9 below does not), and
    // the flux peak is the first sample lower than the one before it.
    const auto onset = findOnset (curve);
    EXPECT_EQ (onset.onsetIndex, 100);
    EXPECT_EQ (onset.fluxPeakIndex, 131);

    std::vector<float> low (300, 40.9f);
    // When nothing crosses the threshold, both indices are reported as 0.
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
    // Silence gives a flux curve of zeros, one value per sample, so no sample crosses the
    // threshold and both indices fall back to 0.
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
        // At 48 kHz the click lands on sample 2400 and the frame is 128 samples, so the onset must
        // lie between 2272 and 2528 and the peak no later than 2656.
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
        // The flux peak must follow the onset, as the first fall after the threshold crossing does
        // in findOnset.
        EXPECT_GT (onset.fluxPeakIndex, onset.onsetIndex) << rate;
        EXPECT_LE (onset.fluxPeakIndex, clickAt + 2 * frame) << rate;
    }
}
} // namespace

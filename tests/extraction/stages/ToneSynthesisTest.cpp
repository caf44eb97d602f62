#include "extraction/stages/ToneSynthesis.h"

#include <gtest/gtest.h>

namespace
{
/** One channel made of half-cycles of the given widths, each a constant `level` of alternating sign
    (or the values given per half-cycle). */
juce::AudioBuffer<float> halfCycles (const std::vector<int>& widths, const std::vector<float>& levels)
{
    int total = 0;
    for (int w : widths)
        total += w;
    juce::AudioBuffer<float> buffer (1, total);
    int pos = 0;
    for (size_t i = 0; i < widths.size(); ++i)
    {
        const float sign = i % 2 == 0 ? 1.0f : -1.0f;
        for (int k = 0; k < widths[i]; ++k)
            buffer.setSample (0, pos + k, sign * levels[i]);
        pos += widths[i];
    }
    return buffer;
}

TEST (ToneSynthesis, PeakAndMeanMixByHalfCycleLength)
{
    // Half-cycle 1: 30 samples, peak 0.8 and mean magnitude 0.4 (half the samples at 0.8, half at 0).
    std::vector<int> widths { 40, 30, 40, 20 };
    auto tail = halfCycles (widths, { 0.5f, 0.0f, 0.3f, 0.3f });
    for (int k = 0; k < 30; ++k)
        tail.setSample (0, 40 + k, k % 2 == 0 ? -0.8f : 0.0f);

    const auto amplitudes = measureHalfCycleAmplitudes (tail, widths, 1, 1.0);
    ASSERT_EQ (amplitudes.size(), 4u);
    EXPECT_FLOAT_EQ ((float) amplitudes[0], 0.5f);
    // Only three amplitudes are measured, so the smoothing touches amplitude 1 alone, and with its
    // centre at sample 55 the blend is 55^2 / 3000^2.
    const double r = 0.5 * 30 / 40.0;
    const double unsmoothed = (1.0 - r) * 0.8 + r * (double) (0.4f / 0.637f);
    EXPECT_NEAR (unsmoothed, 0.7355, 5e-5);
    const double blend = (double) (3025.0f / 9000000.0f);
    const double average = (0.5 + unsmoothed + amplitudes[2]) / 3.0;
    EXPECT_NEAR (amplitudes[1], unsmoothed + (average - unsmoothed) * blend, 1e-6);
    EXPECT_EQ (amplitudes[3], 0.0) << "the decay half-cycle";
}

TEST (ToneSynthesis, ShortHalfCyclesTrustThePeak)
{
    // Widths 10 and 40 at 44.1 kHz: r = 0.125 and 0.5. A half-cycle with one sample at 1.0 and the
    // rest at 0 has mean 1 / w.
    for (const auto& [width, r] : { std::pair { 10, 0.125 }, std::pair { 40, 0.5 }, std::pair { 80, 0.5 } })
    {
        std::vector<int> widths { 50, width, 50, 50 };
        auto tail = halfCycles (widths, { 0.1f, 0.0f, 0.1f, 0.1f });
        tail.setSample (0, 50, -1.0f);
        const auto amplitudes = measureHalfCycleAmplitudes (tail, widths, 2, 1.0);
        const double av = (double) (1.0f / (float) width / 0.637f);
        EXPECT_NEAR (amplitudes[1], (1.0 - r) * 1.0 + r * av, 1e-6) << width;
    }
}

TEST (ToneSynthesis, HalfCyclePastTheEndIsMeasuredOverTheLastSamples)
{
    // The band-passed tail is shorter than the widths claim: half-cycle 2 is read from the end.
    std::vector<int> widths { 20, 20, 20, 20, 20 };
    auto tail = halfCycles ({ 20, 20, 15 }, { 0.2f, 0.4f, 0.9f });
    tail.setSample (0, 35, -1.0f);
    const auto amplitudes = measureHalfCycleAmplitudes (tail, widths, 2, 1.0);
    // Window of half-cycle 2: samples 34 .. 53, which include the 1.0 at sample 35; a window kept at
    // sample 40 would have run past the end, one cut at the end would have peaked at 0.9.
    EXPECT_NEAR (amplitudes[2], 1.0, 1e-6);

    std::vector<int> tooWide { 20, 80, 20 };
    EXPECT_THROW (measureHalfCycleAmplitudes (tail, tooWide, 1, 1.0), std::out_of_range);
}

TEST (ToneSynthesis, VeryLongHalfCyclesAreAttenuated)
{
    std::vector<int> widths { 100, 2400, 1200, 100 };
    auto tail = halfCycles (widths, { 0.5f, 0.5f, 0.5f, 0.5f });
    const auto amplitudes = measureHalfCycleAmplitudes (tail, widths, 1, 1.0);
    EXPECT_NEAR (amplitudes[1], 0.25 * 0.5, 1e-6);
    EXPECT_NEAR (amplitudes[2], 0.5, 1e-6) << "1200 samples is not above the limit";
}

TEST (ToneSynthesis, ReleaseFadesOverTheDecayHalfCycles)
{
    for (int decay : { 1, 4 })
    {
        std::vector<int> widths { 100, 100, 100 };
        std::vector<double> amplitudes { 0.8, 0.8, 0.8 };
        for (int i = 0; i < decay; ++i)
        {
            widths.push_back (100);
            amplitudes.push_back (0.0);
        }
        const auto curve = buildAmplitudeCurve (amplitudes, widths, decay);
        ASSERT_EQ (curve.size(), (size_t) (300 + 100 * decay));
        EXPECT_DOUBLE_EQ (curve[299], 0.8);
        EXPECT_DOUBLE_EQ (curve[300], 0.8) << "the fade starts at the last measured level";
        const int releaseLength = 100 * decay;
        EXPECT_NEAR (curve[(size_t) (300 + releaseLength / 2)], 0.4, 1e-6);
        EXPECT_LT (curve.back(), 0.8 * 1e-3);
        for (size_t k = 301; k < curve.size(); ++k)
            ASSERT_LE (curve[k], curve[k - 1]);
    }
}

TEST (ToneSynthesis, AmplitudeStepsBetweenMeasuredHalfCyclesAreRamped)
{
    const auto curve = buildAmplitudeCurve ({ 1.0, 0.5, 0.5, 0.0 }, { 20, 20, 20, 20 }, 1);
    EXPECT_DOUBLE_EQ (curve[9], 1.0);
    EXPECT_DOUBLE_EQ (curve[10], 1.0);
    EXPECT_DOUBLE_EQ (curve[29], 0.5);
    EXPECT_GT (curve[20], 0.5);
    EXPECT_LT (curve[19], 1.0);
}

TEST (ToneSynthesis, OscillatorFollowsTheFrequencyCurve)
{
    const double sr = 48000.0;
    std::vector<double> frequencies (4800, 100.0);
    std::vector<double> amplitudes (4800, 0.5);
    juce::AudioBuffer<float> tone;
    renderTone (tone, frequencies, amplitudes, sr);
    ASSERT_EQ (tone.getNumSamples(), 4800);
    EXPECT_EQ (tone.getSample (0, 0), 0.0f);
    EXPECT_NEAR (tone.getSample (0, 120), 0.5f, 1e-5f) << "a quarter period of 100 Hz";
    EXPECT_NEAR (tone.getSample (0, 240), 0.0f, 1e-5f);

    std::vector<double> nyquistFirst { 24000.0, 100.0 };
    renderTone (tone, nyquistFirst, { 2.0, 2.0 }, sr);
    EXPECT_NEAR (tone.getSample (0, 0), 2.0 * 0.8939966636, 1e-6);

    EXPECT_THROW (renderTone (tone, frequencies, std::vector<double> (10, 0.5), sr), std::out_of_range);
}

TEST (ToneSynthesis, PolarityFollowsTheLowpassRegion)
{
    const double sr = 1000.0; // 200 ms is 200 samples
    juce::AudioBuffer<float> tone (1, 400);
    juce::AudioBuffer<float> lowpass (2, 400);
    for (int i = 0; i < 400; ++i)
    {
        tone.setSample (0, i, (float) std::sin (i * 0.1 + 0.05));
        lowpass.setSample (0, i, -(float) std::sin (i * 0.1 + 0.05));
    }
    alignTonePolarity (tone, lowpass, sr);
    EXPECT_FLOAT_EQ (tone.getSample (0, 1), lowpass.getSample (0, 1));

    // Agreement on exactly half of the 200 samples keeps the polarity.
    for (int i = 0; i < 400; ++i)
    {
        tone.setSample (0, i, 1.0f);
        lowpass.setSample (0, i, i < 100 ? 1.0f : -1.0f);
    }
    alignTonePolarity (tone, lowpass, sr);
    EXPECT_EQ (tone.getSample (0, 0), 1.0f);

    lowpass.setSample (0, 99, -1.0f);
    alignTonePolarity (tone, lowpass, sr);
    EXPECT_EQ (tone.getSample (0, 0), -1.0f) << "99 of 200 agree";
}
} // namespace

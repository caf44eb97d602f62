/*
 * Tests the output-shaping stage functions: a linear fade-in, padding to a minimum length,
 * conversion to the host sample rate, and limiting to full scale. Each test builds a buffer with
 * `filled` or a sine, runs one stage function on it, and checks samples, lengths or peaks. The
 * last test holds a SideThread in use and checks that conversions through a HostRateConverters
 * designed beforehand match, sample for sample, a conversion designed in place.
 */
#include "extraction/stages/OutputShaping.h"
#include "extraction/job/SideTask.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Returns a buffer in which every sample of every channel holds `value`, so any change a stage
// makes shows against a flat level.
juce::AudioBuffer<float> filled (int channels, int length, float value)
{
    juce::AudioBuffer<float> buffer (channels, length);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, length);
    return buffer;
}

TEST (OutputShaping, FadeInReachesFullLevelAtTheOnset)
{
    auto kick = filled (2, 1000, 1.0f);
    applyFadeIn (kick, 400);
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ (kick.getSample (c, 0), 0.0f);
        // Gains of 0 at sample 0, 0.5 at sample 200 and 1 at sample 400 fit a linear ramp of i /
        // 400.
        EXPECT_FLOAT_EQ (kick.getSample (c, 200), 0.5f);
        EXPECT_EQ (kick.getSample (c, 400), 1.0f);
        EXPECT_EQ (kick.getSample (c, 999), 1.0f);
        for (int i = 1; i < 400; ++i)
            ASSERT_GT (kick.getSample (c, i), kick.getSample (c, i - 1));
    }

    // A kick shorter than the onset is faded over its whole length.
    auto shortKick = filled (2, 300, 1.0f);
    applyFadeIn (shortKick, 400);
    // With 300 samples the ramp runs over the whole buffer: sample 150 gets 150 / 300 = 0.5, and
    // sample 299 gets about 0.997.
    EXPECT_FLOAT_EQ (shortKick.getSample (1, 150), 0.5f);
    EXPECT_GT (shortKick.getSample (1, 299), 0.99f);

    auto untouched = filled (2, 300, 0.7f);
    // An onset of zero leaves every sample at its value.
    applyFadeIn (untouched, 0);
    EXPECT_EQ (untouched.getSample (0, 0), 0.7f);
}

TEST (OutputShaping, ShortKicksArePaddedTo180Milliseconds)
{
    // 180 ms is 0.18 × 48000 = 8640 samples, or 0.18 × 44100 = 7938.
    EXPECT_EQ (minimumOutputLength (48000.0), 8640);
    EXPECT_EQ (minimumOutputLength (44100.0), 7938);

    auto shortKick = filled (2, 5000, 0.5f);
    padToMinimumLength (shortKick, 48000.0);
    ASSERT_EQ (shortKick.getNumSamples(), 8640);
    EXPECT_EQ (shortKick.getSample (1, 4999), 0.5f);
    // The padding is zeros appended after the original 5000 samples, which keep their values.
    EXPECT_EQ (shortKick.getSample (0, 5000), 0.0f);
    EXPECT_EQ (shortKick.getSample (1, 8639), 0.0f);

    auto longKick = filled (2, 9000, 0.5f);
    padToMinimumLength (longKick, 48000.0);
    // A buffer already past the minimum keeps its length.
    EXPECT_EQ (longKick.getNumSamples(), 9000);
}

TEST (OutputShaping, HostRateCopy)
{
    auto kick = filled (2, 10000, 0.0f);
    for (int i = 0; i < 10000; ++i)
    {
        kick.setSample (
            0, i, (float) std::sin (i * 2.0 * juce::MathConstants<double>::pi * 100.0 / 44100.0) * 0.5f);
        kick.setSample (1, i, 0.25f);
    }

    // Equal rates must give back the input samples exactly.
    const auto same = convertToHostRate (kick, 44100.0, 44100.0);
    ASSERT_EQ (same.getNumSamples(), 10000);
    for (int i = 0; i < 10000; i += 111)
        ASSERT_EQ (same.getSample (0, i), kick.getSample (0, i));

    const auto converted = convertToHostRate (kick, 44100.0, 48000.0);
    ASSERT_EQ (converted.getNumChannels(), 2);
    // 10000 × 48000 / 44100 ≈ 10884.4, giving 10884 samples.
    ASSERT_EQ (converted.getNumSamples(), 10884);
    // The converter is aligned with its input: the 100 Hz sine keeps its phase at the new rate.
    for (int i = 2000; i < 9000; i += 250)
    {
        // The expected value is the same 100 Hz sine sampled at 48 kHz, so the output may carry no
        // delay beyond the 2e-3 tolerance.
        const double expected = std::sin (i * 2.0 * juce::MathConstants<double>::pi * 100.0 / 48000.0) * 0.5;
        ASSERT_NEAR (converted.getSample (0, i), expected, 2e-3) << i;
        ASSERT_NEAR (converted.getSample (1, i), 0.25, 2e-3) << i;
    }
}

TEST (OutputShaping, LoudKicksAreBroughtWithinFullScale)
{
    auto loud = filled (2, 8000, 0.5f);
    loud.setSample (1, 3000, 1.2f);
    // A single sample at 1.2 on one channel must bring the peak of both channels to at most 1.0.
    keepWithinFullScale (loud, 48000.0);
    float peak = 0.0f;
    for (int c = 0; c < 2; ++c)
        peak = std::max (peak, loud.getMagnitude (c, 0, 8000));
    EXPECT_LE (peak, 1.0f);
    EXPECT_LT (loud.getSample (1, 3000), 1.2f);

    auto quiet = filled (2, 8000, 0.5f);
    quiet.setSample (0, 10, 0.9f);
    // A peak of 0.9 is already within full scale, so the samples must stay exactly as they were.
    keepWithinFullScale (quiet, 48000.0);
    EXPECT_EQ (quiet.getSample (0, 10), 0.9f);
    EXPECT_EQ (quiet.getSample (1, 10), 0.5f);

    auto silent = filled (2, 8000, 0.0f);
    silent.clear();
    keepWithinFullScale (silent, 48000.0);
    // The silent buffer must still be flagged as cleared, so the stage must not write into it.
    EXPECT_TRUE (silent.hasBeenCleared());
}
TEST (OutputShaping, ConvertersDesignedAheadGiveTheKickOfConvertersDesignedInPlace)
{
    // Two differing channels, the second converted on the kept thread. A converter designed ahead
    // converts one kick, and only at the rates it was designed for: a second conversion, or one at
    // other rates, designs its own.
    auto kick = filled (2, 12000, 0.0f);
    for (int i = 0; i < 12000; ++i)
    {
        kick.setSample (0, i, 0.6f * (float) std::sin (i * 0.013) * (float) std::exp (-i / 3000.0));
        kick.setSample (1, i, 0.4f * (float) std::sin (i * 0.031 + 1.0));
    }
    SideThread keptThread;
    const SideThread::Use sideThread (keptThread);

    struct Case
    {
        double designedFrom, designedTo;
        int designedChannels;
        double from, to;
    };
    // The first three cases convert at the designed rates; the last two change the source or
    // target rate, so the designed converter must not be used.
    for (const auto& c :
         { Case { 48000.0, 44100.0, 2, 48000.0, 44100.0 }, Case { 96000.0, 48000.0, 1, 96000.0, 48000.0 },
           Case { 44100.0, 48000.0, 2, 44100.0, 48000.0 }, Case { 48000.0, 44100.0, 2, 96000.0, 44100.0 },
           Case { 44100.0, 48000.0, 2, 44100.0, 96000.0 } })
    {
        const auto inPlace = convertToHostRate (kick, c.from, c.to);
        HostRateConverters designed;
        designed.design (c.designedFrom, c.designedTo, c.designedChannels);
        // Two conversions per case: per the comment above, only the first may use the converter
        // designed ahead, and both must equal the in-place result.
        for (int conversion = 0; conversion < 2; ++conversion)
        {
            const auto converted = convertToHostRate (kick, c.from, c.to, &designed);
            ASSERT_EQ (converted.getNumSamples(), inPlace.getNumSamples());
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < inPlace.getNumSamples(); ++i)
                    ASSERT_EQ (converted.getSample (ch, i), inPlace.getSample (ch, i))
                        << c.from << " -> " << c.to << ", conversion " << conversion << ", channel " << ch
                        << ", sample " << i;
        }
        // Keeps the comparison from passing on a near-silent second channel.
        EXPECT_GT (inPlace.getMagnitude (1, 0, inPlace.getNumSamples()), 0.3f);
    }
}

} // namespace

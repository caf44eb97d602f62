/*
 * Tests the cutoff curve that the low-pass follows after the flux peak. builtInSensitivityCurve
 * places fixed breakpoints at sample offsets after that peak. buildCutoffCurve turns a sensitivity
 * envelope into one cutoff in Hz per sample, leaving the built-in curve untouched when sensitivity
 * is off or centred and pinning it to 20000 or 50 Hz at the envelope's ends.
 * lowpassAlongCutoffCurve is checked sample for sample against the Extractor's own multi-pass
 * filter.
 */
#include "extraction/CutoffCurve.h"
#include "extraction/Extractor.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
// One breakpoint at sample 0 on a 0 to 1 range, so `value` holds over the whole length.
BreakpointEnvelope constantEnvelope (long length, double value)
{
    BreakpointEnvelope envelope;
    envelope.setData (length, 0.0, 1.0, { { 0, value, 0.0 } });
    return envelope;
}

TEST (CutoffCurve, BuiltInBreakpointsKeepTheirTimingAtEveryRate)
{
    // Each list gives the breakpoint offsets from the flux peak at that rate; the check below adds
    // the peak position of 500.
    const std::vector<std::pair<double, std::vector<int64_t>>> cases {
        { 48000.0, { 7, 9, 32, 72, 152, 418, 593, 2176, 2780, 7279, 24391 } },
        { 44100.0, { 7, 9, 34, 78, 165, 454, 645, 2368, 3025, 7922, 26548 } },
        { 96000.0, { 3, 4, 16, 36, 76, 209, 296, 1088, 1390, 3639, 12195 } },
    };
    for (const auto& [rate, offsets] : cases)
    {
        const auto curve = builtInSensitivityCurve (100000, 500, rate);
        ASSERT_EQ (curve.segments.size(), offsets.size());
        for (size_t k = 0; k < offsets.size(); ++k)
            EXPECT_EQ (curve.segments[k].x, offsets[k] + 500) << rate << " breakpoint " << k;
    }
}

TEST (CutoffCurve, BuiltInCurveAt48kHz)
{
    // Flux peak at 1000 with the 48 kHz offsets: the top value holds through 1007 (offset 7), 1009
    // is the breakpoint at offset 9, 1072 the one at 72, 3176 the one at 2176, and from 25391
    // (offset 24391) on the curve rests at its 50 Hz floor.
    const auto curve = buildCutoffCurve (false, constantEnvelope (30000, 0.5), 1000, 48000.0);
    ASSERT_EQ (curve.size(), 30000u);
    for (int i : { 0, 500, 1007 })
        EXPECT_NEAR (curve[(size_t) i], 10056.18, 0.01) << i;
    EXPECT_NEAR (curve[1009], 4155.0, 1.0);
    EXPECT_NEAR (curve[1072], 1197.0, 1.0);
    EXPECT_NEAR (curve[3176], 303.0, 1.0);
    for (int i : { 25391, 29999 })
        EXPECT_DOUBLE_EQ (curve[(size_t) i], 50.0) << i;
    // Between breakpoints the curve falls monotonically.
    for (size_t i = 1008; i < 25391; ++i)
        ASSERT_LE (curve[i], curve[i - 1]) << i;
}

TEST (CutoffCurve, SensitivityBendsTowardItsEnds)
{
    const long length = 30000;
    const auto off = buildCutoffCurve (false, constantEnvelope (length, 0.5), 1000, 48000.0);
    const auto middle = buildCutoffCurve (true, constantEnvelope (length, 0.5), 1000, 48000.0);
    // Sensitivity 0.5 is the middle of the 0 to 1 range.
    EXPECT_EQ (off, middle) << "a centred sensitivity leaves the built-in curve";

    // Full sensitivity pins every sample to the top, 50 * 400 = 20000 Hz.
    for (double value : buildCutoffCurve (true, constantEnvelope (length, 1.0), 1000, 48000.0))
        ASSERT_NEAR (value, 20000.0, 1e-9);
    for (double value : buildCutoffCurve (true, constantEnvelope (length, 0.0), 1000, 48000.0))
        ASSERT_NEAR (value, 50.0, 1e-12);
}

TEST (CutoffCurve, UserValueIsRescaledAroundTheBuiltInValue)
{
    // At a breakpoint the built-in value d is known: a user value of 0.75 (u = 0.5) pulls it halfway
    // to the top, 0.25 (u = -0.5) halfway to the bottom.
    const auto builtIn = builtInSensitivityCurve (30000, 0, 48000.0);
    const double d = builtIn.buffer[72];
    const auto up = buildCutoffCurve (true, constantEnvelope (30000, 0.75), 0, 48000.0);
    const auto down = buildCutoffCurve (true, constantEnvelope (30000, 0.25), 0, 48000.0);
    // The cutoff is 50 * 400^x, so x = 0 gives 50 Hz and x = 1 gives 20000 Hz; `d` is the built-in
    // x at sample 72.
    EXPECT_NEAR (up[72], 50.0 * std::pow (400.0, d + 0.5 * (1.0 - d)), 1e-6);
    EXPECT_NEAR (down[72], 50.0 * std::pow (400.0, d - 0.5 * d), 1e-6);
}

TEST (CutoffCurve, EnvelopeRangeIsHonoured)
{
    BreakpointEnvelope envelope;
    // Value 0 on a -2 to 2 range is the same relative position as 0.5 on 0 to 1, so switching
    // sensitivity on must change nothing.
    envelope.setData (5000, -2.0, 2.0, { { 0, 0.0, 0.0 } }); // the middle of its range
    const auto off = buildCutoffCurve (false, envelope, 0, 44100.0);
    EXPECT_EQ (buildCutoffCurve (true, envelope, 0, 44100.0), off);
}

TEST (CutoffCurve, FluxPeakZeroStartsTheDescentAtTheRegionStart)
{
    // Offset 9 now lands on sample 9 and offset 24391 on sample 24391.
    const auto curve = buildCutoffCurve (false, constantEnvelope (30000, 0.5), 0, 48000.0);
    EXPECT_NEAR (curve[0], 10056.18, 0.01);
    EXPECT_NEAR (curve[9], 4155.0, 1.0);
    EXPECT_DOUBLE_EQ (curve[24391], 50.0);
}

TEST (CutoffCurve, LowpassOfIdenticalChannelsEqualsTheTwoChannelFilter)
{
    Extractor extractor;
    extractor.inputSampleRate = 48000.0;
    // A fixed seed keeps the noise, and so the exact comparison below, repeatable.
    std::mt19937 random (23);
    std::uniform_real_distribution<float> white (-1.5f, 1.5f); // past full scale: clipping and limiter run
    juce::AudioBuffer<float> region (2, 9000);
    for (int i = 0; i < 9000; ++i)
    {
        const float value = white (random);
        region.setSample (0, i, value);
        region.setSample (1, i, value);
    }
    auto curve = buildCutoffCurve (false, constantEnvelope (12000, 0.5), 300, 48000.0);

    juce::AudioBuffer<float> direct;
    extractor.applyLowPassEnvelopeFilteringMultiPass (region, direct, curve);
    const auto shared = lowpassAlongCutoffCurve (region, curve, 48000.0);
    ASSERT_EQ (shared.getNumChannels(), 2);
    ASSERT_EQ (shared.getNumSamples(), 9000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 9000; ++i)
            ASSERT_EQ (shared.getSample (c, i), direct.getSample (c, i)) << c << " " << i;
}

TEST (CutoffCurve, MismatchedLengthsAreRefused)
{
    // A default envelope has an empty buffer; the built-in curve is never shorter than one sample.
    EXPECT_THROW (buildCutoffCurve (true, BreakpointEnvelope {}, 0, 48000.0), std::invalid_argument);
    // With sensitivity off, an empty envelope is accepted: the test expects no throw.
    EXPECT_NO_THROW (buildCutoffCurve (false, BreakpointEnvelope {}, 0, 48000.0));
}
} // namespace

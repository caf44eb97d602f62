#include "extraction/dsp/CutoffCurve.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
BreakpointEnvelope constantEnvelope (long length, double value)
{
    BreakpointEnvelope envelope;
    envelope.setData (length, 0.0, 1.0, { { 0, value, 0.0 } });
    return envelope;
}

/** The cutoff curve as it was built before its timing was kept in seconds and its length freed from
    the envelope's: the reference that 44.1 kHz kicks must still match. */
std::vector<double> cutoffCurveAsItWas (bool enabled, const BreakpointEnvelope& sensitivity,
                                        int fluxPeakIndex, double sampleRate)
{
    const std::pair<int, double> points[] = {
        { 7, 0.8852459016393444 },
        { 9, 0.7377049180327868 },
        { 32, 0.715846994535519 },
        { 72, 0.5300546448087431 },
        { 152, 0.5191256830601093 },
        { 418, 0.48087431693989074 },
        { 593, 0.3278688524590165 },
        { 2176, 0.30054644808743164 },
        { 2780, 0.19125683060109294 },
        { 7279, 0.03825136612021864 },
        { 24391, 0.0 },
    };
    const double r = 48000.0 / sampleRate;
    std::vector<Segment> segments;
    for (const auto& [position, value] : points)
        segments.push_back ({ (int64_t) std::floor (position * r) + fluxPeakIndex, value, 0.0 });
    BreakpointEnvelope builtIn;
    builtIn.setData ((long) sensitivity.buffer.size(), 0.0, 1.0, segments);

    std::vector<double> curve = builtIn.buffer;
    const double range = sensitivity.maxY - sensitivity.minY;
    for (size_t i = 0; i < curve.size(); ++i)
    {
        const double d = juce::jlimit (0.0, 1.0, builtIn.buffer[i]);
        const double u
            = enabled && range > 0.0 ? (sensitivity.buffer[i] - sensitivity.minY) / range * 2.0 - 1.0 : 0.0;
        const double v = u < 0.0 ? d + u * d : d + u * (1.0 - d);
        curve[i] = std::pow (10.0, v * 2.6020599913279625 + 1.6989700043360187);
    }
    return curve;
}

/** The cutoff the filter uses at sample j: past the curve's end its last value holds. */
double cutoffAt (const std::vector<double>& curve, size_t j)
{
    return curve[std::min (j, curve.size() - 1)];
}

BreakpointEnvelope drawnSensitivity (long length)
{
    BreakpointEnvelope envelope;
    envelope.setData (length, 0.0, 1.0, { { 100, 0.7, 0.0 }, { 2000, 0.35, 0.0 }, { 9000, 0.55, 0.0 } });
    return envelope;
}

TEST (CutoffCurve, BuiltInBreakpointsKeepTheirTimingAtEveryRate)
{
    // The timing in seconds is the one 44.1 kHz has always had: the drawn positions times 48000 / 44100.
    const std::vector<std::pair<double, std::vector<int64_t>>> cases {
        { 44100.0, { 7, 9, 34, 78, 165, 454, 645, 2368, 3025, 7922, 26548 } },
        { 48000.0, { 8, 10, 37, 85, 180, 495, 702, 2577, 3293, 8623, 28895 } },
        { 96000.0, { 16, 21, 75, 170, 360, 990, 1405, 5155, 6586, 17246, 57791 } },
        { 192000.0, { 33, 42, 151, 341, 720, 1980, 2810, 10311, 13173, 34493, 115583 } },
    };
    const auto& at44k = cases.front().second;
    for (const auto& [rate, offsets] : cases)
    {
        const auto curve = builtInSensitivityCurve (200000, 500, rate);
        ASSERT_EQ (curve.segments.size(), offsets.size());
        for (size_t k = 0; k < offsets.size(); ++k)
        {
            EXPECT_EQ (curve.segments[k].x, offsets[k] + 500) << rate << " breakpoint " << k;
            EXPECT_NEAR ((double) offsets[k] / rate, (double) at44k[k] / 44100.0, 1.0 / 44100.0)
                << rate << " breakpoint " << k;
        }
    }
}

TEST (CutoffCurve, BuiltInCurveAt44100Hz)
{
    const auto curve = buildCutoffCurve (false, constantEnvelope (30000, 0.5), 1000, 44100.0);
    ASSERT_EQ (curve.size(), 30000u);
    for (int i : { 0, 500, 1007 })
        EXPECT_NEAR (curve[(size_t) i], 10056.18, 0.01) << i;
    EXPECT_NEAR (curve[1009], 4155.0, 1.0);
    EXPECT_NEAR (curve[1078], 1197.0, 1.0);
    EXPECT_NEAR (curve[3368], 303.0, 1.0);
    for (int i : { 27548, 29999 })
        EXPECT_DOUBLE_EQ (curve[(size_t) i], 50.0) << i;
    // Between breakpoints the curve falls monotonically.
    for (size_t i = 1008; i < 27548; ++i)
        ASSERT_LE (curve[i], curve[i - 1]) << i;
}

TEST (CutoffCurve, At44100HzTheCurveIsTheOneItAlwaysWas)
{
    // Envelopes as long as the whole drawing or longer, as a fresh plug-in's (one second) are for
    // flux peaks up to 0.39 s into the region: there the old curve was complete too.
    for (const long length : { 26548L + 1, 44100L, 66150L })
        for (const int fluxPeak : { 0, 1, 733, 17000 })
            for (const bool enabled : { false, true })
            {
                if (fluxPeak + 26548 + 1 > length)
                    continue;
                const auto sensitivity = drawnSensitivity (length);
                ASSERT_EQ (buildCutoffCurve (enabled, sensitivity, fluxPeak, 44100.0),
                           cutoffCurveAsItWas (enabled, sensitivity, fluxPeak, 44100.0))
                    << length << " " << fluxPeak << " " << enabled;
            }
}

TEST (CutoffCurve, TheEnvelopesLengthChangesNoCutoff)
{
    // A refit to the kick's length shortens the envelope, often to less than the built-in curve's
    // fall; what the filter sees at every sample of the longest region stays the same.
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const bool enabled : { false, true })
        {
            const auto full = buildCutoffCurve (enabled, drawnSensitivity ((long) rate), 700, rate);
            for (const long refitted : { 9001L, 19459L, (long) (0.9 * rate) })
            {
                const auto curve = buildCutoffCurve (enabled, drawnSensitivity (refitted), 700, rate);
                for (size_t j = 0; j < (size_t) (1.6 * rate); ++j)
                    ASSERT_EQ (cutoffAt (curve, j), cutoffAt (full, j))
                        << rate << " " << enabled << " " << refitted << " sample " << j;
            }
        }
}

TEST (CutoffCurve, ACurveCutWhereItsFilterStopsReadingKeepsEveryValueBefore)
{
    // Cut inside the fall, on the plateau after it, past the curve's end, and nothing asked for.
    for (const bool enabled : { false, true })
    {
        const auto full = buildCutoffCurve (enabled, drawnSensitivity (7200), 700, 48000.0);
        for (const size_t read : { (size_t) 7200, (size_t) 40000, full.size() + 10, (size_t) 0 })
        {
            const auto cut = buildCutoffCurve (enabled, drawnSensitivity (7200), 700, 48000.0, read);
            const size_t expected = std::min (full.size(), std::max<size_t> (1, read));
            ASSERT_EQ (cut.size(), expected) << read;
            EXPECT_TRUE (std::equal (cut.begin(), cut.end(), full.begin())) << enabled << " " << read;
        }
    }
}

TEST (CutoffCurve, SensitivityBendsTowardItsEnds)
{
    const long length = 30000;
    const auto off = buildCutoffCurve (false, constantEnvelope (length, 0.5), 1000, 48000.0);
    const auto middle = buildCutoffCurve (true, constantEnvelope (length, 0.5), 1000, 48000.0);
    EXPECT_EQ (off, middle) << "a centred sensitivity leaves the built-in curve";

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
    EXPECT_NEAR (up[72], 50.0 * std::pow (400.0, d + 0.5 * (1.0 - d)), 1e-6);
    EXPECT_NEAR (down[72], 50.0 * std::pow (400.0, d - 0.5 * d), 1e-6);
}

TEST (CutoffCurve, EnvelopeRangeIsHonoured)
{
    BreakpointEnvelope envelope;
    envelope.setData (5000, -2.0, 2.0, { { 0, 0.0, 0.0 } }); // the middle of its range
    const auto off = buildCutoffCurve (false, envelope, 0, 44100.0);
    EXPECT_EQ (buildCutoffCurve (true, envelope, 0, 44100.0), off);
}

TEST (CutoffCurve, FluxPeakZeroStartsTheDescentAtTheRegionStart)
{
    const auto curve = buildCutoffCurve (false, constantEnvelope (30000, 0.5), 0, 44100.0);
    EXPECT_NEAR (curve[0], 10056.18, 0.01);
    EXPECT_NEAR (curve[9], 4155.0, 1.0);
    EXPECT_DOUBLE_EQ (curve[26548], 50.0);
    EXPECT_GT (curve[26547], 50.0);
}

TEST (CutoffCurve, AnEnabledEnvelopeWithoutValuesIsRefused)
{
    // A default envelope has an empty buffer; the built-in curve is never shorter than its drawing.
    EXPECT_THROW (buildCutoffCurve (true, BreakpointEnvelope {}, 0, 48000.0), std::invalid_argument);
    const auto curve = buildCutoffCurve (false, BreakpointEnvelope {}, 0, 48000.0);
    EXPECT_EQ (curve.size(), 28895u + 1u);
}
} // namespace

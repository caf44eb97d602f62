#include "extraction/stages/PitchTracking.h"
#include "extraction/SyntheticKick.h"
#include "tests/common/Signals.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include <juce_dsp/juce_dsp.h>
#include <random>

namespace
{
using Signals::stepCurve;

TEST (PitchTracking, ExtraDecayCount)
{
    EXPECT_EQ (extraDecayCountFor (true), 4);
    EXPECT_EQ (extraDecayCountFor (false), 1);
}

TEST (PitchTracking, FivePointSmoothingOnlyWhenTheFirstTwoWidthsPassTheOnset)
{
    std::vector<int> widths { 40, 40, 10, 40, 40, 40, 40 };
    applyFivePointWidthSmoothing (widths, 50);
    EXPECT_EQ (widths, (std::vector<int> { 40, 40, 34, 34, 34, 40, 40 }));

    std::vector<int> untouched { 40, 40, 10, 40, 40, 40, 40 };
    applyFivePointWidthSmoothing (untouched, 80);
    EXPECT_EQ (untouched, (std::vector<int> { 40, 40, 10, 40, 40, 40, 40 }));

    std::vector<int> four { 40, 40, 10, 40 };
    applyFivePointWidthSmoothing (four, 0);
    EXPECT_EQ (four, (std::vector<int> { 40, 40, 10, 40 }));
}

TEST (PitchTracking, RaisedCosineStepSmoothing)
{
    auto curve = stepCurve ({ { 10, 100.0 }, { 10, 200.0 }, { 20, 300.0 } });
    applyRaisedCosineStepSmoothing (curve, { 10, 10, 20 }, 1);

    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (curve[(size_t) i], 100.0) << i;
    EXPECT_DOUBLE_EQ (curve[5], 100.0);
    EXPECT_DOUBLE_EQ (curve[14], 200.0);
    for (int i = 6; i < 14; ++i)
    {
        EXPECT_GT (curve[(size_t) i], curve[(size_t) i - 1]) << i;
        const float t = (float) (i - 5) / 9.0f;
        EXPECT_NEAR (curve[(size_t) i],
                     100.0 + 100.0 * (1.0 - std::cos (juce::MathConstants<double>::pi * t)) / 2.0, 1e-9);
    }
    for (int i = 15; i < 20; ++i)
        EXPECT_EQ (curve[(size_t) i], 200.0) << i;
    EXPECT_EQ (curve[19], 200.0);
    EXPECT_EQ (curve[20], 300.0) << "the boundary outside the range stays a step";
}

TEST (PitchTracking, RaisedCosineRampsOfARecurringLengthMatchRampsWorkedOutOneByOne)
{
    // Ramp lengths that come back after others, and one ramp cut short by a short half-cycle: each
    // ramp must get the weights of its own length.
    const std::vector<int> widths { 12, 12, 16, 12, 20, 16, 12, 3, 16, 20, 12 };
    std::vector<std::pair<int, double>> steps;
    for (size_t i = 0; i < widths.size(); ++i)
        steps.emplace_back (widths[i], 100.0 + 37.0 * (double) (i % 4) + (double) i);
    auto curve = stepCurve (steps);
    auto expected = curve;
    applyRaisedCosineStepSmoothing (curve, widths, (int) widths.size() - 1);

    long long pos = widths[0], prevHalf = widths[0] / 2;
    for (size_t i = 1; i < widths.size(); ++i)
    {
        const long long d = std::min (prevHalf, (long long) widths[i] / 2);
        const long long a = pos - d, span = 2 * d;
        prevHalf = widths[i] - d;
        pos += widths[i];
        const double from = expected[(size_t) a], to = expected[(size_t) (a + span - 1)];
        for (long long k = 0; span > 1 && k < span; ++k)
        {
            const float t = (float) k / (float) (span - 1);
            const double s = (1.0 - std::cos (juce::MathConstants<double>::pi * t)) / 2.0;
            expected[(size_t) (a + k)] = (1.0 - s) * from + s * to;
        }
    }
    for (size_t i = 0; i < curve.size(); ++i)
        ASSERT_EQ (curve[i], expected[i]) << i;
}

TEST (PitchTracking, RaisedCosineSpanOutsideTheCurveThrows)
{
    auto curve = stepCurve ({ { 10, 1.0 } });
    EXPECT_THROW (applyRaisedCosineStepSmoothing (curve, { 10, 10 }, 1), std::out_of_range);
}

/** The tracking band-pass as the framework's filter computes it, re-tuned before every sample:
    the reference for the version that tunes once per sample for both passes. */
juce::AudioBuffer<float> directBandpass (const juce::AudioBuffer<float>& input, const std::vector<double>& f,
                                         double sr)
{
    juce::dsp::StateVariableTPTFilter<float> filter;
    filter.prepare ({ sr, 1, (juce::uint32) input.getNumChannels() });
    filter.setType (juce::dsp::StateVariableTPTFilterType::bandpass);
    const auto cutoffAt = [&] (int i)
    { return (float) std::min (0.98 * sr / 2, f.at ((size_t) std::min (i, (int) f.size() - 1))); };
    juce::AudioBuffer<float> out (input.getNumChannels(), input.getNumSamples());
    for (int c = 0; c < input.getNumChannels(); ++c)
    {
        filter.reset();
        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            filter.setCutoffFrequency (cutoffAt (i));
            out.setSample (c, i, filter.processSample (c, input.getSample (c, i)));
        }
        filter.reset();
        for (int i = input.getNumSamples() - 1; i >= 0; --i)
        {
            filter.setCutoffFrequency (cutoffAt (i));
            out.setSample (c, i, filter.processSample (c, out.getSample (c, i)));
        }
    }
    out.applyGain (2.0f);
    return out;
}

TEST (PitchTracking, TrackingBandpassIsBitIdenticalToTheFrameworkFilter)
{
    for (double sr : { 44100.0, 48000.0, 96000.0 })
    {
        std::mt19937 random ((unsigned) sr);
        std::uniform_real_distribution<float> white (-1.0f, 1.0f);
        const int n = 6000;
        juce::AudioBuffer<float> input (2, n);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                input.setSample (c, i, white (random));
        // A falling curve that starts above the 98 % ceiling and ends before the signal does.
        std::vector<double> curve;
        for (int i = 0; i < n - 500; ++i)
            curve.push_back (sr / 2 * std::exp (-i / 300.0) + 40.0);

        const auto fast = bandpassAlongCurve (input, curve, sr);
        const auto direct = directBandpass (input, curve, sr);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (fast.getSample (c, i), direct.getSample (c, i)) << sr << " " << c << " " << i;
    }
}

// The tail's filters run before the onset is known (beside its detection) and the fade after: the
// tail of the one-step filtering to the bit, at a rate filtered in single and one in double
// precision, for onsets that put the fade inside the kick, at its last samples and past its end
// (where the kick stays unfiltered), and for a silent input.
TEST (PitchTracking, TailFilteredInTwoStepsIsTheTailFilteredInOne)
{
    for (double sr : { 48000.0, 96000.0 })
    {
        const int length = (int) (0.6 * sr);
        const int start = (int) (0.05 * sr);
        const int kickLength = length - 2 * start;
        const auto kick = SyntheticKick::kick ({}, sr, length, start + 100);
        juce::AudioBuffer<float> mono (1, length);
        mono.copyFrom (0, 0, kick.data(), length);
        juce::AudioBuffer<float> silent (1, length);
        silent.clear();
        const int tailOffset = start + (int) (0.09 * (int) sr);
        for (const auto* input : { &mono, &silent })
            for (int onset : { 0, 1234, kickLength - tailOffset - 2, kickLength - tailOffset - 1,
                               kickLength - tailOffset, kickLength })
            {
                const auto once = tailFilteredKick (*input, start, kickLength, onset, sr);
                const auto twice
                    = tailFilteredKick (filterKickTail (*input, start, kickLength, sr), *input, onset, sr);
                EXPECT_TRUE (Signals::identical (once, twice)) << sr << " Hz, onset " << onset;
            }
    }
}

TEST (PitchTracking, TheKickIsMeasuredAgainFromItsOnsetOnlyWhenThatChangesTheFirstWidths)
{
    // A falling kick after 20 ms of silence: judged from the region's first half-cycle (silence
    // and the kick's first half-cycle together), the kick's next half-cycles look like glitches.
    const double sr = 44100.0;
    SyntheticKick::Shape shape;
    shape.endHz = 50.0;
    shape.pitchTimeConstant = 0.03;
    const int length = (int) (0.4 * sr), kickAt = (int) (0.02 * sr);
    const auto kick = SyntheticKick::kick (shape, sr, length, kickAt);
    juce::AudioBuffer<float> mono (1, length);
    mono.copyFrom (0, 0, kick.data(), length);
    const std::vector<double> cutoff ((size_t) length, 400.0);

    const auto fromStart = trackPitch (mono, 0, length, kickAt, cutoff, true, sr);
    const auto fromOnset = trackPitch (mono, 0, length, kickAt, cutoff, true, sr,
                                       SignalFunctions::GlitchReference::firstAfterStart);
    ASSERT_TRUE (fromStart.enoughInformation && fromOnset.enoughInformation);
    ASSERT_NE (fromStart.peakWidths, fromOnset.peakWidths);

    const auto again = trackPitchFromOnset (fromStart, kickAt, sr);
    ASSERT_TRUE (again.has_value());
    EXPECT_EQ (again->peakWidths, fromOnset.peakWidths);
    EXPECT_EQ (again->glitchReference, SignalFunctions::GlitchReference::firstAfterStart);

    // Nothing to repeat: measured from the onset already, or an onset at the region's start,
    // where both judgements start from the same half-cycle.
    EXPECT_FALSE (trackPitchFromOnset (fromOnset, kickAt, sr).has_value());
    EXPECT_FALSE (trackPitchFromOnset (trackPitch (mono, 0, length, 0, cutoff, true, sr), 0, sr).has_value());

    // Measured from the onset on another thread while the tracking itself is measured, as the
    // pipeline does: the same as after it.
    const auto tail = tailFilteredKick (mono, 0, length, kickAt, sr);
    juce::AudioBuffer<float> lowpassed;
    SignalFunctions::applyLowPassEnvelopeFilteringMultiPass (tail, lowpassed, cutoff, sr);
    auto tracking = unmeasuredTracking (std::move (lowpassed), true, sr);
    std::optional<TrackedPitch> beside;
    std::thread side ([&] { beside = trackUnmeasuredFromOnset (tracking, kickAt, sr); });
    measureTracking (tracking, kickAt, sr);
    side.join();
    EXPECT_EQ (tracking.peakWidths, fromStart.peakWidths);
    ASSERT_TRUE (beside.has_value());
    EXPECT_EQ (beside->peakWidths, fromOnset.peakWidths);
    EXPECT_TRUE (Signals::identical (beside->bandpassTail, again->bandpassTail));
}
} // namespace

/*
 * Tests the envelope-following low-pass filters, their multi-pass and batched forms, and the tail
 * filter in SignalFunctions. The expected results are rebuilt from juce filters by directLowPass
 * and zeroPhase, then compared bit for bit with Signals::identical. FiltersAtRate wraps the free
 * functions and supplies a stored sample rate. The LowPass fixture sets that rate to 44.1 kHz
 * before each test, and one test changes it mid-run. The tail-filter tests call SignalFunctions
 * directly and rebuild the high-passed and low-passed signals they expect to see blended.
 */
#include "extraction/dsp/SignalFunctions.h"
#include "tests/common/Signals.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <thread>

#include <cmath>
#include <stdexcept>

namespace
{
// The rate the fixture starts at, and the rate used by every test that does not loop over rates.
constexpr double rate = 44100.0;

/** The curve-following low-pass in its plainest form: the juce filter re-tuned before every
    sample, forward then backward. The engine's version must match it bit for bit. */
void directLowPass (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output,
                    const std::vector<double>& curve, double sampleRate)
{
    const int numChannels = input.getNumChannels();
    const int numSamples = input.getNumSamples();
    juce::dsp::StateVariableTPTFilter<float> filter;
    // One filter holds a state for each channel, so processSample (c, ...) keeps channels apart,
    // and reset() clears them all at once.
    filter.prepare ({ sampleRate, 1, static_cast<juce::uint32> (numChannels) });
    filter.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
    // A resonance of 1/√2 gives a Butterworth response for each pass, and the forward and backward
    // passes square its magnitude.
    filter.setResonance (0.70710677f);
    // The cap is 98% of Nyquist: 21609 Hz at 44.1 kHz.
    const double ceiling = sampleRate * 0.5 * 0.98;
    // Each curve value is doubled into a cutoff: a value of 100 gives 200 Hz. The index is clamped
    // to the curve's last entry, so a short curve holds its last value. On an empty curve, size()
    // - 1 wraps, so at() throws std::out_of_range.
    const auto tune = [&] (int j)
    {
        filter.setCutoffFrequency (static_cast<float> (
            std::min (ceiling, 2.0 * curve.at (std::min (static_cast<size_t> (j), curve.size() - 1)))));
    };

    // Filtering into a separate buffer lets input and output be the same buffer, which the
    // multi-pass test relies on.
    juce::AudioBuffer<float> result (numChannels, numSamples);
    for (int c = 0; c < numChannels; ++c)
    {
        // Clears state left by the previous channel's backward pass.
        filter.reset();
        for (int j = 0; j < numSamples; ++j)
        {
            tune (j);
            result.setSample (c, j, filter.processSample (c, input.getSample (c, j)));
        }
        // The backward pass starts from rest too; together the two passes cancel the phase shift.
        filter.reset();
        // Walking j downward retunes with the same index, so each sample meets the same cutoff in
        // both directions.
        for (int j = numSamples - 1; j >= 0; --j)
        {
            tune (j);
            result.setSample (c, j, filter.processSample (c, result.getSample (c, j)));
        }
    }
    // makeCopyOf also reshapes output to match the input's channel and sample counts.
    output.makeCopyOf (result);
}

/** A zero-phase run of one juce biquad over a signal, as the tail filter uses them. */
std::vector<float> zeroPhase (const juce::IIRCoefficients& coefficients, std::vector<float> x)
{
    // The same biquad runs forward, then over the reversed signal after a reset, and the result is
    // reversed back into the original order.
    juce::IIRFilter filter;
    filter.setCoefficients (coefficients);
    filter.processSamples (x.data(), static_cast<int> (x.size()));
    std::reverse (x.begin(), x.end());
    filter.reset();
    filter.processSamples (x.data(), static_cast<int> (x.size()));
    std::reverse (x.begin(), x.end());
    return x;
}

// Copies the first channel into a vector so that EXPECT_EQ can compare it sample by sample.
std::vector<float> channel0 (const juce::AudioBuffer<float>& buffer)
{
    return { buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples() };
}

/** A cutoff curve shaped like the pipeline's: 50 * 400^v Hz over a ramp of v. */
std::vector<double> sweptCurve (size_t length)
{
    // The exponent falls from 0.8 toward 0.1, so the curve starts near 6 kHz and ends near 91 Hz,
    // giving cutoffs from about 12 kHz down to 182 Hz.
    std::vector<double> curve (length);
    for (size_t i = 0; i < length; ++i)
        curve[i]
            = 50.0 * std::pow (400.0, 0.8 - 0.7 * static_cast<double> (i) / static_cast<double> (length));
    return curve;
}

// The filters at one rate, in the forms the pipeline calls them in at its input's rate.
struct FiltersAtRate
{
    // Passed as the sample rate to every wrapped call, so changing it retunes both forms.
    double inputSampleRate = 44100.0;

    // Single-pass form: one forward and backward run.
    void applyLowPassEnvelopeFiltering (const juce::AudioBuffer<float>& input,
                                        juce::AudioBuffer<float>& output,
                                        const std::vector<double>& cutoffCurve) const
    {
        SignalFunctions::applyLowPassEnvelopeFiltering (input, output, cutoffCurve, inputSampleRate);
    }

    // Multi-pass form, checked against repeated clipped passes and the limiter below.
    void applyLowPassEnvelopeFilteringMultiPass (const juce::AudioBuffer<float>& input,
                                                 juce::AudioBuffer<float>& output,
                                                 const std::vector<double>& cutoffCurve) const
    {
        SignalFunctions::applyLowPassEnvelopeFilteringMultiPass (input, output, cutoffCurve, inputSampleRate);
    }
};

struct LowPass : public ::testing::Test
{
    // Tests that loop over rates overwrite this.
    LowPass() { extractor.inputSampleRate = rate; }
    FiltersAtRate extractor;
};
} // namespace

//==============================================================================
TEST_F (LowPass, MatchesTheJuceFilterRetunedEverySample)
{
    // Both rates must match the reference, since the ceiling and the filter coefficients depend on
    // the rate.
    for (const double sampleRate : { 44100.0, 96000.0 })
    {
        extractor.inputSampleRate = sampleRate;
        // Three channels of 6000 samples, against a curve of only 4500 values.
        auto input = Signals::noise (3, 6000, 1.0f); // channels in a pair and one alone
        // Shorter than the signal: the last value holds for the rest.
        auto curve = sweptCurve (4500);

        juce::AudioBuffer<float> expected, output;
        directLowPass (input, expected, curve, sampleRate);
        extractor.applyLowPassEnvelopeFiltering (input, output, curve);
        EXPECT_TRUE (Signals::identical (output, expected)) << sampleRate;

        // The same buffer as input and output.
        extractor.applyLowPassEnvelopeFiltering (input, input, curve);
        // After the in-place call, input holds the filtered result, which must match the reference
        // as well.
        EXPECT_TRUE (Signals::identical (input, expected)) << sampleRate;
    }
}

TEST_F (LowPass, PassesTheBodyAndStopsTheClickAtAFixedCurve)
{
    // Curve values are doubled, so 100 gives a 200 Hz cutoff.
    std::vector<double> curve (20000, 100.0); // a fixed 200 Hz cutoff
    struct Band
    {
        double frequency;
        float minGain, maxGain;
    };
    // Two passes of a 200 Hz Butterworth: -0.02 dB at 50 Hz, about -80 dB at 2 kHz.
    for (const auto band : { Band { 50.0, 0.99f, 1.001f }, Band { 2000.0, 0.0f, 0.001f } })
    {
        auto input = Signals::sine (band.frequency, rate, 20000);
        juce::AudioBuffer<float> output;
        extractor.applyLowPassEnvelopeFiltering (input, output, curve);
        // Measures the middle of the signal, away from the start-up transients at both ends.
        const float gain = Signals::peak (output, 0, 5000, 15000);
        EXPECT_GE (gain, band.minGain) << band.frequency;
        EXPECT_LE (gain, band.maxGain) << band.frequency;
    }
}

TEST_F (LowPass, KeepsZeroCrossingsInPlace)
{
    // A 60 Hz tone lies well below the 200 Hz cutoff, and zero phase should leave its crossings
    // where they were.
    auto input = Signals::sine (60.0, rate, 20000);
    std::vector<double> curve (20000, 100.0);
    juce::AudioBuffer<float> output;
    extractor.applyLowPassEnvelopeFiltering (input, output, curve);

    const auto before = Signals::signChanges (input, 0, 3000, 17000);
    const auto after = Signals::signChanges (output, 0, 3000, 17000);
    ASSERT_EQ (before.size(), after.size());
    // 14000 samples of 60 Hz at 44.1 kHz hold about 38 crossings, so more than 30 are expected.
    ASSERT_GT (before.size(), 30u);
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_NEAR (after[i], before[i], 1) << "crossing " << i;
}

TEST_F (LowPass, ShortCurveHoldsItsLastValue)
{
    auto input = Signals::noise (1, 3000, 0.5f, 7);
    // A one-value curve must behave exactly like a full curve of that value.
    std::vector<double> single { 300.0 };
    std::vector<double> full (3000, 300.0);
    juce::AudioBuffer<float> fromSingle, fromFull;
    extractor.applyLowPassEnvelopeFiltering (input, fromSingle, single);
    extractor.applyLowPassEnvelopeFiltering (input, fromFull, full);
    EXPECT_TRUE (Signals::identical (fromSingle, fromFull));
}

TEST_F (LowPass, CutoffIsCappedAt98PercentOfNyquist)
{
    auto input = Signals::noise (1, 4000, 1.0f, 3);
    juce::AudioBuffer<float> capped;
    {
        // What a cutoff of exactly 0.49 sr gives.
        juce::dsp::StateVariableTPTFilter<float> filter;
        filter.prepare ({ rate, 1, 1 });
        filter.setResonance (0.70710677f);
        // 0.49 × 44100 = 21609 Hz, the same as the engine's ceiling.
        filter.setCutoffFrequency (static_cast<float> (rate * 0.49));
        capped.makeCopyOf (input);
        for (int j = 0; j < 4000; ++j)
            capped.setSample (0, j, filter.processSample (0, capped.getSample (0, j)));
        filter.reset();
        for (int j = 3999; j >= 0; --j)
            capped.setSample (0, j, filter.processSample (0, capped.getSample (0, j)));
    }

    // Doubled, these are 22050 Hz, 35280 Hz and 2 GHz, all above 21609 Hz, so each must give the
    // capped output.
    for (const double value : { 0.25 * rate, 0.4 * rate, 1.0e9 })
    {
        std::vector<double> curve (4000, value);
        juce::AudioBuffer<float> output;
        extractor.applyLowPassEnvelopeFiltering (input, output, curve);
        EXPECT_TRUE (Signals::identical (output, capped)) << value;
    }

    // 0.2 × 44100 doubled is 17640 Hz, below the cap, so the output must differ.
    std::vector<double> below (4000, 0.2 * rate);
    juce::AudioBuffer<float> output;
    extractor.applyLowPassEnvelopeFiltering (input, output, below);
    EXPECT_FALSE (Signals::identical (output, capped));
}

TEST_F (LowPass, ShapesTheOutputLikeTheInput)
{
    auto input = Signals::noise (2, 500, 1.0f);
    // The output starts with the wrong shape to show that it is resized to the input's.
    juce::AudioBuffer<float> output (5, 13);
    std::vector<double> curve { 1000.0 };
    extractor.applyLowPassEnvelopeFiltering (input, output, curve);
    EXPECT_EQ (output.getNumChannels(), 2);
    EXPECT_EQ (output.getNumSamples(), 500);
}

TEST_F (LowPass, EmptyCurveFailsOnlyWhenThereIsSomethingToFilter)
{
    std::vector<double> empty;
    auto input = Signals::noise (1, 10, 1.0f);
    juce::AudioBuffer<float> output;
    EXPECT_THROW (extractor.applyLowPassEnvelopeFiltering (input, output, empty), std::out_of_range);
    EXPECT_THROW (extractor.applyLowPassEnvelopeFilteringMultiPass (input, output, empty), std::out_of_range);

    // With zero samples the curve is never read, so an empty curve passes, yet the output still
    // takes on two channels.
    juce::AudioBuffer<float> nothing (2, 0);
    EXPECT_NO_THROW (extractor.applyLowPassEnvelopeFiltering (nothing, output, empty));
    EXPECT_EQ (output.getNumChannels(), 2);
    EXPECT_EQ (output.getNumSamples(), 0);
}

//==============================================================================
TEST_F (LowPass, MultiPassIsFourClippedPassesThenTheLimiter)
{
    // An amplitude of 3 makes the clipping between passes matter.
    auto input = Signals::noise (2, 8000, 3.0f, 11);
    auto curve = sweptCurve (8000);

    juce::AudioBuffer<float> expected;
    directLowPass (input, expected, curve, rate);
    // The first pass is unclipped, and each of the three later passes is preceded by clipping to
    // [-1, 1], for four passes in all.
    for (int pass = 0; pass < 3; ++pass)
    {
        for (int c = 0; c < 2; ++c)
            for (int j = 0; j < 8000; ++j)
                expected.setSample (c, j, juce::jlimit (-1.0f, 1.0f, expected.getSample (c, j)));
        directLowPass (expected, expected, curve, rate);
    }
    // The limiter runs last, on each channel on its own.
    for (int c = 0; c < 2; ++c)
        SignalFunctions::applyLimiter (expected, c, rate);

    juce::AudioBuffer<float> output;
    extractor.applyLowPassEnvelopeFilteringMultiPass (input, output, curve);
    EXPECT_TRUE (Signals::identical (output, expected));
}

TEST_F (LowPass, BuffersFilteredTogetherEqualEachFilteredAlone)
{
    // Channels of different buffers share the SIMD lanes: more channels than one register holds, of
    // lengths shorter and longer than the curve and than each other, loud enough to clip.
    const std::vector<juce::AudioBuffer<float>> inputs { Signals::noise (2, 5000, 3.0f, 4),
                                                         Signals::noise (1, 3100, 3.0f, 5),
                                                         Signals::noise (3, 7000, 3.0f, 6),
                                                         Signals::noise (1, 1, 3.0f, 7) };
    // 4200 values: longer than the 3100- and 1-sample buffers, shorter than the 5000- and
    // 7000-sample ones.
    const auto curve = sweptCurve (4200);

    // alone comes from the single-buffer path, together from one call over pointers to every
    // buffer.
    std::vector<juce::AudioBuffer<float>> alone (inputs.size()), together (inputs.size());
    std::vector<const juce::AudioBuffer<float>*> in;
    std::vector<juce::AudioBuffer<float>*> out;
    for (size_t b = 0; b < inputs.size(); ++b)
    {
        extractor.applyLowPassEnvelopeFilteringMultiPass (inputs[b], alone[b], curve);
        in.push_back (&inputs[b]);
        out.push_back (&together[b]);
    }
    SignalFunctions::applyLowPassEnvelopeFilteringMultiPass (in, out, curve, rate);

    for (size_t b = 0; b < inputs.size(); ++b)
        EXPECT_TRUE (Signals::identical (together[b], alone[b])) << b;
    // Checks the third channel of the 3-channel buffer, so matching silence cannot pass the test.
    EXPECT_GT (Signals::peak (together[2], 2, 0, 7000), 0.1f); // something passed
}

TEST_F (LowPass, OutputsLeftToTheReturnedStepEqualEachFilteredAlone)
{
    // The outputs from `firstDeferred` on are finished by the returned step, here on another
    // thread; when they reach back into an earlier group of lanes they are finished at once.
    struct Case
    {
        std::vector<int> channels;
        // Index of the first output left to the returned step.
        size_t firstDeferred;
        // Whether the deferred outputs are already complete when the call returns.
        bool finishedAtOnce;
    };
    for (const auto& test : { Case { { 1, 2 }, 1, false }, Case { { 1, 2 }, 0, false },
                              Case { { 3, 2, 1 }, 1, true }, Case { { 2, 3, 1 }, 2, false } })
    {
        std::vector<juce::AudioBuffer<float>> inputs, alone (test.channels.size()),
            together (test.channels.size());
        for (size_t b = 0; b < test.channels.size(); ++b)
            inputs.push_back (Signals::noise (test.channels[b], 3000 + 1000 * (int) b, 3.0f, 20 + (int) b));
        const auto curve = sweptCurve (4200);
        std::vector<const juce::AudioBuffer<float>*> in;
        std::vector<juce::AudioBuffer<float>*> out;
        for (size_t b = 0; b < inputs.size(); ++b)
        {
            extractor.applyLowPassEnvelopeFilteringMultiPass (inputs[b], alone[b], curve);
            in.push_back (&inputs[b]);
            out.push_back (&together[b]);
        }

        // Kept alive in this scope until the returned step has run on the other thread.
        LowPassScratch scratch;
        auto finish = SignalFunctions::applyLowPassEnvelopeFilteringMultiPass (in, out, curve, rate, scratch,
                                                                               test.firstDeferred);
        // Before the step runs, only the outputs that must already be done are checked.
        for (size_t b = 0; b < inputs.size(); ++b)
            if (b < test.firstDeferred || test.finishedAtOnce)
                EXPECT_TRUE (Signals::identical (together[b], alone[b])) << b << " before the step";
        // The step runs on another thread and is joined before the check, so every output must now
        // match.
        std::thread elsewhere (finish);
        elsewhere.join();
        for (size_t b = 0; b < inputs.size(); ++b)
            EXPECT_TRUE (Signals::identical (together[b], alone[b])) << b;
    }
}

TEST_F (LowPass, MultiPassKeepsLoudInputWithinFullScale)
{
    // A 55 Hz tone at an amplitude of 3 on two channels: 55 Hz sits well inside the 240 Hz cutoff,
    // so the filter passes it and the limiter must tame it.
    auto input = Signals::sine (55.0, rate, 30000, 3.0f, 2);
    std::vector<double> curve (30000, 120.0);
    juce::AudioBuffer<float> output;
    extractor.applyLowPassEnvelopeFilteringMultiPass (input, output, curve);

    for (int c = 0; c < 2; ++c)
    {
        const float level = Signals::peak (output, c, 0, 30000);
        // The limiter's 10 ms smoothing can trail a late rise in the peak by a fraction of a
        // percent (here the filter's edge swell near the end); the clipping keeps it from more.
        EXPECT_LE (level, 1.002f) << c;
        EXPECT_GT (level, 0.8f) << c; // still the body, not silence
    }
}

//==============================================================================
TEST (TailFiltering, WithoutFadeIsTheZeroPhaseHighPass)
{
    auto input = Signals::noise (1, 5000, 1.0f, 5);
    // The tail filter's plain result is a zero-phase 15 Hz high-pass with Q 0.8.
    const auto highPassed
        = zeroPhase (juce::IIRCoefficients::makeHighPass (rate, 15.0, 0.8), channel0 (input));

    // A fade of zero or less must leave only the high-pass.
    for (const long fade : { 0L, -20L })
    {
        auto buffer = input;
        SignalFunctions::applyTailFiltering (&buffer, rate, 1000, fade);
        EXPECT_EQ (channel0 (buffer), highPassed) << fade;
    }

    // A tail on the last sample has no room for a window.
    auto buffer = input;
    SignalFunctions::applyTailFiltering (&buffer, rate, 4999, 100);
    EXPECT_EQ (channel0 (buffer), highPassed);
}

TEST (TailFiltering, BlendsTowardTheLowPassedSignalOverTheWindow)
{
    struct Window
    {
        // blended is how many samples the window really covers after any cut at the buffer's end.
        long tailStart, fadeLength, blended;
    };
    // The second window would run past the end and is cut to the last 10 samples.
    for (const auto window : { Window { 1000, 882, 882 }, Window { 4990, 100, 10 } })
    {
        auto input = Signals::noise (1, 5000, 1.0f, 9);
        const auto highPassed
            = zeroPhase (juce::IIRCoefficients::makeHighPass (rate, 15.0, 0.8), channel0 (input));
        // The low-passed target is an 80 Hz zero-phase low-pass run over the high-passed signal,
        // not over the raw input.
        const auto lowPassed = zeroPhase (juce::IIRCoefficients::makeLowPass (rate, 80.0, 0.8), highPassed);

        auto buffer = input;
        SignalFunctions::applyTailFiltering (&buffer, rate, window.tailStart, window.fadeLength);
        const auto result = channel0 (buffer);

        for (long i = 0; i < 5000; ++i)
        {
            const long k = i - window.tailStart;
            // Samples before the tail and past the window must equal the high-passed signal
            // exactly.
            if (k < 0 || k >= window.blended)
            {
                ASSERT_EQ (result[static_cast<size_t> (i)], highPassed[static_cast<size_t> (i)]) << i;
                continue;
            }
            // A raised cosine: w is 1 at k = 0 (all high-passed), 0.5 halfway through the window,
            // and nears 0 at its end.
            const double w = (std::cos (juce::MathConstants<double>::pi * k / window.blended) + 1.0) * 0.5;
            const double expected
                = highPassed[static_cast<size_t> (i)] * w + lowPassed[static_cast<size_t> (i)] * (1.0 - w);
            ASSERT_NEAR (result[static_cast<size_t> (i)], expected, 1e-6) << i;
        }
        // At the tail start w is 1, so that sample is exactly the high-passed value.
        EXPECT_EQ (result[static_cast<size_t> (window.tailStart)],
                   highPassed[static_cast<size_t> (window.tailStart)]);
    }
}

TEST (TailFiltering, LeavesAboutAFifthOfA10HzSine)
{
    auto buffer = Signals::sine (10.0, rate, 4 * 44100);
    // A tail start of 0 with no fade applies only the high-pass.
    SignalFunctions::applyTailFiltering (&buffer, rate, 0, 0);
    // Skips the first and last second to avoid the filters' edge effects.
    const float level = Signals::peak (buffer, 0, 44100, 3 * 44100);
    EXPECT_GT (level, 0.17f);
    EXPECT_LT (level, 0.23f);
}

TEST (TailFiltering, OutOfRangeStartsAndOtherChannels)
{
    auto input = Signals::noise (2, 300, 1.0f, 2);

    auto untouched = input;
    // Starts at or past the buffer's length (300 and 1000) change nothing.
    SignalFunctions::applyTailFiltering (&untouched, rate, 300, 20);
    SignalFunctions::applyTailFiltering (&untouched, rate, 1000, 20);
    EXPECT_TRUE (Signals::identical (untouched, input));

    auto filtered = input;
    // Only channel 0 is filtered; channel 1 must stay as it was.
    SignalFunctions::applyTailFiltering (&filtered, rate, 100, 20);
    EXPECT_TRUE (std::equal (filtered.getReadPointer (1), filtered.getReadPointer (1) + 300,
                             input.getReadPointer (1)));
    EXPECT_NE (channel0 (filtered), channel0 (input));

    auto negative = input;
    // A negative start throws before anything is written.
    EXPECT_THROW (SignalFunctions::applyTailFiltering (&negative, rate, -5, 20), std::out_of_range);
    EXPECT_TRUE (Signals::identical (negative, input));
    EXPECT_THROW (SignalFunctions::applyTailFiltering (nullptr, rate, 0, 20), std::invalid_argument);
}

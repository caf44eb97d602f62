#include "extraction/dsp/SignalFunctions.h"
#include "tests/common/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace
{
/** The gain the limiter should apply at every sample, given where the unsmoothed gain is `low`:
    a one-pole 10 ms smoother that starts at the first sample's target. */
std::vector<double> smoothedGain (int numSamples, double sampleRate, int lowStart, int lowEnd, double low)
{
    const double a = std::exp (-1.0 / (0.01 * sampleRate));
    std::vector<double> gain (static_cast<size_t> (numSamples));
    for (int t = 0; t < numSamples; ++t)
    {
        const double target = (t >= lowStart && t < lowEnd) ? low : 1.0;
        gain[static_cast<size_t> (t)]
            = t == 0 ? target : gain[static_cast<size_t> (t - 1)] * a + target * (1.0 - a);
    }
    return gain;
}
} // namespace

TEST (Limiter, LeavesSignalsAtOrBelowFullScaleUntouched)
{
    auto buffer = Signals::sine (100.0, 44100.0, 10000, 0.8f);
    buffer.setSample (0, 5000, 1.0f);
    const auto original = buffer;
    SignalFunctions::applyLimiter (buffer, 0, 44100.0);
    EXPECT_TRUE (Signals::identical (buffer, original));
}

TEST (Limiter, ConstantTwoBecomesExactlyOne)
{
    for (const double sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        juce::AudioBuffer<float> buffer (1, 7001);
        buffer.clear();
        juce::FloatVectorOperations::fill (buffer.getWritePointer (0), 2.0f, 7001);
        SignalFunctions::applyLimiter (buffer, 0, sampleRate);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            ASSERT_EQ (buffer.getSample (0, i), 1.0f) << "sample " << i << " at " << sampleRate;
    }
}

struct SpikeCase
{
    double sampleRate;
    int numSamples;
    int spikeIndex;
    int lowStart; // first hop position whose window reaches the spike
    int lowEnd; // first hop position after the spike
};

class LimiterSpike : public ::testing::TestWithParam<SpikeCase>
{
};

// A faint carrier everywhere makes the applied gain visible at every sample.
TEST_P (LimiterSpike, GainDropsAheadOfTheSpikeAndRecoversAfterTheNextHop)
{
    const auto& c = GetParam();
    constexpr float carrier = 0.001f;

    juce::AudioBuffer<float> buffer (1, c.numSamples);
    juce::FloatVectorOperations::fill (buffer.getWritePointer (0), carrier, c.numSamples);
    buffer.setSample (0, c.spikeIndex, 4.0f);

    SignalFunctions::applyLimiter (buffer, 0, c.sampleRate);

    const auto gain = smoothedGain (c.numSamples, c.sampleRate, c.lowStart, c.lowEnd, 0.25);
    for (int t = 0; t < c.numSamples; ++t)
    {
        const double x = t == c.spikeIndex ? 4.0 : static_cast<double> (carrier);
        ASSERT_EQ (buffer.getSample (0, t), static_cast<float> (x * gain[static_cast<size_t> (t)]))
            << "sample " << t;
    }
    EXPECT_LT (buffer.getSample (0, c.spikeIndex), 1.1f);
}

INSTANTIATE_TEST_SUITE_P (Table, LimiterSpike,
                          ::testing::Values (
                              // W 2048, H 512: windows from 3072 reach sample 5000; 5120 is past it.
                              SpikeCase { 44100.0, 12000, 5000, 3072, 5120 },
                              // Within the first window the gain is low from the start.
                              SpikeCase { 44100.0, 6000, 1000, 0, 1024 },
                              // A spike on the last sample is seen by the shortened final windows.
                              SpikeCase { 44100.0, 3000, 2999, 1024, 3000 },
                              // W 2229, H 557 at 48 kHz.
                              SpikeCase { 48000.0, 12000, 5000, 2785, 5013 }));

TEST (Limiter, WorksOnOneChannelAndMarksItNotClear)
{
    juce::AudioBuffer<float> buffer (2, 4096);
    buffer.clear();
    SignalFunctions::applyLimiter (buffer, 0, 44100.0);
    EXPECT_FALSE (buffer.hasBeenCleared());

    juce::FloatVectorOperations::fill (buffer.getWritePointer (0), 3.0f, 4096);
    juce::FloatVectorOperations::fill (buffer.getWritePointer (1), 3.0f, 4096);
    SignalFunctions::applyLimiter (buffer, 1, 44100.0);
    EXPECT_EQ (buffer.getMagnitude (0, 0, 4096), 3.0f);
    EXPECT_NEAR (buffer.getMagnitude (1, 0, 4096), 1.0f, 1e-6f);
}

TEST (Limiter, EmptyBufferIsLeftAlone)
{
    juce::AudioBuffer<float> buffer (1, 0);
    EXPECT_NO_THROW (SignalFunctions::applyLimiter (buffer, 0, 44100.0));
    EXPECT_EQ (buffer.getNumSamples(), 0);
}

TEST (Limiter, RejectsMissingChannelsAndRatesTooLowToAdvance)
{
    auto buffer = Signals::sine (1.0, 100.0, 64, 2.0f);
    EXPECT_THROW (SignalFunctions::applyLimiter (buffer, 1, 44100.0), std::out_of_range);
    EXPECT_THROW (SignalFunctions::applyLimiter (buffer, -1, 44100.0), std::out_of_range);
    EXPECT_THROW (SignalFunctions::applyLimiter (buffer, 0, 80.0), std::invalid_argument);
    EXPECT_THROW (SignalFunctions::applyLimiter (buffer, 0, 0.0), std::invalid_argument);
    EXPECT_NO_THROW (SignalFunctions::applyLimiter (buffer, 0, 100.0));
}

/*
 * Tests Resampler through convertInBlocks, which feeds zero-padded blocks until the truncated
 * output count has come out. The tests check where an impulse lands, the level of a 1 kHz sine,
 * attenuation above the target Nyquist, how many samples the resampler reports ready without
 * padding, and that oversized blocks and a zero rate are refused. Measured figures are printed to
 * standard output alongside the assertions.
 */
#include "extraction/io/Resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <numbers>
#include <vector>

namespace
{
// Declared to each Resampler as its block size; RefusesBlocksLongerThanDeclared shows that a
// longer block throws.
constexpr int blockLength = 1024;

// The extraction's host-rate loop: zero-padded blocks of 1024 go in until the expected count of
// output samples has come out, taken from the first one the resampler releases.
std::vector<double> convertInBlocks (const std::vector<double>& input, double sourceRate, double targetRate)
{
    // Truncated toward zero: one second at 44100 Hz, converted to 48000 Hz, gives 48000.
    const auto outLength = static_cast<long> (static_cast<double> (input.size()) * targetRate / sourceRate);
    std::vector<double> result (static_cast<size_t> (outLength));
    Resampler resampler (sourceRate, targetRate, blockLength);

    std::vector<double> block (blockLength);
    long inPos = 0;
    long outPos = 0;
    while (outPos < outLength)
    {
        for (long i = 0; i < blockLength; ++i)
            block[static_cast<size_t> (i)]
                = inPos + i < static_cast<long> (input.size()) ? input[static_cast<size_t> (inPos + i)] : 0.0;

        // process sets this to where it left its n output samples, which are copied out before the
        // next call.
        double* output = nullptr;
        const int n = resampler.process (block.data(), blockLength, output);
        // Copies stop at outLength, but outPos still advances by the whole n, which ends the loop.
        for (int j = 0; j < n && outPos + j < outLength; ++j)
            result[static_cast<size_t> (outPos + j)] = output[j];
        outPos += n;
        inPos += blockLength;
    }
    return result;
}

std::vector<double> sine (double frequency, double rate, size_t length)
{
    std::vector<double> values (length);
    for (size_t i = 0; i < length; ++i)
        values[i] = std::sin (2.0 * std::numbers::pi * frequency * static_cast<double> (i) / rate);
    return values;
}

// RMS over the middle of a signal, away from the ends where the filter meets the zero padding.
double middleRms (const std::vector<double>& values)
{
    // Trims a tenth from each end: for 48000 samples, indices 4800 to 43199.
    const size_t from = values.size() / 10;
    const size_t to = values.size() - from;
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += values[i] * values[i];
    return std::sqrt (sum / static_cast<double> (to - from));
}

// Amplitude ratio to decibels: 0.01 dB is a ratio of about 1.00115, and 100 dB of attenuation is
// 1e-5.
double decibels (double ratio)
{
    return 20.0 * std::log10 (ratio);
}
} // namespace

TEST (Resampler, ImpulseLandsAtTheSameTimeInTheOutput)
{
    struct Case
    {
        double sourceRate;
        double targetRate;
        long position;
    };
    const Case cases[] = {
        { 44100.0, 48000.0, 0 },     { 44100.0, 48000.0, 1 },    { 44100.0, 48000.0, 1000 },
        { 44100.0, 48000.0, 5000 },  { 44100.0, 48000.0, 9999 }, { 48000.0, 44100.0, 3000 },
        { 96000.0, 44100.0, 12345 }, { 22050.0, 48000.0, 777 },
    };

    double worstError = 0.0;
    for (const auto& c : cases)
    {
        // Length is 10000 times the truncated rate ratio: 44100 gives 20000, 48000 gives 20000,
        // 96000 gives 40000 and 22050 gives 10000, so every impulse position falls inside.
        std::vector<double> input (10000 * static_cast<size_t> (c.sourceRate / 22050.0), 0.0);
        input[static_cast<size_t> (c.position)] = 1.0;
        const auto output = convertInBlocks (input, c.sourceRate, c.targetRate);

        // The largest absolute value; on ties, the first one.
        const auto peak = std::max_element (output.begin(), output.end(),
                                            [] (double a, double b) { return std::abs (a) < std::abs (b); });
        const auto peakIndex = static_cast<double> (peak - output.begin());
        // A fractional output index: an impulse at 1000 going from 44.1 to 48 kHz is expected at
        // 1088.435, and the peak may sit on either neighbouring sample.
        const double expected = static_cast<double> (c.position) * c.targetRate / c.sourceRate;
        const double error = std::abs (peakIndex - expected);
        worstError = std::max (worstError, error);

        EXPECT_LE (error, 1.0) << c.sourceRate << " -> " << c.targetRate << ", impulse at " << c.position
                               << ": peak at " << peakIndex << ", expected " << expected;
        // A band-limited impulse between two output samples keeps at least half the narrower band's height.
        EXPECT_GT (*peak, 0.5 * std::min (1.0, c.targetRate / c.sourceRate)) << "the impulse lost its energy";
    }
    std::cout << "worst impulse position error: " << worstError << " samples\n";
}

TEST (Resampler, KeepsTheLevelOfAPassbandSine)
{
    struct Case
    {
        double sourceRate;
        double targetRate;
    };
    const Case cases[] = { { 44100.0, 48000.0 }, { 48000.0, 44100.0 }, { 96000.0, 44100.0 } };

    for (const auto& c : cases)
    {
        // One second of a 1 kHz sine at the source rate, far below every target's Nyquist.
        const auto input = sine (1000.0, c.sourceRate, static_cast<size_t> (c.sourceRate));
        const auto output = convertInBlocks (input, c.sourceRate, c.targetRate);
        const double levelError = decibels (middleRms (output) / middleRms (input));
        std::cout << c.sourceRate << " -> " << c.targetRate << ": 1 kHz level error " << levelError
                  << " dB\n";
        EXPECT_LT (std::abs (levelError), 0.01) << c.sourceRate << " -> " << c.targetRate;
    }
}

TEST (Resampler, AttenuatesContentAboveTheTargetNyquist)
{
    struct Case
    {
        double sourceRate;
        double targetRate;
        double frequency;
    };
    // 30000 and 23000 Hz lie above 22050, and 16000 Hz lies above 11025, so each must vanish.
    const Case cases[]
        = { { 96000.0, 44100.0, 30000.0 }, { 96000.0, 44100.0, 23000.0 }, { 48000.0, 22050.0, 16000.0 } };

    for (const auto& c : cases)
    {
        const auto input = sine (c.frequency, c.sourceRate, static_cast<size_t> (c.sourceRate));
        const auto output = convertInBlocks (input, c.sourceRate, c.targetRate);
        const double attenuation = -decibels (middleRms (output) / middleRms (input));
        std::cout << c.sourceRate << " -> " << c.targetRate << ": " << c.frequency << " Hz attenuated by "
                  << attenuation << " dB\n";
        EXPECT_GE (attenuation, 100.0) << c.frequency << " Hz, " << c.sourceRate << " -> " << c.targetRate;
    }
}

TEST (Resampler, BlockLoopDeliversTheExpectedCount)
{
    // 10000 samples at 44.1 kHz are 10884.35 samples at 48 kHz; the loop takes the truncated count.
    std::vector<double> kick (10000, 0.0);
    const auto output = convertInBlocks (kick, 44100.0, 48000.0);
    EXPECT_EQ (output.size(), 10884u);

    // Without the padded tail the resampler would release less than that: the count it reports is
    // what is ready, not what was fed in times the ratio.
    Resampler resampler (44100.0, 48000.0, blockLength);
    // Ten zero blocks are 10240 input samples, which would be 11145 at the ratio; fewer than that
    // must come out, but some must.
    std::vector<double> block (blockLength, 0.0);
    long released = 0;
    for (int i = 0; i < 10; ++i)
    {
        double* samples = nullptr;
        released += resampler.process (block.data(), blockLength, samples);
    }
    EXPECT_LT (released, static_cast<long> (10 * blockLength * 48000.0 / 44100.0));
    EXPECT_GT (released, 0);
}

TEST (Resampler, RefusesBlocksLongerThanDeclared)
{
    Resampler resampler (44100.0, 48000.0, 16);
    std::vector<double> block (17, 0.0);
    double* output = nullptr;
    EXPECT_THROW (resampler.process (block.data(), 17, output), std::invalid_argument);
    // A zero source rate is refused at construction, before any block is processed.
    EXPECT_THROW (Resampler (0.0, 48000.0, 16), std::invalid_argument);
}

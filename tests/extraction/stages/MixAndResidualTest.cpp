/*
 * Tests the kick-mixing stage against slow but plain references. Three sliding median filters
 * (over one vector, down the columns of a table and along its rows) must match a direct median
 * exactly, including ties, signed zeros and NaN. envelopeGain is checked at three points and for
 * its range. mixKick's crossfade of tone and lowpass along the mix envelope is checked, along with
 * separateResidual's split of a residual into noise and tonal parts. The multi-channel and
 * two-thread paths write into an ExtractionWorkspace used for two rounds, and must equal
 * single-channel, single-thread separation bit for bit.
 */
#include "extraction/stages/MixAndResidual.h"
#include "extraction/dsp/SignalFunctions.h"
#include "extraction/dsp/SlidingMedian.h"
#include "extraction/job/ExtractionWorkspace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace
{
// One breakpoint at sample 0 carries the value over the whole length; tests later read the filled
// envelope.buffer directly.
BreakpointEnvelope constantEnvelope (long length, double value)
{
    BreakpointEnvelope envelope;
    envelope.setData (length, 0.0, 1.0, { { 0, value, 0.0 } });
    return envelope;
}

// values must hold at least `channels` entries, since values[c] is read without a check.
juce::AudioBuffer<float> constantBuffer (int channels, int length, std::vector<float> values)
{
    juce::AudioBuffer<float> buffer (channels, length);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), values[(size_t) c], length);
    return buffer;
}

/** Two channels of white noise within ±0.3, the same for the same seed. */
juce::AudioBuffer<float> whiteNoise (unsigned seed, int length)
{
    // A fixed seed makes every run draw the same noise, so exact comparisons between two calls
    // stay meaningful.
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> white (-0.3f, 0.3f);
    juce::AudioBuffer<float> noise (2, length);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            noise.setSample (c, i, white (random));
    return noise;
}

// Only the mix envelope carries a chosen value. The noise and tonal envelopes sit at 0, which
// envelopeGain maps to gain 1, so a test that enables them adds both parts at full level. Their
// enabled flags are left as KickSettings sets them.
KickSettings plainMix (double mixValue, long length)
{
    KickSettings settings;
    settings.stereoOutputEnabled = true;
    settings.mixEnvelopeEnabled = true;
    settings.mixEnvelope = constantEnvelope (length, mixValue);
    settings.noiseEnvelope = constantEnvelope (length, 0.0);
    settings.tonalEnvelope = constantEnvelope (length, 0.0);
    return settings;
}

TEST (MixAndResidual, SlidingMedianEqualsTheDirectMedian)
{
    std::mt19937 random (21);
    std::uniform_int_distribution<int> coarse (-3, 12); // many ties, zeros and negative values
    std::uniform_real_distribution<float> fine (0.0f, 100.0f);
    for (int trial = 0; trial < 200; ++trial)
    {
        // Lengths run from 2 to 601, so some windows below are wider than the whole input.
        const int n = 2 + (int) (random() % 600);
        std::vector<float> input ((size_t) n);
        for (auto& v : input)
            v = trial % 2 == 0 ? (float) coarse (random) : fine (random);
        // Windows cover 1, even widths, widths near the input length, and n + 5, wider than the
        // input.
        for (int window : { 1, 2, 3, 4, 17, 46, 51, 101, n - 1, n, n + 5 })
        {
            std::vector<float> direct, sliding;
            SignalFunctions::medianFilter (input, direct, window);
            slidingMedianFilter (input, sliding, window);
            // ASSERT_EQ on vectors demands every value equal, not just close.
            ASSERT_EQ (direct, sliding) << "n " << n << " window " << window;
        }
    }

    std::vector<float> out;
    // A one-sample input with a window of 3, and any zero window, throw length_error, while an
    // empty input simply yields an empty output.
    EXPECT_THROW (slidingMedianFilter ({ 1.0f }, out, 3), std::length_error);
    EXPECT_THROW (slidingMedianFilter ({ 1.0f, 2.0f }, out, 0), std::length_error);
    slidingMedianFilter ({}, out, 3);
    EXPECT_TRUE (out.empty());
    // Window 3 removes the lone spike: at index 1 the neighbourhood 0, 9, 0 has median 0, and at
    // index 4 the neighbourhood 0, 5, 5 gives 5.
    slidingMedianFilter ({ 0.0f, 9.0f, 0.0f, 0.0f, 5.0f, 5.0f, 5.0f }, out, 3);
    EXPECT_EQ (out, (std::vector<float> { 0.0f, 0.0f, 0.0f, 0.0f, 5.0f, 5.0f, 5.0f }));
}

// The tonal median runs down the frames of many bins at once: every column of a table against the
// direct median of that column alone, with column counts that leave some outside the SIMD groups,
// padded rows, windows wider than the column, ties, negative values and zeros of both signs, and a
// table with NaN in it (whose order is no order: there each column is held to the one-column filter).
TEST (MixAndResidual, MediansDownColumnsEqualTheDirectMedianOfEachColumn)
{
    std::mt19937 random (22);
    std::uniform_int_distribution<int> coarse (-3, 12);
    std::uniform_real_distribution<float> fine (0.0f, 100.0f);
    for (int trial = 0; trial < 60; ++trial)
    {
        const int rows = 2 + (int) (random() % 160);
        const int columns = 1 + (int) (random() % 40);
        // The stride exceeds the column count by 0 to 2, so some rows carry padding cells. These
        // keep the fill value 7 and must never reach a median.
        const int stride = columns + (int) (random() % 3);
        std::vector<float> table ((size_t) (rows * stride), 7.0f);
        for (int f = 0; f < rows; ++f)
            for (int c = 0; c < columns; ++c)
            {
                float& v = table[(size_t) (f * stride + c)];
                v = trial % 2 == 0 ? (float) coarse (random) : fine (random);
                // Half the zeros become -0.0. Because == treats -0 and +0 as equal, the check
                // below tests which value is chosen, not its sign bit.
                if (v == 0.0f && random() % 2 == 0)
                    v = -0.0f;
            }
        // Every tenth trial plants one NaN mid-table; for those trials the reference becomes the
        // one-column sliding filter.
        if (trial % 10 == 9)
            table[(size_t) ((rows / 2) * stride + columns / 2)] = std::numeric_limits<float>::quiet_NaN();

        for (int window : { 1, 2, 3, 17, 22, 51, rows - 1, rows, rows + 5 })
        {
            // Prefilled with -99 so that any output cell the filter fails to write shows up as a
            // mismatch.
            std::vector<float> medians ((size_t) (rows * columns), -99.0f);
            // Arguments are input table, rows, columns, input stride, output, output stride and
            // window; the output here is packed with stride equal to columns.
            slidingMedianDownColumns (table.data(), rows, columns, stride, medians.data(), columns, window);
            for (int c = 0; c < columns; ++c)
            {
                std::vector<float> column, direct;
                for (int f = 0; f < rows; ++f)
                    column.push_back (table[(size_t) (f * stride + c)]);
                if (trial % 10 == 9)
                    slidingMedianFilter (column, direct, window);
                else
                    SignalFunctions::medianFilter (column, direct, window);
                for (int f = 0; f < rows; ++f)
                {
                    const float down = medians[(size_t) (f * columns + c)];
                    // NaN never equals itself, so a cell passes when both sides are NaN.
                    ASSERT_TRUE (down == direct[(size_t) f]
                                 || (std::isnan (down) && std::isnan (direct[(size_t) f])))
                        << "rows " << rows << " columns " << columns << " window " << window << " column "
                        << c << " row " << f;
                }
            }
        }
    }

    std::vector<float> out (4);
    // One row with window 3 throws, and so does window 0. The buffer serves as both input and
    // output there, since neither call should write.
    EXPECT_THROW (slidingMedianDownColumns (out.data(), 1, 4, 4, out.data(), 4, 3), std::length_error);
    std::vector<float> two (8, 1.0f);
    EXPECT_THROW (slidingMedianDownColumns (two.data(), 2, 4, 4, out.data(), 4, 0), std::length_error);
}

// The noise median runs across the bins of blocks of frames: every row of a table against the direct
// median of that row alone, with row counts that leave a block part-filled, rows wider and narrower
// than the window, ties, zeros of both signs, and rows with NaN (held to the one-row filter).
TEST (MixAndResidual, MediansAlongRowsEqualTheDirectMedianOfEachRow)
{
    std::mt19937 random (23);
    std::uniform_int_distribution<int> coarse (-3, 12);
    std::uniform_real_distribution<float> fine (0.0f, 100.0f);
    // The scratch vector is shared by every call across trials, so stale contents from a wider
    // table must not change later results.
    std::vector<float> scratch;
    for (int trial = 0; trial < 60; ++trial)
    {
        // Up to 20 rows, so some blocks of frames are left part-filled; rows hold 2 to 601
        // columns.
        const int rows = 1 + (int) (random() % 20);
        const int columns = 2 + (int) (random() % 600);
        const int stride = columns + (int) (random() % 3);
        std::vector<float> table ((size_t) (rows * stride), 7.0f);
        for (int r = 0; r < rows; ++r)
            for (int k = 0; k < columns; ++k)
            {
                float& v = table[(size_t) (r * stride + k)];
                v = trial % 2 == 0 ? (float) coarse (random) : fine (random);
                if (v == 0.0f && random() % 2 == 0)
                    v = -0.0f;
            }
        const bool withNaN = trial % 10 == 9;
        if (withNaN)
            table[(size_t) ((rows / 2) * stride + columns / 2)] = std::numeric_limits<float>::quiet_NaN();

        // Windows include widths wider than the row, as in the column test.
        for (int window : { 1, 2, 3, 51, columns - 1, columns, columns + 5 })
        {
            std::vector<float> medians ((size_t) (rows * columns), -99.0f);
            slidingMedianAlongRows (table.data(), rows, columns, stride, medians.data(), columns, window,
                                    scratch);
            for (int r = 0; r < rows; ++r)
            {
                const std::vector<float> row (table.begin() + r * stride,
                                              table.begin() + r * stride + columns);
                std::vector<float> direct;
                if (withNaN)
                    slidingMedianFilter (row, direct, window);
                else
                    SignalFunctions::medianFilter (row, direct, window);
                for (int k = 0; k < columns; ++k)
                {
                    const float along = medians[(size_t) (r * columns + k)];
                    ASSERT_TRUE (along == direct[(size_t) k]
                                 || (std::isnan (along) && std::isnan (direct[(size_t) k])))
                        << "rows " << rows << " columns " << columns << " window " << window << " row " << r
                        << " column " << k;
                }
            }
        }
    }

    std::vector<float> one (4, 1.0f), out (4);
    // A one-column row with window 3 throws, and so does window 0, matching the one-vector
    // filter's refusals.
    EXPECT_THROW (slidingMedianAlongRows (one.data(), 4, 1, 1, out.data(), 1, 3, scratch), std::length_error);
    EXPECT_THROW (slidingMedianAlongRows (one.data(), 2, 2, 2, out.data(), 2, 0, scratch), std::length_error);
}

TEST (MixAndResidual, EnvelopeGain)
{
    // Value 0 gives full gain, 1 gives silence and 0.5 gives about 0.2596. Values just outside 0
    // .. 1 throw out_of_range.
    EXPECT_DOUBLE_EQ (envelopeGain (0.0), 1.0);
    EXPECT_NEAR (envelopeGain (0.5), 0.2596, 1e-4);
    EXPECT_NEAR (envelopeGain (1.0), 0.0, 1e-15);
    EXPECT_THROW (envelopeGain (-0.01), std::out_of_range);
    EXPECT_THROW (envelopeGain (1.01), std::out_of_range);
}

TEST (MixAndResidual, ToneAndLowpassCrossfadeAlongTheMixEnvelope)
{
    // The tone is mono and 1000 samples long, while the lowpass and region are stereo and stop at
    // 600, so the output's length and channel count are both under test.
    const auto tone = constantBuffer (1, 1000, { 0.8f });
    const auto lowpass = constantBuffer (2, 600, { 0.4f, -0.4f });
    const auto region = constantBuffer (2, 600, { 0.0f, 0.0f });

    // With mix 0.25 the tone is weighted 0.75 and the lowpass 0.25. Channel 0 gives 0.8 * 0.75 +
    // 0.4 * 0.25 = 0.7, channel 1 gives 0.6 - 0.1 = 0.5, and past sample 600 only 0.6 remains.
    const auto mixed = mixKick (tone, lowpass, region, plainMix (0.25, 44100), 48000.0);
    ASSERT_EQ (mixed.getNumChannels(), 2);
    ASSERT_EQ (mixed.getNumSamples(), 1000) << "as long as the tone; the envelope was fitted to it";
    EXPECT_FLOAT_EQ (mixed.getSample (0, 10), 0.7f);
    EXPECT_FLOAT_EQ (mixed.getSample (1, 10), 0.8f * 0.75f - 0.4f * 0.25f);
    EXPECT_FLOAT_EQ (mixed.getSample (0, 800), 0.6f) << "past the region only the tone remains";
}

TEST (MixAndResidual, MixSwitchedOffGivesTheLowpassRegion)
{
    const auto tone = constantBuffer (1, 1000, { 0.8f });
    const auto lowpass = constantBuffer (2, 600, { 0.4f, -0.2f });
    const auto region = constantBuffer (2, 600, { 0.0f, 0.0f });

    auto settings = plainMix (0.25, 44100);
    settings.mixEnvelopeEnabled = false;
    // With the mix envelope off, the output is the lowpass region at its own 600-sample length,
    // with the tone ignored.
    const auto stereo = mixKick (tone, lowpass, region, settings, 48000.0);
    ASSERT_EQ (stereo.getNumSamples(), 600);
    EXPECT_EQ (stereo.getSample (0, 5), 0.4f);
    EXPECT_EQ (stereo.getSample (1, 5), -0.2f);

    settings.stereoOutputEnabled = false;
    // Mono output averages the two lowpass channels: (0.4 - 0.2) / 2 = 0.1 on both.
    const auto mono = mixKick (tone, lowpass, region, settings, 48000.0);
    EXPECT_FLOAT_EQ (mono.getSample (0, 5), 0.1f);
    EXPECT_FLOAT_EQ (mono.getSample (1, 5), 0.1f);
}

TEST (MixAndResidual, MonoOutputHasEqualChannelsEvenWithTheResidualAdded)
{
    std::mt19937 random (3);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    const int length = 9600;
    juce::AudioBuffer<float> region (2, length);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            region.setSample (c, i, noise (random));
    const auto tone = constantBuffer (1, length, { 0.1f });

    auto settings = plainMix (0.5, length);
    settings.stereoOutputEnabled = false;
    settings.noiseEnvelopeEnabled = true;
    settings.tonalEnvelopeEnabled = true;
    // The same noisy buffer serves as lowpass and region. Channels must stay identical to the bit
    // even after both residual parts are added.
    const auto mixed = mixKick (tone, region, region, settings, 48000.0);
    for (int i = 0; i < length; ++i)
        ASSERT_EQ (mixed.getSample (0, i), mixed.getSample (1, i)) << i;
}

TEST (MixAndResidual, ResidualsOfOneFrameOrLessStaySilent)
{
    // Lengths of one frame and one sample short of it: both must give all-zero noise and tonal
    // parts.
    for (int length : { 1023, 1024 })
    {
        juce::AudioBuffer<float> residual (2, length);
        for (int i = 0; i < length; ++i)
            residual.setSample (0, i, (float) std::sin (i * 0.3));
        const auto parts = separateResidual (residual, constantEnvelope (length, 0.0),
                                             constantEnvelope (length, 0.0), 48000.0);
        EXPECT_EQ (parts.noise.getMagnitude (0, 0, length), 0.0f) << length;
        EXPECT_EQ (parts.tonal.getMagnitude (0, 0, length), 0.0f) << length;
    }
}

TEST (MixAndResidual, SteadyTonesGoToTheTonalPartAndClicksToTheNoisePart)
{
    // With thresholds 0 a bin's share of its part is X / (X + median). A steady sine equals its median
    // over time, so half of it reaches the tonal part, which the half-overlapping unit-mean windows
    // then double: the tonal part comes out at the sine's level, and its peak stands far above the
    // median across frequency, so it leaves almost nothing in the noise part. Isolated clicks are
    // flat across frequency and stand far above their median over time: the reverse.
    const double sr = 48000.0;
    const int length = 24000;
    juce::AudioBuffer<float> sine (2, length);
    juce::AudioBuffer<float> clicks (2, length);
    clicks.clear();
    for (int i = 0; i < length; ++i)
        for (int c = 0; c < 2; ++c)
            sine.setSample (
                c, i, 0.3f * (float) std::sin (i * 2.0 * juce::MathConstants<double>::pi * 1000.0 / sr));
    // Five single-sample clicks, at 2000, 6800, 11600, 16400 and 21200, so 0.1 s apart at 48 kHz.
    for (int i = 2000; i < length - 2000; i += 4800)
        for (int c = 0; c < 2; ++c)
            clicks.setSample (c, i, 0.9f);

    const auto zero = constantEnvelope (length, 0.0);
    // The RMS skips 2000 samples at each end, so edge effects of the framing do not enter the
    // comparison.
    const auto rms
        = [&] (const juce::AudioBuffer<float>& b) { return b.getRMSLevel (0, 2000, length - 4000); };

    const auto sineParts = separateResidual (sine, zero, zero, sr);
    // Within 10% of the sine's own level, as the halving and doubling described above predicts.
    EXPECT_NEAR (rms (sineParts.tonal) / rms (sine), 1.0, 0.1);
    EXPECT_LT (rms (sineParts.noise), 0.1f * rms (sineParts.tonal));

    const auto clickParts = separateResidual (clicks, zero, zero, sr);
    EXPECT_GT (rms (clickParts.noise), 3.0f * rms (clickParts.tonal));
    EXPECT_GT (rms (clickParts.noise) / rms (clicks), 0.5);
}

TEST (MixAndResidual, PartsAreIndependentSoAnUnwantedOneIsSkipped)
{
    std::mt19937 random (17);
    std::uniform_real_distribution<float> white (-0.3f, 0.3f);
    const int length = 9000;
    juce::AudioBuffer<float> residual (2, length);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            residual.setSample (c, i, white (random) + 0.2f * (float) std::sin (i * 0.05));
    BreakpointEnvelope noise, tonal;
    // Two-breakpoint envelopes, so the gains the separation sees change along the residual.
    noise.setData (length, 0.0, 1.0, { { 0, 0.1, 0.0 }, { 5000, 0.6, 0.0 } });
    tonal.setData (length, 0.0, 1.0, { { 0, 0.7, 0.0 }, { 6000, 0.2, 0.0 } });

    // The last two arguments request the noise and tonal parts. A part that is not requested must
    // come out silent, while the requested one matches the both-parts result exactly.
    const auto both = separateResidual (residual, noise, tonal, 44100.0, true, true);
    const auto noiseOnly = separateResidual (residual, noise, tonal, 44100.0, true, false);
    const auto tonalOnly = separateResidual (residual, noise, tonal, 44100.0, false, true);
    for (int c = 0; c < 2; ++c)
    {
        for (int i = 0; i < length; ++i)
        {
            ASSERT_EQ (noiseOnly.noise.getSample (c, i), both.noise.getSample (c, i));
            ASSERT_EQ (tonalOnly.tonal.getSample (c, i), both.tonal.getSample (c, i));
        }
        EXPECT_EQ (noiseOnly.tonal.getMagnitude (c, 0, length), 0.0f);
        EXPECT_EQ (tonalOnly.noise.getMagnitude (c, 0, length), 0.0f);
        EXPECT_GT (both.noise.getMagnitude (c, 0, length), 0.0f);
        EXPECT_GT (both.tonal.getMagnitude (c, 0, length), 0.0f);
    }
}

TEST (MixAndResidual, IdenticalChannelsGiveIdenticalParts)
{
    std::mt19937 random (19);
    std::uniform_real_distribution<float> white (-0.3f, 0.3f);
    const int length = 7000;
    juce::AudioBuffer<float> stereo (2, length);
    juce::AudioBuffer<float> single (1, length);
    for (int i = 0; i < length; ++i)
    {
        const float value = white (random) + 0.3f * (float) std::sin (i * 0.02);
        stereo.setSample (0, i, value);
        stereo.setSample (1, i, value);
        single.setSample (0, i, value);
    }
    const auto envelope = constantEnvelope (length, 0.3);
    // A stereo pair of identical channels must give, on each output channel, exactly what the
    // single channel gives alone.
    const auto fromStereo = separateResidual (stereo, envelope, envelope, 48000.0);
    const auto fromSingle = separateResidual (single, envelope, envelope, 48000.0);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
        {
            ASSERT_EQ (fromStereo.noise.getSample (c, i), fromSingle.noise.getSample (0, i));
            ASSERT_EQ (fromStereo.tonal.getSample (c, i), fromSingle.tonal.getSample (0, i));
        }
    // Guards against a trivial pass where both sides are silent.
    EXPECT_GT (fromSingle.tonal.getMagnitude (0, 0, length), 0.0f);
}

TEST (MixAndResidual, EachChannelOfADifferingPairEqualsThatChannelAlone)
{
    // Channels that differ are separated on two threads at once (residuals of half a second or
    // more), a third channel after them; each must come out as it does when separated by itself,
    // with the workspace used again between.
    const int length = 30000;
    const auto pair = whiteNoise (23, length);
    juce::AudioBuffer<float> three (3, length);
    // Channels 0 and 2 come from the first noise channel and channel 1 from the second; halving
    // channel 2 keeps it different from channel 0.
    for (int c = 0; c < 3; ++c)
        three.copyFrom (c, 0, pair, c % 2, 0, length);
    three.applyGain (2, 0, length, 0.5f);
    const auto noise = constantEnvelope (length, 0.2);
    const auto tonal = constantEnvelope (length, 0.6);

    ExtractionWorkspace workspace;
    for (int round = 0; round < 2; ++round)
    {
        // The return value is dropped: the parts are read from workspace.noise and
        // workspace.tonal, which round two overwrites in the reused workspace.
        separateResidual (three, noise, tonal, 48000.0, true, true, workspace);
        for (int c = 0; c < 3; ++c)
        {
            juce::AudioBuffer<float> alone (1, length);
            alone.copyFrom (0, 0, three, c, 0, length);
            const auto parts = separateResidual (alone, noise, tonal, 48000.0);
            for (int i = 0; i < length; ++i)
            {
                ASSERT_EQ (workspace.noise.getSample (c, i), parts.noise.getSample (0, i)) << c << " " << i;
                ASSERT_EQ (workspace.tonal.getSample (c, i), parts.tonal.getSample (0, i)) << c << " " << i;
            }
            // Each channel must have produced some noise, so the exact match is not between
            // silences.
            EXPECT_GT (parts.noise.getMagnitude (0, 0, length), 0.01f) << c;
        }
    }
}

TEST (MixAndResidual, OneChannelSeparatedOnTwoThreadsEqualsItsSeparationOnOne)
{
    // Identical channels of half a second or more leave one channel to separate, whose parts are
    // then made on two threads at once; each must be what the separation alone (one thread) makes
    // of the same residual, with the workspace used again between.
    const int length = 30000;
    juce::AudioBuffer<float> region (2, length);
    const auto noisy = whiteNoise (5, length);
    for (int c = 0; c < 2; ++c)
        region.copyFrom (c, 0, noisy, 0, 0, length);
    for (int i = 0; i < length; ++i)
        region.addSample (0, i, 0.2f * std::sin (0.05f * (float) i));
    // Channel 0 gets the sine added first and is then copied, so the two channels end up
    // identical.
    region.copyFrom (1, 0, region, 0, 0, length);
    const auto tone = constantBuffer (1, length, { 0.1f });

    auto plain = plainMix (0.5, length);
    plain.noiseEnvelopeEnabled = plain.tonalEnvelopeEnabled = false;
    // With both parts off, mixKick gives the crossfade alone, so region minus crossfade is the
    // residual it separates internally.
    const auto crossfaded = mixKick (tone, region, region, plain, 48000.0);
    juce::AudioBuffer<float> residual (1, length);
    juce::FloatVectorOperations::subtract (residual.getWritePointer (0), region.getReadPointer (0),
                                           crossfaded.getReadPointer (0), length);
    auto settings = plainMix (0.5, length);
    settings.noiseEnvelopeEnabled = settings.tonalEnvelopeEnabled = true;
    // The single-channel, single-thread reference that both workspace channels must equal in each
    // round.
    const auto parts = separateResidual (residual, settings.noiseEnvelope, settings.tonalEnvelope, 48000.0);
    ASSERT_GT (parts.noise.getMagnitude (0, 0, length), 0.01f);
    ASSERT_GT (parts.tonal.getMagnitude (0, 0, length), 0.01f);

    ExtractionWorkspace workspace;
    for (int round = 0; round < 2; ++round)
    {
        // Here mixKick leaves its noise and tonal parts in the workspace, where they are compared
        // after it returns.
        mixKick (tone, region, region, settings, 48000.0, workspace);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
            {
                ASSERT_EQ (workspace.noise.getSample (c, i), parts.noise.getSample (0, i)) << c << " " << i;
                ASSERT_EQ (workspace.tonal.getSample (c, i), parts.tonal.getSample (0, i)) << c << " " << i;
            }
    }
}

TEST (MixAndResidual, EnvelopeShorterThanTheResidualHoldsItsLastValue)
{
    // The noise envelope ends after 3000 samples at 1.0 (gain 0); the residual runs on to 12000. If
    // the rest were read as anything but the last value, noise would reach the kick there.
    const int length = 12000;
    const auto region = whiteNoise (13, length);
    const auto tone = constantBuffer (1, length, { 0.0f });
    const auto lowpass = constantBuffer (2, length, { 0.0f, 0.0f });

    // Tone and lowpass are silent and the mix is 0, so the output holds only the residual parts
    // scaled by their gains.
    auto settings = plainMix (0.0, length);
    settings.noiseEnvelopeEnabled = true;
    // The envelope is 3000 samples long, with 0 at sample 0 and 1.0 at sample 1000; past sample
    // 3000 it must hold that final 1.0.
    settings.noiseEnvelope.setData (3000, 0.0, 1.0, { { 0, 0.0, 0.0 }, { 1000, 1.0, 0.0 } });
    const auto mixed = mixKick (tone, lowpass, region, settings, 48000.0);
    // Near the start the value is close to 0, so the gain is close to 1 and noise is audible.
    EXPECT_GT (mixed.getRMSLevel (0, 0, 500), 0.01f);
    // From sample 3000 to 12000 the held value gives gain 0, so output must be exactly silent.
    EXPECT_EQ (mixed.getMagnitude (0, 3000, length - 3000), 0.0f);
}

TEST (MixAndResidual, NoiseEnvelopeAtTheTopAddsNothing)
{
    const int length = 12000;
    const auto region = whiteNoise (9, length);
    const auto tone = constantBuffer (1, length, { 0.0f });
    const auto lowpass = constantBuffer (2, length, { 0.0f, 0.0f });

    auto settings = plainMix (0.0, length);
    settings.noiseEnvelopeEnabled = true;
    // A noise envelope held at 1 gives gain 0, so the residual's noise contributes nothing at any
    // sample.
    settings.noiseEnvelope = constantEnvelope (length, 1.0);
    const auto silent = mixKick (tone, lowpass, region, settings, 48000.0);
    EXPECT_EQ (silent.getMagnitude (0, 0, length), 0.0f);

    settings.noiseEnvelope = constantEnvelope (length, 0.0);
    const auto noisy = mixKick (tone, lowpass, region, settings, 48000.0);
    EXPECT_GT (noisy.getRMSLevel (0, 0, length), 0.05f);

    settings.noiseEnvelope = constantEnvelope (length, 0.0);
    // A single out-of-range value anywhere in the envelope makes the whole call throw.
    settings.noiseEnvelope.buffer[100] = 1.5; // outside 0 .. 1: refused
    EXPECT_THROW (mixKick (tone, lowpass, region, settings, 48000.0), std::out_of_range);
}
TEST (MixAndResidual, PartsWeightedOnTwoThreadsAreThePartsTimesTheirGainsAtEachSample)
{
    // Differing channels on two threads (the workspace's kept thread takes the second), whose gains
    // are worked out once for both: every sample must be the crossfade plus each part times the
    // gain of its envelope's value there, the noise part first. The noise envelope falls across
    // its whole length (a new gain at every sample) and ends before the residual, the tonal one
    // steps; an envelope value outside 0 .. 1, met by either thread, fails the request.
    const int length = 12000;
    auto region = whiteNoise (31, length);
    for (int i = 0; i < length; ++i)
        region.addSample (1, i, 0.2f * std::sin (0.03f * (float) i));
    const auto tone = constantBuffer (1, length, { 0.1f });

    auto settings = plainMix (0.3, length);
    settings.noiseEnvelopeEnabled = settings.tonalEnvelopeEnabled = true;
    // The noise envelope is 9000 samples long, falling from 0.9 to 0.05; the residual runs to
    // 12000, so its last 3000 samples use the held final value.
    settings.noiseEnvelope.setData (9000, 0.0, 1.0, { { 0, 0.9, 0.0 }, { 8999, 0.05, 0.0 } });
    settings.tonalEnvelope.setData (
        length, 0.0, 1.0, { { 0, 0.1, 0.0 }, { 4000, 0.1, 0.0 }, { 4001, 0.7, 0.0 }, { 11999, 0.7, 0.0 } });

    auto plain = settings;
    plain.noiseEnvelopeEnabled = plain.tonalEnvelopeEnabled = false;
    const auto crossfaded = mixKick (tone, region, region, plain, 48000.0);
    juce::AudioBuffer<float> residual (2, length);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::subtract (residual.getWritePointer (c), region.getReadPointer (c),
                                               crossfaded.getReadPointer (c), length);
    const auto parts = separateResidual (residual, settings.noiseEnvelope, settings.tonalEnvelope, 48000.0);
    // Reference gain at sample i: the index is clamped to the last entry, modelling an envelope
    // that holds its final value past its end.
    const auto gainAt = [] (const BreakpointEnvelope& envelope, int i)
    {
        return envelopeGain (
            envelope.buffer[(size_t) std::min<size_t> ((size_t) i, envelope.buffer.size() - 1)]);
    };

    ExtractionWorkspace workspace;
    // The side thread is held for the whole test, so mixKick can give the second channel to it in
    // both rounds.
    const SideThread::Use sideThread (workspace.sideThread);
    for (int round = 0; round < 2; ++round)
    {
        const auto mixed = mixKick (tone, region, region, settings, 48000.0, workspace);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
            {
                // Built in the same order mixKick is required to use (crossfade, then noise, then
                // tonal) because ASSERT_EQ compares floats exactly and the order of addition
                // changes rounding.
                float expected = crossfaded.getSample (c, i);
                expected += (float) (parts.noise.getSample (c, i) * gainAt (settings.noiseEnvelope, i));
                expected += (float) (parts.tonal.getSample (c, i) * gainAt (settings.tonalEnvelope, i));
                ASSERT_EQ (mixed.getSample (c, i), expected) << c << " " << i;
            }
        // Adjacent samples of the noise envelope give different gains, confirming a new gain per
        // sample.
        EXPECT_NE (gainAt (settings.noiseEnvelope, 100), gainAt (settings.noiseEnvelope, 101));
        EXPECT_GT (parts.tonal.getMagnitude (1, 0, length), 0.01f);
    }

    // Each envelope in turn gets one bad value at sample 200. Whichever thread meets it, the call
    // must throw out_of_range.
    for (auto* refused : { &settings.noiseEnvelope, &settings.tonalEnvelope })
    {
        auto damaged = settings;
        (refused == &settings.noiseEnvelope ? damaged.noiseEnvelope : damaged.tonalEnvelope).buffer[200]
            = 1.5;
        EXPECT_THROW (mixKick (tone, region, region, damaged, 48000.0, workspace), std::out_of_range);
    }
}

} // namespace

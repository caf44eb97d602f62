/*
 * Tests the buffer and vector helpers in SignalFunctions: down-mixing to mono, subtracting
 * buffers, padding, cubic resampling of a curve and a sliding median filter. Buffers are built
 * from per-channel value lists by filled and read back through channelValues, and expected values
 * are worked by hand. The median filter is also checked against a brute-force reference on seeded
 * random inputs. Bad sizes must throw std::out_of_range or std::length_error.
 */
#include "extraction/dsp/SignalFunctions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <vector>

namespace
{
juce::AudioBuffer<float> filled (std::initializer_list<std::vector<float>> channels)
{
    // The sample count comes from the first list, so every other list must be at least that long;
    // no lists give a buffer with no channels and no samples.
    const int numSamples = channels.size() > 0 ? static_cast<int> (channels.begin()->size()) : 0;
    juce::AudioBuffer<float> buffer (static_cast<int> (channels.size()), numSamples);
    int c = 0;
    for (const auto& values : channels)
    {
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, values[static_cast<size_t> (i)]);
        ++c;
    }
    return buffer;
}

std::vector<float> channelValues (const juce::AudioBuffer<float>& buffer, int channel)
{
    // Copies a whole channel into a vector so it compares with one EXPECT_EQ and prints readably
    // on failure.
    return { buffer.getReadPointer (channel), buffer.getReadPointer (channel) + buffer.getNumSamples() };
}

void expectNear (const std::vector<double>& actual, const std::vector<double>& expected, double tolerance)
{
    // Sizes are asserted before the element loop so it never reads past a shorter actual.
    ASSERT_EQ (actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR (actual[i], expected[i], tolerance) << "index " << i;
}
} // namespace

//==============================================================================
TEST (BufferToMono, AveragesSourceChannelsIntoEveryDestinationChannel)
{
    // Per sample the channels average: (1 + 0) / 2 = 0.5, (1 - 1) / 2 = 0 and (0.5 + 0.5) / 2 =
    // 0.5; both destination channels get that same signal, replacing the stale 123.
    auto source = filled ({ { 1.0f, 1.0f, 1.0f, 0.5f }, { 0.0f, 0.0f, -1.0f, 0.5f } });

    juce::AudioBuffer<float> stereo (2, 4);
    stereo.setSample (1, 0, 123.0f); // stale content must not survive
    SignalFunctions::bufferToMono (source, stereo);
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (channelValues (stereo, c), (std::vector<float> { 0.5f, 0.5f, 0.0f, 0.5f }))
            << "channel " << c;

    // A destination shorter than the source takes only the first three averaged samples.
    juce::AudioBuffer<float> mono (1, 3);
    SignalFunctions::bufferToMono (source, mono);
    EXPECT_EQ (channelValues (mono, 0), (std::vector<float> { 0.5f, 0.5f, 0.0f }));
}

TEST (BufferToMono, ThreeChannelsAreWeightedEqually)
{
    // Equal weights give (3 + 6 - 3) / 3 = 2, within float rounding.
    auto source = filled ({ { 3.0f }, { 6.0f }, { -3.0f } });
    juce::AudioBuffer<float> mono (1, 1);
    SignalFunctions::bufferToMono (source, mono);
    EXPECT_NEAR (mono.getSample (0, 0), 2.0f, 1e-6f);
}

TEST (BufferToMono, ClearSourceGivesClearDestinationAndEmptySourceChangesNothing)
{
    juce::AudioBuffer<float> source (2, 8);
    source.clear();
    juce::AudioBuffer<float> destination (1, 8);
    // The 0.7 must be overwritten by the cleared source; below, a source with no samples leaves
    // the destination exactly as it was.
    destination.setSample (0, 3, 0.7f);
    SignalFunctions::bufferToMono (source, destination);
    EXPECT_EQ (destination.getMagnitude (0, 0, 8), 0.0f);

    juce::AudioBuffer<float> empty (2, 0);
    destination.setSample (0, 3, 0.7f);
    SignalFunctions::bufferToMono (empty, destination);
    EXPECT_EQ (destination.getSample (0, 3), 0.7f);
}

TEST (BufferToMono, DestinationLongerThanSourceIsZeroPastTheSource)
{
    auto source = filled ({ { 1.0f, 1.0f }, { 1.0f, 1.0f } });
    juce::AudioBuffer<float> destination (1, 5);
    for (int i = 0; i < 5; ++i)
        destination.setSample (0, i, 9.0f);
    // Past the source's two samples the destination is set to zero, not left at 9.
    SignalFunctions::bufferToMono (source, destination);
    EXPECT_EQ (channelValues (destination, 0), (std::vector<float> { 1.0f, 1.0f, 0.0f, 0.0f, 0.0f }));
}

//==============================================================================
TEST (SubtractBuffers, UsesTheCommonChannelsAndReshapesTheResult)
{
    // Only channel 0 is common to a (two channels) and b (one channel), so out drops its 4 x 10
    // shape for one channel of the three requested samples: 1 - 0.5, 2 - 2.5, 3 - 1.
    auto a = filled ({ { 1.0f, 2.0f, 3.0f, 4.0f }, { 5.0f, 5.0f, 5.0f, 5.0f } });
    auto b = filled ({ { 0.5f, 2.5f, 1.0f, 9.0f } });
    juce::AudioBuffer<float> out (4, 10);

    SignalFunctions::subtractBuffers (a, b, out, 3);

    ASSERT_EQ (out.getNumChannels(), 1);
    ASSERT_EQ (out.getNumSamples(), 3);
    EXPECT_EQ (channelValues (out, 0), (std::vector<float> { 0.5f, -0.5f, 2.0f }));
}

TEST (SubtractBuffers, WritesIntoAnOperandOfTheRightShape)
{
    auto a = filled ({ { 1.0f, 2.0f }, { 3.0f, 4.0f } });
    auto b = filled ({ { 1.0f, 1.0f }, { 1.0f, 1.0f } });
    // out is a itself, already of the right shape, and must still hold a - b afterwards.
    SignalFunctions::subtractBuffers (a, b, a, 2);
    EXPECT_EQ (channelValues (a, 0), (std::vector<float> { 0.0f, 1.0f }));
    EXPECT_EQ (channelValues (a, 1), (std::vector<float> { 2.0f, 3.0f }));
}

TEST (SubtractBuffers, RejectsSampleCountsBeyondTheOperands)
{
    juce::AudioBuffer<float> a (1, 4), b (1, 3), out;
    a.clear();
    b.clear();
    // Four samples exceed b's three and -1 is negative: both throw. Zero samples is allowed and
    // leaves out empty.
    EXPECT_THROW (SignalFunctions::subtractBuffers (a, b, out, 4), std::out_of_range);
    EXPECT_THROW (SignalFunctions::subtractBuffers (a, b, out, -1), std::out_of_range);
    EXPECT_NO_THROW (SignalFunctions::subtractBuffers (a, b, out, 0));
    EXPECT_EQ (out.getNumSamples(), 0);
}

//==============================================================================
struct PadCase
{
    std::vector<double> values;
    int length;
    double value;
    std::vector<double> expected;
};

TEST (PadBufferWithValue, ExtendsButNeverCuts)
{
    // Copies of value are appended up to length; a length at or below the current size (2, 3 or -2
    // here) returns the input unchanged, and an empty input becomes length copies.
    const PadCase cases[] = {
        { { 1, 2 }, 5, 2.0, { 1, 2, 2, 2, 2 } },
        { { 1, 2, 3 }, 2, 9.0, { 1, 2, 3 } },
        { { 1, 2, 3 }, 3, 9.0, { 1, 2, 3 } },
        { {}, 3, 0.0, { 0, 0, 0 } },
        { { 4 }, -2, 1.0, { 4 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (SignalFunctions::padBufferWithValue (c.values, c.length, c.value), c.expected)
            << "length " << c.length;
}

//==============================================================================
struct CubicCase
{
    const char* name;
    std::vector<double> values;
    unsigned long newSize;
    std::vector<double> expected;
};

TEST (ResampleVectorCubic, MatchesWorkedExamples)
{
    // Stretching four values to seven lands every other output on an input (0, 1, 4, 9) with one
    // output between each pair; squeezing to two keeps only the first and last, a size of one
    // keeps the first, and size zero or empty input gives an empty vector.
    const CubicCase cases[] = {
        { "lineToThree", { 0, 1 }, 3, { 0, 0.5, 1 } },
        { "constantUp", { 0.3, 0.3, 0.3 }, 7, std::vector<double> (7, 0.3) },
        { "constantDown", std::vector<double> (50, -2.5), 4, std::vector<double> (4, -2.5) },
        // Squares at half steps: the end clamps repeat the edge values, which bends the first and
        // last intervals away from the parabola.
        { "squaresAtHalfSteps", { 0, 1, 4, 9 }, 7, { 0, 0.125, 1, 2, 4, 6.875, 9 } },
        { "sameSizeIsIdentity", { 5, -1, 3, 8 }, 4, { 5, -1, 3, 8 } },
        { "squeezeToEnds", { 2, 7, 1, 3, 6 }, 2, { 2, 6 } },
        { "singlePointIsFirstValue", { 4, 5, 6 }, 1, { 4 } },
        { "zeroSizeIsEmpty", { 1, 2 }, 0, {} },
        { "emptyInputIsEmpty", {}, 5, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        expectNear (SignalFunctions::resampleVectorCubic (c.values, c.newSize), c.expected, 1e-12);
    }
}

TEST (ResampleVectorCubic, KeepsBothEndsWhenStretchingLongCurves)
{
    std::vector<double> curve;
    for (int i = 0; i < 37; ++i)
        curve.push_back (std::sin (i * 0.37) * 100.0 + i);

    // Sizes below, near and far above the 37 inputs; whatever the cubic does in between, the first
    // and last outputs must equal the curve's first and last values.
    for (const unsigned long size : { 2ul, 5ul, 36ul, 38ul, 1000ul, 44100ul })
    {
        const auto stretched = SignalFunctions::resampleVectorCubic (curve, size);
        ASSERT_EQ (stretched.size(), size);
        EXPECT_NEAR (stretched.front(), curve.front(), 1e-9) << size;
        EXPECT_NEAR (stretched.back(), curve.back(), 1e-9) << size;
    }
}

//==============================================================================
struct MedianCase
{
    const char* name;
    std::vector<float> input;
    int window;
    std::vector<float> expected;
};

TEST (MedianFilter, MatchesWorkedExamples)
{
    // window5PadsTwoEachSide: the first window is 0, 0, 5, 1, 4 with two zeros of padding, median
    // 1. window3 drops the lone 9 because its window 0, 9, 0 has median 0.
    const MedianCase cases[] = {
        { "window3", { 0, 9, 0, 0, 5, 5, 5 }, 3, { 0, 0, 0, 0, 5, 5, 5 } },
        { "evenWindowShrinksToOdd", { 0, 9, 0, 0, 5, 5, 5 }, 4, { 0, 0, 0, 0, 5, 5, 5 } },
        { "window1Copies", { 3, -1, 2 }, 1, { 3, -1, 2 } },
        { "window2Copies", { 3, -1, 2 }, 2, { 3, -1, 2 } },
        // Capped at n - 1 = 4, then made odd: a window of 3 with zero padding at both ends.
        { "windowCappedByLength", { 5, 1, 4, 2, 3 }, 100, { 1, 4, 2, 3, 2 } },
        { "window5PadsTwoEachSide", { 5, 1, 4, 2, 3, 7 }, 5, { 1, 2, 3, 3, 3, 2 } },
        { "negativesAgainstPadding", { -4, -4, -4 }, 3, { -4, -4, -4 } },
        { "emptyStaysEmpty", {}, 0, {} },
    };
    for (const auto& c : cases)
    {
        // Eleven 42s beforehand: the filter must resize the output to the input's length and
        // overwrite every value, down to nothing for the empty input.
        std::vector<float> output (11, 42.0f);
        SignalFunctions::medianFilter (c.input, output, c.window);
        EXPECT_EQ (output, c.expected) << c.name;
    }
}

/** The median in its plainest form: every window gathered with its zero padding and selected. */
static std::vector<float> directMedian (const std::vector<float>& input, int windowSize)
{
    const int n = static_cast<int> (input.size());
    // The same window rule the filter follows: capped at n - 1, an even width lowered by one, so n
    // 5 with window 100 gives 4 and then 3; half is the padding each side.
    const int w = std::min (n - 1, windowSize);
    const int length = w % 2 == 1 ? w : w - 1;
    const int half = (length - 1) / 2;
    std::vector<float> output (input.size());
    for (int i = 0; i < n; ++i)
    {
        std::vector<float> window;
        for (int k = i - half; k <= i + half; ++k)
            window.push_back (k >= 0 && k < n ? input[static_cast<size_t> (k)] : 0.0f);
        // nth_element puts the middle value at index half without sorting the whole window.
        std::nth_element (window.begin(), window.begin() + half, window.end());
        output[static_cast<size_t> (i)] = window[static_cast<size_t> (half)];
    }
    return output;
}

TEST (MedianFilter, SlidingWindowMatchesSelectionPerWindow)
{
    // A fixed seed makes the random inputs the same on every run.
    std::mt19937 generator (4);
    std::uniform_int_distribution<int> level (-6, 6); // few levels, so windows hold many ties
    std::uniform_real_distribution<float> magnitude (0.0f, 2.0f);

    // The windows include even widths and widths beyond every size, so capping and rounding to odd
    // are exercised at each length.
    for (const int size : { 2, 3, 17, 137, 513 })
        for (const int window : { 1, 2, 3, 4, 17, 45, 46, 101, 1000 })
        {
            std::vector<float> tied (static_cast<size_t> (size)), spread (static_cast<size_t> (size));
            for (auto& v : tied)
                v = static_cast<float> (level (generator)) * 0.5f;
            for (auto& v : spread)
                v = magnitude (generator);

            for (const auto* input : { &tied, &spread })
            {
                std::vector<float> output;
                SignalFunctions::medianFilter (*input, output, window);
                ASSERT_EQ (output, directMedian (*input, window)) << "size " << size << ", window " << window;
            }
        }
}

TEST (MedianFilter, FiltersInPlace)
{
    std::vector<float> values { 0, 9, 0, 0, 5, 5, 5 };
    // Input and output are one vector; the result must equal the out-of-place window3 case, so the
    // filter must not read values it has already written.
    SignalFunctions::medianFilter (values, values, 3);
    EXPECT_EQ (values, (std::vector<float> { 0, 0, 0, 0, 5, 5, 5 }));
}

TEST (MedianFilter, RejectsWindowsBelowOneValue)
{
    std::vector<float> output;
    // Zero and negative windows throw std::length_error; so does a one-value input, whose cap n -
    // 1 = 0 leaves no window.
    EXPECT_THROW (SignalFunctions::medianFilter ({ 1, 2, 3 }, output, 0), std::length_error);
    EXPECT_THROW (SignalFunctions::medianFilter ({ 1, 2, 3 }, output, -4), std::length_error);
    EXPECT_THROW (SignalFunctions::medianFilter ({ 1 }, output, 3), std::length_error);
}

/*
 * Tests an envelope that turns a list of breakpoints (position x, value y, slope) into a
 * per-sample buffer of doubles kept between minY and maxY. Each test builds one through setData,
 * which sorts the breakpoints stably by position, clamps positions into the buffer, values into
 * the bounds and slopes into 0..1, and renders the whole buffer. Later steps change the length,
 * re-render one segment with its neighbours, or copy the object, and the tests then compare the
 * segments and every sample. Partial renders are checked against a full render of a copy, and
 * impossible indices must throw std::out_of_range.
 */
#include "extraction/dsp/BreakpointEnvelope.h"
#include "extraction/job/KickSettings.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace
{
// Goes through setData only, so every test starts from the sorted, clamped and rendered state; the
// default bounds 0..1 are what valuesClampedIntoBounds relies on.
BreakpointEnvelope make (long length, std::vector<Segment> points, double minY = 0.0, double maxY = 1.0)
{
    BreakpointEnvelope envelope;
    envelope.setData (length, minY, maxY, points);
    return envelope;
}

void expectBuffer (const BreakpointEnvelope& envelope, const std::vector<double>& expected)
{
    // The size is asserted first so the loop below never indexes past a shorter buffer.
    ASSERT_EQ (envelope.buffer.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_DOUBLE_EQ (envelope.buffer[i], expected[i]) << "sample " << i;
}
} // namespace

TEST (BreakpointEnvelope, DefaultIsEmptyWithUnitBounds)
{
    BreakpointEnvelope envelope;
    EXPECT_TRUE (envelope.segments.empty());
    EXPECT_TRUE (envelope.buffer.empty());
    EXPECT_EQ (envelope.minY, 0.0);
    EXPECT_EQ (envelope.maxY, 1.0);
}

// One row of the render table; name becomes the test's suffix through the lambda below, so each
// name must be unique and a valid test identifier.
struct RenderCase
{
    const char* name;
    long length;
    std::vector<Segment> points;
    std::vector<double> expected;
};

class BreakpointEnvelopeRender : public ::testing::TestWithParam<RenderCase>
{
};

TEST_P (BreakpointEnvelopeRender, RendersExpectedSamples)
{
    const auto& c = GetParam();
    expectBuffer (make (c.length, c.points), c.expected);
}

INSTANTIATE_TEST_SUITE_P (
    Table, BreakpointEnvelopeRender,
    ::testing::Values (
        RenderCase { "rampBetweenFlatEnds",
                     10,
                     { { 2, 0.0, 0.0 }, { 6, 1.0, 0.0 } },
                     { 0, 0, 0, 0.25, 0.5, 0.75, 1, 1, 1, 1 } },
        RenderCase { "emptyListIsZeros", 4, {}, { 0, 0, 0, 0 } },
        RenderCase { "zeroLengthIsOneSample", 0, { { 0, 0.5, 0.0 } }, { 0.5 } },
        RenderCase { "negativeLengthIsOneSample", -7, { { 3, 0.25, 0.0 } }, { 0.25 } },
        RenderCase { "singlePointMidIsConstant", 5, { { 3, 0.4, 0.0 } }, { 0.4, 0.4, 0.4, 0.4, 0.4 } },
        RenderCase { "singlePointAtEndIsConstant", 3, { { 2, 0.9, 0.0 } }, { 0.9, 0.9, 0.9 } },
        RenderCase { "descendingInputIsSorted",
                     5,
                     { { 4, 0.0, 0.0 }, { 0, 1.0, 0.0 } },
                     { 1.0, 0.75, 0.5, 0.25, 0.0 } },
        // Equal x keeps the given order: the second breakpoint's value wins at the shared sample.
        RenderCase { "stepAtEqualX", 5, { { 2, 0.2, 0.0 }, { 2, 0.8, 0.0 } }, { 0.2, 0.2, 0.8, 0.8, 0.8 } },
        RenderCase {
            "valuesClampedIntoBounds", 3, { { 0, -0.5, 0.0 }, { 2, 1.7, 0.0 } }, { 0.0, 0.5, 1.0 } }),
    [] (const ::testing::TestParamInfo<RenderCase>& caseInfo) { return std::string (caseInfo.param.name); });

// An empty list is replaced by one breakpoint at x 0 with value and slope 0, which is why
// emptyListIsZeros renders all zeros.
TEST (BreakpointEnvelope, EmptyListBecomesOneDefaultBreakpoint)
{
    const auto envelope = make (8, {});
    ASSERT_EQ (envelope.segments.size(), 1u);
    EXPECT_EQ (envelope.segments[0].x, 0);
    EXPECT_EQ (envelope.segments[0].y, 0.0);
    EXPECT_EQ (envelope.segments[0].slope, 0.0);
}

// With length 44100 positions run 0..44099, so -5 becomes 0 and 50000 becomes 44099; y 1.7 is held
// to maxY 1.0, and slopes 3.0 and -1.0 to 1.0 and 0.0.
TEST (BreakpointEnvelope, ClampsPositionsValuesAndSlopes)
{
    const auto envelope = make (44100, { { -5, 0.5, 3.0 }, { 50000, 1.7, -1.0 } });
    ASSERT_EQ (envelope.segments.size(), 2u);
    EXPECT_EQ (envelope.segments[0].x, 0);
    EXPECT_EQ (envelope.segments[0].slope, 1.0);
    EXPECT_EQ (envelope.segments[1].x, 44099);
    EXPECT_EQ (envelope.segments[1].y, 1.0);
    EXPECT_EQ (envelope.segments[1].slope, 0.0);
    EXPECT_DOUBLE_EQ (envelope.buffer.back(), 1.0);
}

// The breakpoint at 1 moves to the front while the three at 5 keep their given order 0.1, 0.2,
// 0.4.
TEST (BreakpointEnvelope, SortIsStableForEqualPositions)
{
    auto envelope = make (10, { { 5, 0.1, 0.0 }, { 5, 0.2, 0.0 }, { 1, 0.3, 0.0 }, { 5, 0.4, 0.0 } });
    ASSERT_EQ (envelope.segments.size(), 4u);
    EXPECT_EQ (envelope.segments[0].y, 0.3);
    EXPECT_EQ (envelope.segments[1].y, 0.1);
    EXPECT_EQ (envelope.segments[2].y, 0.2);
    EXPECT_EQ (envelope.segments[3].y, 0.4);
}

// The default mix envelope has four breakpoints; at 1000 samples the last three are held on sample
// 999 in their stored order, so only sample 999 takes the final value 0.
TEST (BreakpointEnvelope, SetLengthPullsBreakpointsOntoLastSampleInOrder)
{
    auto envelope = KickSettings::defaults().mixEnvelope;
    envelope.setLength (1000);

    ASSERT_EQ (envelope.buffer.size(), 1000u);
    ASSERT_EQ (envelope.segments.size(), 4u);
    const double expectedY[] = { 1.0, 1.0, 0.0, 0.0 };
    const int64_t expectedX[] = { 0, 999, 999, 999 };
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (envelope.segments[i].x, expectedX[i]);
        EXPECT_EQ (envelope.segments[i].y, expectedY[i]);
    }
    for (size_t i = 0; i < 999; ++i)
        ASSERT_DOUBLE_EQ (envelope.buffer[i], 1.0) << "sample " << i;
    EXPECT_DOUBLE_EQ (envelope.buffer[999], 0.0);
}

TEST (BreakpointEnvelope, SetLengthGrowsWithoutTouchingBreakpoints)
{
    // Growing from 4 to 6 keeps x and slope as they were; the two new samples repeat the last
    // value 1.0.
    auto envelope = make (4, { { 1, 0.0, 0.0 }, { 3, 1.0, 0.5 } });
    envelope.setLength (6);
    ASSERT_EQ (envelope.segments.size(), 2u);
    EXPECT_EQ (envelope.segments[1].x, 3);
    EXPECT_EQ (envelope.segments[1].slope, 0.5);
    expectBuffer (envelope, { 0.0, 0.0, 0.5, 1.0, 1.0, 1.0 });

    // Both breakpoints land on sample 0; the later one's value is what that sample holds.
    envelope.setLength (-3);
    expectBuffer (envelope, { 1.0 });
    EXPECT_EQ (envelope.segments[1].x, 0);
}

// Each edit keeps the breakpoints in ascending x order, and some move a breakpoint to the buffer's
// ends (0, 199) and back, so a partial render that skipped a neighbouring span would leave stale
// samples and differ from the full render.
TEST (BreakpointEnvelope, LocalRenderMatchesFullRenderAfterEdits)
{
    auto envelope = make (200, { { 10, 0.2, 0.0 }, { 60, 0.9, 0.0 }, { 120, 0.1, 0.0 }, { 180, 0.6, 0.0 } });

    struct Edit
    {
        int index;
        int64_t x;
        double y;
    };
    const Edit edits[] = { { 0, 0, 0.7 },    { 0, 30, 0.3 },  { 1, 45, 0.5 },
                           { 2, 170, 0.95 }, { 3, 199, 0.0 }, { 3, 175, 1.0 } };

    for (const auto& edit : edits)
    {
        envelope.segments[static_cast<size_t> (edit.index)].x = edit.x;
        envelope.segments[static_cast<size_t> (edit.index)].y = edit.y;
        envelope.renderSegmentAndAffectedNeighboursInBuffer (edit.index);

        // The copy is taken after the partial render, so it differs from the envelope only in
        // having every segment re-rendered.
        auto reference = envelope;
        reference.renderEnvelopeInBuffer();
        for (size_t i = 0; i < reference.buffer.size(); ++i)
            ASSERT_EQ (envelope.buffer[i], reference.buffer[i])
                << "sample " << i << " after editing breakpoint " << edit.index;
    }
}

// Changing the copy's segments, buffer and bounds must leave the original's values and rendered
// buffer as they were: the copy owns its own data.
TEST (BreakpointEnvelope, CopyIsIndependent)
{
    const auto original = make (10, { { 2, 0.0, 0.0 }, { 6, 1.0, 0.0 } });
    auto copy = original;
    copy.segments[1].y = 0.5;
    copy.renderEnvelopeInBuffer();
    copy.buffer[0] = 0.9;
    copy.minY = -1.0;

    EXPECT_EQ (original.segments[1].y, 1.0);
    EXPECT_EQ (original.minY, 0.0);
    expectBuffer (original, { 0, 0, 0, 0.25, 0.5, 0.75, 1, 1, 1, 1 });
}

TEST (BreakpointEnvelope, ImpossibleIndicesThrowOutOfRange)
{
    auto envelope = make (10, { { 2, 0.0, 0.0 }, { 6, 1.0, 0.0 } });

    // With two breakpoints only index 0 names a segment; index 2 and -1 throw, as does any
    // out-of-range index for the neighbour render below.
    EXPECT_THROW (envelope.renderSegmentInBuffer (2), std::out_of_range);
    EXPECT_THROW (envelope.renderSegmentInBuffer (-1), std::out_of_range);
    EXPECT_THROW (envelope.renderSegmentAndAffectedNeighboursInBuffer (5), std::out_of_range);
    EXPECT_THROW (envelope.renderSegmentAndAffectedNeighboursInBuffer (-1), std::out_of_range);

    // A breakpoint edited outside the buffer must not write past it.
    envelope.segments[1].x = 12;
    // Segment 0 now ends at 12, past the 10-sample buffer, and below starts at -3: either way
    // rendering throws rather than writing outside the buffer.
    EXPECT_THROW (envelope.renderSegmentInBuffer (0), std::out_of_range);
    envelope.segments[0].x = -3;
    envelope.segments[1].x = 6;
    EXPECT_THROW (envelope.renderSegmentInBuffer (0), std::out_of_range);

    BreakpointEnvelope empty;
    EXPECT_THROW (empty.renderSegmentAndAffectedNeighboursInBuffer (0), std::out_of_range);
}

TEST (BreakpointEnvelope, RenderWithNoBreakpointsZeroesBuffer)
{
    auto envelope = make (4, { { 0, 0.6, 0.0 } });
    // Clearing the segments after setData skips the empty-list replacement, so
    // renderEnvelopeInBuffer itself must zero all four samples.
    envelope.segments.clear();
    envelope.renderEnvelopeInBuffer();
    expectBuffer (envelope, { 0, 0, 0, 0 });
}

/*
 * Tests the conversion of a kick drum's zero crossings into half-cycle widths, and what is built
 * from them. Signals::halfCycles makes a signal from listed half-cycle lengths.
 * extractKickDrumPeakWidths must return those lengths with short glitches merged into their
 * neighbours or split between them, judged against a reference half-cycle chosen by
 * GlitchReference. Further tests cover appending decay widths, turning widths into a frequency
 * curve, and turning them into crossing positions.
 */
#include "extraction/dsp/SignalFunctions.h"
#include "tests/common/Signals.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

// One row of the parameterised table; later fields default so that most rows give only a name,
// input and expected widths.
struct WidthCase
{
    const char* name;
    std::vector<int> halfCycles;
    std::vector<int> expected;
    // Sample index passed as the start; rows use it to show which widths before it are kept.
    int startIndex = 0;
    // Passed through as the third argument; a value of 2.0 gives the same widths on the long-width
    // row.
    double rateFactor = 1.0;
    // The half-cycle that glitches are measured against; rows override it to measure from the
    // start index.
    SignalFunctions::GlitchReference reference = SignalFunctions::GlitchReference::firstHalfCycle;
};

class PeakWidths : public ::testing::TestWithParam<WidthCase>
{
};

TEST_P (PeakWidths, CleansHalfCycleLengths)
{
    const auto& c = GetParam();
    auto signal = Signals::halfCycles (c.halfCycles);
    EXPECT_EQ (SignalFunctions::extractKickDrumPeakWidths (signal, c.startIndex, c.rateFactor, c.reference),
               c.expected);
}

// The name field becomes each case's test name. For example, the four 100-sample half-cycles span
// 400 samples, and the last crossing is at 300, so the last width runs to sample 399 and is 99. A
// lone 5-sample glitch merges with both neighbours, so 30 + 5 + 30 = 65.
INSTANTIATE_TEST_SUITE_P (
    Table, PeakWidths,
    ::testing::Values (
        // The last width ends at sample N - 1.
        WidthCase { "evenHalfCycles", { 100, 100, 100, 100 }, { 100, 100, 100, 99 } },
        WidthCase { "singleGlitchJoinsNeighbours", { 50, 40, 30, 5, 30, 20 }, { 50, 40, 65, 19 } },
        WidthCase { "evenRunIsSplit", { 50, 40, 5, 5, 30, 20 }, { 50, 45, 35, 19 } },
        // An odd total puts the spare sample into the half-cycle after the run.
        WidthCase { "evenRunWithOddTotal", { 50, 40, 5, 4, 30, 20 }, { 50, 44, 35, 19 } },
        // After one merge the next glitch slides into the same position and is merged too.
        WidthCase { "consecutiveGlitchesReexamined", { 50, 40, 30, 5, 30, 5, 30, 20 }, { 50, 40, 100, 19 } },
        WidthCase { "oddRunBecomesOneHalfCycle", { 50, 40, 5, 5, 5, 30, 20 }, { 50, 40, 15, 30, 19 } },
        WidthCase { "longWidthsUseRatio06", { 300, 250, 10, 240, 200 }, { 300, 500, 199 } },
        WidthCase { "longWidthsAtDoubleRate", { 300, 250, 10, 240, 200 }, { 300, 500, 199 }, 0, 2.0 },
        WidthCase { "glitchBeforeLastDropsTail", { 50, 40, 30, 5, 20 }, { 50, 40, 23 } },
        WidthCase { "rejectedLastWidthFoldsBack", { 50, 40, 30, 5 }, { 50, 40, 32 } },
        WidthCase { "widthsUpToStartAreKept", { 50, 40, 5, 5, 30, 20 }, { 50, 40, 40, 19 }, 95 },
        // A kick of 100-sample half-cycles from sample 700 after a slow lead-in: measured against
        // the lead-in's first half-cycle its first two are taken for glitches and merged, measured
        // from the start on they stay. The half-cycle across the start is kept either way, and a
        // glitch after the start is still merged.
        WidthCase { "kickAfterLeadInMergedFromFirstHalfCycle",
                    { 400, 300, 100, 100, 100, 100, 100 },
                    { 400, 400, 200, 100, 99 },
                    700 },
        WidthCase { "kickAfterLeadInKeptFromStart",
                    { 400, 300, 100, 100, 100, 100, 100 },
                    { 400, 300, 100, 100, 100, 100, 99 },
                    700,
                    1.0,
                    SignalFunctions::GlitchReference::firstAfterStart },
        WidthCase { "glitchAfterStartStillMerged",
                    { 400, 300, 100, 30, 100, 100, 100 },
                    { 400, 300, 230, 100, 99 },
                    650,
                    1.0,
                    SignalFunctions::GlitchReference::firstAfterStart },
        WidthCase { "startAtZeroMeasuresFromFirstHalfCycle",
                    { 50, 40, 30, 5, 30, 20 },
                    { 50, 40, 65, 19 },
                    0,
                    1.0,
                    SignalFunctions::GlitchReference::firstAfterStart },
        WidthCase { "twoHalfCycles", { 50, 30 }, { 50, 29 } },
        // The tail swallows the first width down to one value, which is then doubled.
        WidthCase { "singleSurvivorIsDoubled", { 10, 2, 15 }, { 4, 4 } },
        WidthCase { "noCrossing", { 500 }, {} }),
    [] (const ::testing::TestParamInfo<WidthCase>& caseInfo) { return std::string (caseInfo.param.name); });

TEST (PeakWidths, ExactZerosNeitherStartNorEndACrossing)
{
    juce::AudioBuffer<float> buffer (1, 6);
    // Exact zeros count as neither sign, so this signal has no crossing and yields no widths.
    const float values[] = { 1.0f, 1.0f, 0.0f, -1.0f, -1.0f, 0.0f };
    for (int i = 0; i < 6; ++i)
        buffer.setSample (0, i, values[i]);
    EXPECT_TRUE (SignalFunctions::extractKickDrumPeakWidths (buffer, 0, 1.0).empty());
}

TEST (PeakWidths, BuffersTooSmallToCrossGiveNoWidths)
{
    // Neither a buffer with no channels nor a single sample can hold a crossing.
    juce::AudioBuffer<float> none (0, 0);
    juce::AudioBuffer<float> one (1, 1);
    one.setSample (0, 0, 1.0f);
    EXPECT_TRUE (SignalFunctions::extractKickDrumPeakWidths (none, 0, 1.0).empty());
    EXPECT_TRUE (SignalFunctions::extractKickDrumPeakWidths (one, 0, 1.0).empty());
}

TEST (PeakWidths, ThrowsWhenCleaningRemovesEverything)
{
    // The glitch and a long last half-cycle pull the first width below zero.
    auto signal = Signals::halfCycles ({ 10, 2, 100 });
    EXPECT_THROW (SignalFunctions::extractKickDrumPeakWidths (signal, 0, 1.0), std::out_of_range);
}

TEST (PeakWidths, ReadsOnlyTheFirstChannel)
{
    // The second channel is silent, yet the result matches the mono case because only channel 0 is
    // read.
    auto mono = Signals::halfCycles ({ 50, 40, 30, 5, 30, 20 });
    juce::AudioBuffer<float> stereo (2, mono.getNumSamples());
    stereo.copyFrom (0, 0, mono, 0, 0, mono.getNumSamples());
    stereo.clear (1, 0, mono.getNumSamples());
    EXPECT_EQ (SignalFunctions::extractKickDrumPeakWidths (stereo, 0, 1.0),
               (std::vector<int> { 50, 40, 65, 19 }));
}

//==============================================================================
TEST (ExtraDecayPeaks, AppendsTheMeanOfTheLastTwo)
{
    std::vector<int> widths { 50, 40, 23 };
    // The mean of 40 and 23 truncates to 31 in integer division, and it is appended four times.
    SignalFunctions::applyExtraDecayPeaks (widths, 4);
    EXPECT_EQ (widths, (std::vector<int> { 50, 40, 23, 31, 31, 31, 31 }));

    std::vector<int> two { 10, 20 };
    SignalFunctions::applyExtraDecayPeaks (two, 1);
    // The mean of 10 and 20 is 15, appended once.
    EXPECT_EQ (two, (std::vector<int> { 10, 20, 15 }));
}

TEST (ExtraDecayPeaks, NeedsTwoWidths)
{
    std::vector<int> one { 7 }, none;
    // Fewer than two widths give no pair to average.
    EXPECT_THROW (SignalFunctions::applyExtraDecayPeaks (one, 1), std::out_of_range);
    EXPECT_THROW (SignalFunctions::applyExtraDecayPeaks (none, 4), std::out_of_range);
}

//==============================================================================
TEST (FrequencyEnvelope, EachWidthGivesItsHalfPeriodFrequency)
{
    // Widths that are zero or negative add nothing. Each positive width w adds w samples of rate /
    // (2w): 44100 / 200 = 220.5 Hz for 100, and 441 Hz for 50.
    std::vector<int> widths { 100, -5, 0, 50 };
    const auto curve = SignalFunctions::generateFrequencyEnvelopeFromPeakWidths (widths, 44100.0);
    ASSERT_EQ (curve.size(), 150u);
    for (size_t i = 0; i < 100; ++i)
        ASSERT_DOUBLE_EQ (curve[i], 220.5) << i;
    for (size_t i = 100; i < 150; ++i)
        ASSERT_DOUBLE_EQ (curve[i], 441.0) << i;

    std::vector<int> one { 24 };
    const auto at48k = SignalFunctions::generateFrequencyEnvelopeFromPeakWidths (one, 48000.0);
    ASSERT_EQ (at48k.size(), 24u);
    // 48000 / (2 × 24) = 1000 Hz.
    EXPECT_DOUBLE_EQ (at48k.back(), 1000.0);
}

TEST (ZeroCrossings, AreRunningSumsOfWidths)
{
    std::vector<int> widths { 50, 40, 23 }, none;
    // Running sums: 50, then 50 + 40 = 90, then 90 + 23 = 113; no widths give no crossings.
    EXPECT_EQ (peakWidthsToZeroCrossings (widths), (std::vector<int> { 50, 90, 113 }));
    EXPECT_TRUE (peakWidthsToZeroCrossings (none).empty());
}

/*
 * Tests region preparation: snapping a marked position to a zero crossing, the minimum kick
 * length, channel handling, and refusing markers outside the input. Each test builds a small
 * buffer, calls prepareRegion with start, end, a flag and a rate, and checks the returned
 * snappedEnd, longEnough, kickLength, region and monoInput.
 */
#include "extraction/stages/RegionPreparation.h"

#include <gtest/gtest.h>

namespace
{
// One snap case: the signal, the marked position, the index the snap must return, and a label
// printed on failure.
struct CrossingCase
{
    std::vector<float> signal;
    long long position;
    int expected;
    const char* label;
};

TEST (ZeroCrossingRule, FartherCandidateWinsAndForwardWinsTies)
{
    // Sign changes fall between indices 1 and 2 and between 4 and 5: from 3 both candidates (1 and
    // 5) lie two away, so forward wins; from 4, 1 lies three away against one, so it wins.
    const std::vector<float> x { 0.5f, 0.4f, -0.2f, -0.3f, -0.1f, 0.2f, 0.3f };
    const std::vector<CrossingCase> cases {
        { x, 3, 5, "equal distances: forward" },
        { x, 4, 1, "backward farther" },
        { { 0.1f, 0.2f, 0.3f, 0.4f }, 1, 4, "no sign change, n - p >= p" },
        { { 0.1f, 0.2f, 0.3f, 0.4f }, 3, 0, "no sign change, n - p < p" },
        { { -1.0f, 0.0f, 1.0f }, 0, 1, "zero counts as non-negative" },
        { x, 0, 2, "p at 0 has backward candidate 0" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (snapToZeroCrossing (c.signal.data(), (int) c.signal.size(), c.position), c.expected)
            << c.label;
}

TEST (RegionPreparation, MinimumLengthIsEightMilliseconds)
{
    // 8 ms is 384 samples at 48 kHz and 352.8 at 44.1 kHz, which comes out as 352.
    EXPECT_EQ (minimumKickLength (48000.0), 384);
    EXPECT_EQ (minimumKickLength (44100.0), 352);

    // A signal that changes sign at every sample snaps any end to a neighbour of the marked one:
    // with the start at 0 the farther candidate is the next sample.
    for (const auto& [rate, minimum] : { std::pair { 48000.0, 384 }, std::pair { 44100.0, 352 } })
    {
        juce::AudioBuffer<float> input (1, 2000);
        for (int i = 0; i < 2000; ++i)
            input.setSample (0, i, i % 2 == 0 ? 0.5f : -0.5f);

        // The end snaps to minimum - 1, so with the start at 0 the kick is one sample short.
        const auto tooShort = prepareRegion (input, 0, minimum - 2, true, rate);
        EXPECT_EQ (tooShort.snappedEnd, minimum - 1);
        EXPECT_FALSE (tooShort.longEnough);

        const auto enough = prepareRegion (input, 0, minimum - 1, true, rate);
        EXPECT_EQ (enough.snappedEnd, minimum);
        EXPECT_TRUE (enough.longEnough);
        EXPECT_EQ (enough.kickLength, minimum);
    }
}

TEST (RegionPreparation, OneChannelInputGivesTwoEqualChannels)
{
    juce::AudioBuffer<float> input (1, 4800);
    for (int i = 0; i < input.getNumSamples(); ++i)
        input.setSample (0, i, (float) std::sin (i * 0.01));

    const auto prepared = prepareRegion (input, 100, 4000, true, 48000.0);
    ASSERT_TRUE (prepared.longEnough);
    ASSERT_EQ (prepared.region.getNumChannels(), 2);
    EXPECT_EQ (prepared.region.getNumSamples(), 3900);
    for (int i = 0; i < prepared.region.getNumSamples(); i += 97)
    {
        // The region starts at the start marker: its sample i is input sample 100 + i, copied into
        // both channels.
        EXPECT_EQ (prepared.region.getSample (0, i), input.getSample (0, 100 + i));
        EXPECT_EQ (prepared.region.getSample (1, i), input.getSample (0, 100 + i));
    }
}

TEST (RegionPreparation, StereoInputKeepsItsChannelsAndMonoIsTheirMean)
{
    juce::AudioBuffer<float> input (2, 3000);
    for (int i = 0; i < 3000; ++i)
    {
        input.setSample (0, i, (float) std::sin (i * 0.02));
        input.setSample (1, i, 0.25f);
    }
    const auto prepared = prepareRegion (input, 10, 2500, true, 44100.0);
    ASSERT_TRUE (prepared.longEnough);
    EXPECT_EQ (prepared.region.getSample (1, 5), 0.25f);
    EXPECT_EQ (prepared.region.getSample (0, 5), input.getSample (0, 15));
    // monoInput keeps the input's indices, so its sample 15 matches region sample 5 (start 10).
    EXPECT_FLOAT_EQ (prepared.monoInput.getSample (0, 15), (input.getSample (0, 15) + 0.25f) / 2.0f);
}

TEST (RegionPreparation, MarkersOutsideTheInputAreRefused)
{
    juce::AudioBuffer<float> input (2, 1000);
    input.clear();
    // An end of 1000 is one past the last sample; a start of -1 lies before the first.
    EXPECT_THROW (prepareRegion (input, 0, 1000, true, 48000.0), std::out_of_range);
    EXPECT_THROW (prepareRegion (input, -1, 500, true, 48000.0), std::out_of_range);
}
} // namespace

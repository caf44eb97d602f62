#include "extraction/KickFinder.h"
#include "tools/demo-loop/DemoLoop.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr double rate = 44100.0;
constexpr double beat = 22050.0; // 120 beats per minute
constexpr int tolerance = (int) (0.005 * rate);

int at (double beats)
{
    return (int) std::lround (beats * beat);
}

// Two bars with the kick off the grid as well as on it, some an eighth after another (a kick a
// sixteenth after a loud one still hides in its tail: the finder misses it), levels varying by up
// to 3 dB, a snare on 2 and 4, hats on every eighth (so on every kick too), and a bass line that
// holds under some kicks and changes note on others.
LoopScore busyLoop (bool kicks, bool drums, bool bass)
{
    LoopScore score;
    score.sampleRate = rate;
    score.length = at (8.0);
    score.kickLevelSpreadDb = 3.0;
    score.seed = 5;
    if (kicks)
        for (const double b : { 0.0, 1.5, 2.0, 4.0, 5.5, 6.0, 7.25 })
            score.kicks.push_back (at (b));
    if (drums)
    {
        for (const double b : { 1.0, 3.0, 5.0, 7.0 })
            score.snares.push_back (at (b));
        for (int eighth = 0; eighth < 16; ++eighth)
            (eighth == 15 ? score.openHats : score.closedHats).push_back (at (eighth * 0.5));
    }
    if (bass)
    {
        const double notes[] = { 55.0, 55.0, 65.41, 49.0, 41.2, 55.0, 73.42, 49.0 };
        for (int n = 0; n < 8; ++n)
            score.bass.push_back ({ at (n + 0.25), at (0.9), notes[n] });
    }
    return score;
}

void expectKicksFound (const std::vector<int>& found, const std::vector<int>& truth, const char* label)
{
    juce::String positions;
    for (const int f : found)
        positions << f / beat << " ";
    ASSERT_EQ (found.size(), truth.size()) << label << ", found at beats " << positions;
    int worst = 0;
    for (size_t i = 0; i < truth.size(); ++i)
    {
        EXPECT_NEAR (found[i], truth[i], tolerance) << label << ": kick " << i;
        worst = std::max (worst, std::abs (found[i] - truth[i]));
    }
    std::cout << "[ measured ] " << label << ": worst onset error " << worst * 1000.0 / rate << " ms\n";
}

TEST (KickFinder, FindsEveryKickOfABusyLoopWithinFiveMilliseconds)
{
    const auto score = busyLoop (true, true, true);
    expectKicksFound (KickFinder::findKicks (renderLoop (score), rate), score.kicks, "kicks, drums and bass");

    const auto kicksAndBass = busyLoop (true, false, true);
    expectKicksFound (KickFinder::findKicks (renderLoop (kicksAndBass), rate), kicksAndBass.kicks,
                      "kicks and bass");

    // The demo loop itself: kicks on 1 and 3 of two bars, the first on sample 0.
    expectKicksFound (KickFinder::findKicks (renderDemoLoop (rate, 120.0), rate),
                      { 0, at (2.0), at (4.0), at (6.0) }, "demo loop");
}

TEST (KickFinder, ReportsNothingWhereThereIsNoKick)
{
    const struct
    {
        bool drums, bass;
        const char* label;
    } cases[] = { { true, false, "snares and hats" },
                  { false, true, "bass line" },
                  { true, true, "drums and bass" } };
    for (const auto& c : cases)
    {
        const auto found = KickFinder::findKicks (renderLoop (busyLoop (false, c.drums, c.bass)), rate);
        EXPECT_TRUE (found.empty()) << c.label << ": " << found.size() << " found, first at "
                                    << (found.empty() ? -1 : found.front());
    }

    juce::AudioBuffer<float> silence (2, 44100);
    silence.clear();
    EXPECT_TRUE (KickFinder::findKicks (silence, rate).empty());
    EXPECT_TRUE (KickFinder::findKicks (juce::AudioBuffer<float> (2, 0), rate).empty());
    EXPECT_EQ (KickFinder::findKickInRegion (silence, rate), -1);
}

TEST (KickFinder, FindsTheKickOfAMarkedRegion)
{
    const auto score = busyLoop (true, true, true);
    const auto loop = renderLoop (score);
    // Marked from 20 ms before the kick with the bass sounding, and from 3 ms before it.
    for (const int lead : { (int) (0.02 * rate), (int) (0.003 * rate) })
    {
        const int kick = score.kicks[3];
        juce::AudioBuffer<float> region (2, (int) (0.3 * rate));
        for (int c = 0; c < 2; ++c)
            region.copyFrom (c, 0, loop, c, kick - lead, region.getNumSamples());
        EXPECT_NEAR (KickFinder::findKickInRegion (region, rate), lead, tolerance) << lead;
    }
}
} // namespace

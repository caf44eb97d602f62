#pragma once

#include "tools/demo-loop/DemoLoop.h"

/** A loop for measuring the consensus kick, shared by its tests and its benchmark. */
namespace BleedingLoop
{
constexpr double rate = 44100.0;

// Eight hits of one kick, a second apart; around each a different bleed: hats at shifting places
// (on the kick for some hits), a bass note that changes and enters at different times, a snare
// under every other hit.
inline LoopScore make (bool withBleed)
{
    LoopScore score;
    score.sampleRate = rate;
    score.length = (int) (8.2 * rate);
    score.seed = 3;
    const double notes[] = { 55.0, 41.2, 65.41, 49.0, 73.42, 61.74, 43.65, 58.27 };
    for (int h = 0; h < 8; ++h)
    {
        const int onset = (int) ((0.1 + h) * rate);
        score.kicks.push_back (onset);
        if (!withBleed)
            continue;
        for (int k = 0; k < 4; ++k)
            score.closedHats.push_back (onset + (int) (((h % 3) * 0.04 + k * 0.15) * rate));
        score.bass.push_back (
            { onset + (int) ((0.05 + 0.03 * (h % 4)) * rate), (int) (0.4 * rate), notes[h] });
        if (h % 2 == 1)
            score.snares.push_back (onset + (int) (0.25 * rate));
    }
    return score;
}

// Eight hits of one kick half a second apart, most under something of its own: a hat soon after
// some, a snare 60 ms after two (its rise falls within the kick's), a bass note entering 20 ms into
// two. Only the kick is in all of them.
inline LoopScore eightHitsUnderOthers (double sampleRate)
{
    LoopScore score;
    score.sampleRate = sampleRate;
    score.length = (int) (4.0 * sampleRate);
    for (int h = 0; h < 8; ++h)
    {
        const int at = (int) (0.5 * h * sampleRate);
        score.kicks.push_back (at);
        if (h == 0 || h == 2 || h == 5)
            score.closedHats.push_back (at + (int) ((0.012 + 0.011 * h) * sampleRate));
        if (h == 1 || h == 6)
            score.snares.push_back (at + (int) (0.06 * sampleRate));
        if (h == 0 || h == 3)
            score.bass.push_back (
                { at + (int) (0.02 * sampleRate), (int) (0.3 * sampleRate), 55.0 + 7.0 * h });
    }
    return score;
}
} // namespace BleedingLoop

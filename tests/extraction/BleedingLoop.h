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
} // namespace BleedingLoop

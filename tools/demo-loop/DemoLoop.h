#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** Two bars of 4/4 at `tempo` beats per minute, stereo: a kick with a falling pitch on beats 1 and
    3 (the first one at sample 0), a snare on 2 and 4, closed hi-hats on every eighth with an open
    one at the end, and a bass line that enters after the first kick. The same every time (fixed
    noise seed); the peak is 0.9. */
juce::AudioBuffer<float> renderDemoLoop (double sampleRate, double tempo);

/** What to play and where, for material whose every hit is known: the demo loop's own kick, snare,
    hats and bass, placed at sample positions. */
struct LoopScore
{
    struct BassNote
    {
        int start = 0;
        int length = 0;
        double hz = 55.0;
    };

    double sampleRate = 44100.0;
    int length = 0;
    std::vector<int> kicks;
    std::vector<int> snares;
    std::vector<int> closedHats;
    std::vector<int> openHats;
    std::vector<BassNote> bass;
    /** Hit-to-hit variation of the kick's level, as the largest departure in dB either way; each
        kick draws its own from `seed`, as do the noises of snares and hats. */
    double kickLevelSpreadDb = 0.0;
    int seed = 1;
};

/** The score rendered in stereo, `length` samples, at the voices' own levels (not normalised), so
    that a part rendered alone is exactly what it contributes to the whole. */
juce::AudioBuffer<float> renderLoop (const LoopScore& score);

#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** Two bars of 4/4 at `tempo` beats per minute, stereo: a kick with a falling pitch on beats 1 and
    3 (the first one at sample 0), a snare on 2 and 4, closed hi-hats on every eighth with an open
    one at the end, and a bass line that enters after the first kick. The same every time (fixed
    noise seed); the peak is 0.9. */
juce::AudioBuffer<float> renderDemoLoop (double sampleRate, double tempo);

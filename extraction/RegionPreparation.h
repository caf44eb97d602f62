#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** The marked material made ready for the later stages: where the kick starts and ends in the
    input, and the two-channel region that the filters, the mix and the publication work on. */
struct PreparedRegion
{
    /** False when the snapped kick is shorter than minimumKickLength: nothing else is filled then. */
    bool longEnough = false;

    /** The mean of all input channels, over the whole input. */
    juce::AudioBuffer<float> monoInput;
    int start = 0;
    int snappedEnd = 0;
    int kickLength = 0;

    /** Input samples start .. endOffset - 1, two channels; a one-channel input is duplicated. */
    juce::AudioBuffer<float> region;
};

/** Moves position p of x (n samples) to a sign change nearby: of the nearest change at or before p
    and the nearest one after it, the one farther from p wins, the later one on a tie. The result
    lies in 0 .. n. */
int snapToZeroCrossing (const float* x, int n, long long p);

/** The shortest kick worth analysing: 8 ms (384 samples at 48 kHz, 352 at 44.1 kHz). */
int minimumKickLength (double sampleRate);

/** Extraction thread. Allocates the mono input, a tail-filtered copy of it and the region.
    startOffset and endOffset must lie inside input (endOffset at most its last index). */
PreparedRegion prepareRegion (const juce::AudioBuffer<float>& input, long long startOffset,
                              long long endOffset, bool exactStart, double sampleRate);

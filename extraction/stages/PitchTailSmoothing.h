#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** How far into the kick the pitch tail begins: 220 ms after the onset, reached along a 100 ms
    half-cosine. weight() is 0 up to tailStart and 1 from tailStart + transitionLength on. */
struct PitchTailWeight
{
    PitchTailWeight (int onsetIndex, int sampleRate);
    double operator() (long long position) const;

    int tailStart;
    int transitionLength;
};

/** Widths whose half-cycle ends inside the tail become the truncated mean of the seven widths around
    them (indices past either end read the end widths); earlier widths stay as measured. */
void applyMovingAverageEnvelopeBasedPeakWidthTailSmoothing (std::vector<int>& widths, int onsetIndex,
                                                            int sampleRate, double windowFactor);

/** Each sample becomes the mean over about windowFactor periods of its own frequency, the window
    growing with the tail weight, so nothing changes before the tail. A 20 Hz floor bounds the
    window. Sums run over prefix sums rather than directly over each window. */
void applyMovingAverageEnvelopeBasedFrequencyTailSmoothing (std::vector<double>& frequencies, int onsetIndex,
                                                            int sampleRate, double windowFactor);

/** Crossfades the frequency steps at half-cycle boundaries with a smoothstep centred on each
    boundary. `crossings` are the running sums of `widths`. Throws std::out_of_range for a span
    outside the curve. */
void applySmoothstepBoundaryCrossfade (std::vector<double>& curve, const std::vector<int>& widths,
                                       const std::vector<int>& crossings, double sampleRate);

/** The whole stage: smooths `peakWidths` in place and returns the final per-sample frequency curve.
    Extraction thread; allocates. */
std::vector<double> smoothPitchTail (std::vector<int>& peakWidths, int onsetIndex, double sampleRate);

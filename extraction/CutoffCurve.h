#pragma once

#include "extraction/BreakpointEnvelope.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** The built-in sensitivity shape, anchored at the flux peak: high while the attack sounds, falling
    to the bottom within 0.51 s, with breakpoint positions kept in seconds at every sample rate.
    `length` is the rendered length (the sensitivity envelope's). */
BreakpointEnvelope builtInSensitivityCurve (long length, int fluxPeakIndex, double sampleRate);

/** Per-sample frequencies (Hz) that steer the low-pass: the built-in shape, bent toward its top or
    bottom by the user's envelope when that is enabled, mapped to 50 .. 20000 Hz as 50 x 400^v.
    Throws std::invalid_argument ("Envelopes must have the same length") when the two shapes
    differ in length. Extraction thread; allocates. */
std::vector<double> buildCutoffCurve (bool sensitivityEnvelopeEnabled,
                                      const BreakpointEnvelope& sensitivityEnvelope, int fluxPeakIndex,
                                      double sampleRate);

/** The region low-passed along the cutoff curve (four zero-phase passes, then limited): the first
    estimate of the kick. Extraction thread; allocates. */
juce::AudioBuffer<float> lowpassAlongCutoffCurve (const juce::AudioBuffer<float>& region,
                                                  const std::vector<double>& cutoffCurve, double sampleRate);

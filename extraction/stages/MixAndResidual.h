#pragma once

#include "extraction/job/ExtractionWorkspace.h"
#include "extraction/job/KickSettings.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>

/** The gain an envelope value v (0 .. 1) gives a residual part: 1 at 0, 0.2596 at 0.5, 0 at 1,
    falling logarithmically. Throws std::out_of_range ("Input value must be between 0.0 and 1.0")
    outside 0 .. 1. */
double envelopeGain (double value);

/** The residual split into a noise-like part (bins below the median of their frame's spectrum) and
    a tonal part (bins above their median over time). */
struct ResidualParts
{
    juce::AudioBuffer<float> noise;
    juce::AudioBuffer<float> tonal;
};

/** The separation frame size: 1024 at 44.1 and 48 kHz, 2048 at 88.2 and 96 kHz, 512 at 22.05 and 32 kHz. */
int separationFrameSize (double sampleRate);

/** Splits `residual`; the envelope curves set, per frame, how strictly a bin must belong to its part.
    Residuals too short to give a frame after half a frame is dropped at each end leave both parts
    silent. A part that is not wanted stays silent too: it would not reach the kick, so it is not
    worked out. Extraction thread; allocates. */
ResidualParts separateResidual (const juce::AudioBuffer<float>& residual,
                                const BreakpointEnvelope& noiseEnvelope,
                                const BreakpointEnvelope& tonalEnvelope, double sampleRate,
                                bool noiseWanted = true, bool tonalWanted = true);

/** The same into `workspace.noise` and `workspace.tonal`, with the workspace's storage for the
    spectra: once the workspace has seen a residual this long, nothing is allocated but small
    per-frame curves. */
void separateResidual (const juce::AudioBuffer<float>& residual, const BreakpointEnvelope& noiseEnvelope,
                       const BreakpointEnvelope& tonalEnvelope, double sampleRate, bool noiseWanted,
                       bool tonalWanted, ExtractionWorkspace& workspace);

/** The whole stage: the tone crossfaded with the low-passed region along the mix envelope, plus the
    weighted residual parts. Reads stereo output and the mix, noise and tonal envelopes and switches
    of `settings`; the mix envelope is fitted to the tone's length. Extraction thread; allocates. */
juce::AudioBuffer<float> mixKick (const juce::AudioBuffer<float>& tone,
                                  const juce::AudioBuffer<float>& lowpassRegion,
                                  const juce::AudioBuffer<float>& region, KickSettings settings,
                                  double sampleRate);

/** The same with the residual, its parts and their spectra kept in `workspace`; only the kick
    itself is a new buffer. */
juce::AudioBuffer<float> mixKick (const juce::AudioBuffer<float>& tone,
                                  const juce::AudioBuffer<float>& lowpassRegion,
                                  const juce::AudioBuffer<float>& region, KickSettings settings,
                                  double sampleRate, ExtractionWorkspace& workspace);

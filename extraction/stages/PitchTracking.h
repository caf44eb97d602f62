#pragma once

#include "extraction/dsp/SignalFunctions.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>
#include <vector>

/** The kick's pitch as half-cycle widths, measured on the band-passed tail. */
struct TrackedPitch
{
    /** False when the tail has no zero crossing to measure: the request ends with
        "not enough information to generate kick drum" and nothing else is filled. */
    bool enoughInformation = false;
    std::vector<int> peakWidths;
    juce::AudioBuffer<float> bandpassTail;
    int extraDecayCount = 1;
    double rateFactor = 1.0;
    /** How both measurements judged glitches. */
    SignalFunctions::GlitchReference glitchReference = SignalFunctions::GlitchReference::firstHalfCycle;
    /** The tail low-passed along the cutoff curve, which both measurements read (trackPitchFromOnset
        reads it from the tracking it repeats). */
    juce::AudioBuffer<float> tailLowpass;
};

/** Decay half-cycles appended after the measured ones: four with smooth release, one without. */
int extraDecayCountFor (bool smoothReleaseEnabled);

/** Five-point mean of widths 2 .. size - 3, only when there are at least five widths and the first
    two end after the onset: widths before the onset are noise and would drag their neighbours. */
void applyFivePointWidthSmoothing (std::vector<int>& widths, int onsetIndex);

/** Replaces the steps of a curve that is constant over each half-cycle of `widths` by half-cosine
    ramps around boundaries 1 .. lastBoundary. Each ramp reaches back at most over what the previous
    ramp left of the previous half-cycle and forward over half of the next, so ramps never overlap.
    Throws std::out_of_range for a ramp outside the curve. */
void applyRaisedCosineStepSmoothing (std::vector<double>& curve, const std::vector<int>& widths,
                                     int lastBoundary);

/** The low-passed tail band-passed along the first frequency curve (cutoffs held below 98 % of
    Nyquist, the curve's last value past its end), forward then backward, times 2: the second
    measurement then sees one clean sinusoid per half-cycle without a phase shift. Throws
    std::out_of_range for an empty curve when there are samples. */
juce::AudioBuffer<float> bandpassAlongCurve (const juce::AudioBuffer<float>& input,
                                             const std::vector<double>& frequencies, double sampleRate);

/** The material the pitch is measured on: monoInput from `start` for kickLength samples, tail-filtered
    from 90 ms after the onset (the first step of trackPitch). Extraction thread; allocates. */
juce::AudioBuffer<float> tailFilteredKick (const juce::AudioBuffer<float>& monoInput, int start,
                                           int kickLength, int onsetIndex, double sampleRate);

/** tailFilteredKick's filters, which do not depend on the onset: run before it is known (beside
    its detection), then finished by the tailFilteredKick below. */
struct FilteredKickTail
{
    int start = 0;
    int kickLength = 0;
    /** monoInput from `start` for kickLength samples, high-passed; and that low-passed too. */
    juce::AudioBuffer<float> highPassed, lowPassed;
};

/** The filters of tailFilteredKick on monoInput from `start` for kickLength samples. Any thread;
    reads monoInput only. Allocates. */
FilteredKickTail filterKickTail (const juce::AudioBuffer<float>& monoInput, int start, int kickLength,
                                 double sampleRate);

/** tailFilteredKick's result from the filters made beforehand: the same to the bit. `monoInput` is
    the one they were made from. Extraction thread. */
juce::AudioBuffer<float> tailFilteredKick (FilteredKickTail filtered,
                                           const juce::AudioBuffer<float>& monoInput, int onsetIndex,
                                           double sampleRate);

/** The rest of trackPitch, given that tail low-passed along the cutoff curve (four passes, limited),
    for callers that low-pass it together with the region; the tracking keeps it. Extraction thread;
    allocates. */
TrackedPitch trackLowpassedTail (juce::AudioBuffer<float> tailLowpass, int onsetIndex,
                                 bool smoothReleaseEnabled, double sampleRate,
                                 SignalFunctions::GlitchReference glitchReference
                                 = SignalFunctions::GlitchReference::firstHalfCycle);

/** trackLowpassedTail in two steps: the tracking with its settings and the tail, nothing measured
    yet (enoughInformation false); then the measurement, which fills the rest and leaves the
    settings and the tail as they are. */
TrackedPitch unmeasuredTracking (juce::AudioBuffer<float> tailLowpass, bool smoothReleaseEnabled,
                                 double sampleRate,
                                 SignalFunctions::GlitchReference glitchReference
                                 = SignalFunctions::GlitchReference::firstHalfCycle);
void measureTracking (TrackedPitch& tracked, int onsetIndex, double sampleRate);

/** Extraction thread; allocates. The tail is monoInput from `start` for kickLength samples. Both
    measurements reject glitches against `glitchReference` (see SignalFunctions::GlitchReference),
    with the onset as their start. */
TrackedPitch trackPitch (const juce::AudioBuffer<float>& monoInput, int start, int kickLength, int onsetIndex,
                         const std::vector<double>& cutoffCurve, bool smoothReleaseEnabled, double sampleRate,
                         SignalFunctions::GlitchReference glitchReference
                         = SignalFunctions::GlitchReference::firstHalfCycle);

/** The kick of `tracked` measured again from its low-passed tail, with glitches judged from the
    onset on (GlitchReference::firstAfterStart). Nothing when `tracked` was measured that way
    already, when the onset changes none of the first widths (the result would be the same), or
    when the measurement finds no crossing. Extraction thread; allocates. */
std::optional<TrackedPitch> trackPitchFromOnset (const TrackedPitch& tracked, int onsetIndex,
                                                 double sampleRate);

/** The same for a tracking not measured yet (unmeasuredTracking), reading only its settings and
    tail, so that it may run beside measureTracking on it: what trackPitchFromOnset gives once the
    measurement has found enough information. Any thread. */
std::optional<TrackedPitch> trackUnmeasuredFromOnset (const TrackedPitch& tracked, int onsetIndex,
                                                      double sampleRate);

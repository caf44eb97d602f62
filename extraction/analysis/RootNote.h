#pragma once

#include "extraction/stages/PitchTracking.h"

#include <juce_core/juce_core.h>

#include <vector>

/** A pitch named the way a producer tunes to it: the nearest equal-tempered note (A4 = 440 Hz) and
    how far the pitch lies from it. */
struct RootNote
{
    /** 0 when the kick gave no pitch to name; every other figure is then meaningless. */
    double hz = 0.0;
    /** The nearest MIDI note (A4 = 69). */
    int midiNote = 0;
    /** Offset from midiNote in cents, -50 .. +50. */
    double cents = 0.0;

    bool isKnown() const { return hz > 0.0; }

    /** The pitch in semitones on the MIDI scale, fractions included (69.0 for 440 Hz). */
    double midiPitch() const { return midiNote + cents / 100.0; }

    /** "G1 +12 ct", "A4 +0 ct", "C#2 -7 ct"; empty when unknown. */
    juce::String name() const;
};

/** Names `hz`; a pitch that is not positive and finite gives an unknown note. */
RootNote rootNoteOf (double hz);

/** The pitch a listener hears in a kick whose tracked frequency and amplitude are given per sample:
    the pitch that half of the body's energy (from `bodyStart` on) lies below. Returns 0 when no
    sample there carries energy. */
double perceivedKickPitch (const std::vector<double>& frequencyCurve,
                           const std::vector<double>& amplitudeCurve, int bodyStart);

/** The same for a tracked kick: its final frequency curve and amplitude curve, built as the
    pitch-tail and tone stages build them, from firstBodySample on. Extraction thread; allocates. */
double perceivedKickPitch (TrackedPitch pitch, int onsetIndex, double sampleRate);

/** Where the tracked curves start to describe the kick's body: past the attack (the beater's click
    throws the tracker off for about 10 ms), and past the first tracked half-cycle, which runs from
    the region's start and so holds the lead-in, together with the ramp that smooths its step into
    the next one. */
int firstBodySample (const std::vector<int>& peakWidths, int onsetIndex, double sampleRate);

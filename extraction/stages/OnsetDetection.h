#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** Where the kick begins in the region, and where its attack has peaked. */
struct Onset
{
    /** First region sample at which the spectral flux reaches the onset threshold; 0 if it never does. */
    int onsetIndex = 0;
    /** First sample after the onset at which the flux falls; 0 if none. */
    int fluxPeakIndex = 0;
};

/** The spectral flux of the region's normalised first difference, one value per region sample,
    delayed by half a frame so that each value sits where its frame's new material ends.
    Extraction thread; allocates. */
std::vector<float> spectralFluxCurve (const juce::AudioBuffer<float>& region, double sampleRate);

/** The onset threshold test and the search for the flux peak on a per-sample flux curve. */
Onset findOnset (const std::vector<float>& fluxCurve);

/** Extraction thread; allocates. A silent region gives onset and flux peak 0. */
Onset detectOnset (const juce::AudioBuffer<float>& region, double sampleRate);

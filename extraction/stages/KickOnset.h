#pragma once

#include "extraction/stages/OnsetDetection.h"

#include <juce_audio_basics/juce_audio_basics.h>

/** Which rule finds the kick's onset in the region. */
enum class OnsetRule
{
    /** The threshold on the spectral flux: the default, as every saved state has it. */
    spectralFlux,
    /** The first sharp rise of the low band (see KickFinder::findKickInRegion): catches a kick
        whose soft attack never lifts the flux to the threshold, and is not fooled by a hat
        landing on or after it. */
    kick
};

/** The onset by the low-band rule, and the flux peak as the first fall of the flux curve after it.
    When the low band never rises sharply, the flux rule's result. Extraction thread; allocates. */
Onset detectKickOnset (const juce::AudioBuffer<float>& region, double sampleRate);

/** The onset by `rule`. */
Onset detectOnsetBy (OnsetRule rule, const juce::AudioBuffer<float>& region, double sampleRate);

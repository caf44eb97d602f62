#pragma once

#include "extraction/Extractor.h"

/** The settings a fresh plug-in instance starts with, shared by the processor and velmora-extract
    so that the tool extracts exactly what a newly loaded plug-in would. */
namespace KickDefaults
{
constexpr bool smoothReleaseEnabled = true;
constexpr bool stereoOutputEnabled = true;
constexpr bool mixEnvelopeEnabled = true;
constexpr bool sensitivityEnvelopeEnabled = true;
constexpr bool noiseEnvelopeEnabled = false;
constexpr bool tonalEnvelopeEnabled = false;

/** The default envelopes are drawn for 44100 Hz material of this many samples. */
constexpr long envelopeLength = 44100;
constexpr double envelopeSampleRate = 44100.0;

/** A freshly loaded file is marked from its start for 150 ms. */
constexpr double initialSectionMilliseconds = 150.0;

BreakpointEnvelope mixEnvelope();
BreakpointEnvelope sensitivityEnvelope();
BreakpointEnvelope noiseEnvelope();
BreakpointEnvelope tonalEnvelope();

/** Moves every breakpoint and the length by `ratio` (truncating), so a drawn shape keeps its timing
    in seconds when the material's sample rate changes. A ratio of exactly 1 changes nothing. */
void rescaleEnvelope (BreakpointEnvelope& envelope, double ratio);

/** The end marker set on load: 150 ms after the start, or the file's last sample if that is sooner. */
int initialEndSample (juce::int64 lengthInSamples, double sampleRate);

/** A complete request with the default switches and envelopes, the envelopes rescaled from
    44100 Hz to `sampleRate` as loading a file at that rate does. */
ExtractionParameters request (int startSample, int endSample, double sampleRate);
} // namespace KickDefaults

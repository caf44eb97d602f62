#pragma once

#include "extraction/job/ExtractionRequest.h"

/** What loading a file does with the markers, shared by the processor and velmora-extract so that
    the tool extracts exactly what a newly loaded plug-in would. The switches and envelopes a fresh
    plug-in starts with are KickSettings::defaults(). */
namespace KickDefaults
{
/** A freshly loaded file is marked from its start for 150 ms. */
constexpr double initialSectionMilliseconds = 150.0;

/** The end marker set on load: 150 ms after the start, or the file's last sample if that is sooner. */
int initialEndSample (juce::int64 lengthInSamples, double sampleRate);

/** A complete request with the default switches and envelopes, the envelopes rescaled from
    44100 Hz to `sampleRate` as loading a file at that rate does. */
ExtractionParameters request (int startSample, int endSample, double sampleRate);
} // namespace KickDefaults

#pragma once

#include "extraction/analysis/BassRemoval.h"
#include "extraction/job/KickSettings.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

/** What a request reads of the input around its markers. */
namespace ExtractionRegion
{
/** A marked region longer than this is cut to its first part this long. */
constexpr double longestSeconds = 1.5;
/** The file read on each side of the region, for the stages that look just beyond it. */
constexpr double contextSeconds = 0.05;
} // namespace ExtractionRegion

/** A request for one extraction: the markers, and the processor's switches and envelopes. The
    pipeline always takes the start marker as it is (no snapping to a zero crossing). */
struct ExtractionParameters
{
    int startSample = 0;
    int endSample = 0;
    KickSettings settings;
};

/** Figures of one request, for the command-line tool and for tests: where the region was read and
    what the pipeline found in it. A figure that the request did not get far enough to produce
    stays at -1 (positions) or 0.0 (frequencies). */
struct ExtractionDiagnostics
{
    /** The markers as used: limited to the file, the end also to the longest region after the start. */
    juce::int64 startSample = -1;
    juce::int64 endSample = -1;
    /** The part of the file read for the request, and the region's offsets into it. */
    juce::int64 readStart = -1;
    juce::int64 readCount = -1;
    long long startOffset = -1;
    long long endOffset = -1;
    /** Filled by the pipeline: onset and flux peak as region samples, and the tracked pitch in Hz
        at the onset and at the end of the kick. */
    int onsetIndex = -1;
    int fluxPeakIndex = -1;
    double firstFrequency = 0.0;
    double lastFrequency = 0.0;
    /** The pitch a listener hears in the rebuilt kick (see perceivedKickPitch), in Hz: the kick's
        root note. */
    double rootNoteHz = 0.0;
    /** With bass removal on: what it took out of the region and what it left as the kick's. */
    BassRemovalReport bass;
};

/** Everything one request produced. The job publishes each one whole and never changes it after. */
struct ExtractionResult
{
    /** True when the pipeline produced a kick; `message` is empty then, else the reason shown. */
    bool success = false;
    juce::String message;
    /** Which input the request read (Extractor::getInputGeneration() at the time): an outcome whose
        generation is no longer the current one belongs to an input that has since been replaced. */
    juce::uint64 inputGeneration = 0;
    /** Which request it answers: Extractor::getRequestCount() just after that request was made. */
    juce::uint64 requestNumber = 0;
    /** On success: the marked region as the pipeline saw it, the kick at the file's rate and the
        kick at the host's rate (before the full-scale limiting). Empty otherwise. */
    juce::AudioBuffer<float> region;
    juce::AudioBuffer<float> kick;
    juce::AudioBuffer<float> hostRateKick;
    ExtractionDiagnostics diagnostics;
};

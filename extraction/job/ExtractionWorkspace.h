#pragma once

#include "extraction/analysis/BassRemoval.h"
#include "extraction/dsp/SignalFunctions.h"
#include "extraction/dsp/SpectrumAnalysis.h"
#include "extraction/job/SideTask.h"
#include "extraction/stages/PartialBody.h"
#include "extraction/stages/RepeatRemoval.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** Buffers the pipeline keeps from one request to the next, owned by the job (the Extractor), or by
    whoever runs the pipeline directly, and handed to the stages by reference. Each grows to the
    largest request seen and is then reused, so a request neither asks the system for fresh pages
    nor clears memory it is about to overwrite; a region of 1.5 s at 96 kHz keeps about 10 MB here.
    Holds nothing between requests that a stage reads before writing it. One thread at a time (the
    extraction thread), helped by its side thread. */
struct ExtractionWorkspace
{
    /** What a request read of the file: the region with its context on each side (all of the file's
        channels), and the tone the pipeline synthesises. */
    juce::AudioBuffer<float> material, tone;

    /** What one channel of the residual separation works on: its spectrum, its medians and their
        working rows. With one channel to separate, the second is the side thread's scratch for
        that channel's tonal part, its spectrum's magnitudes holding the masked ones. */
    struct ResidualChannel
    {
        FramedSpectrum spectrum;
        std::vector<float> transform, row, median, mask;
    };

    /** The region made mono for the mix stage, and the residual's parts, which refer to the
        low-pass's lane storage (idle by then) rather than holding memory of their own: valid until
        the next low-pass or separation with this workspace. */
    juce::AudioBuffer<float> monoRegion;
    juce::AudioBuffer<float> noise, tonal;
    ResidualChannel residualChannels[2];

    /** The full body's: what the tone leaves of the region's low band, which the kick's partials
        are fitted to, and the fits' equations. */
    PartialBodyScratch partialBody;

    LowPassScratch lowPass;

    /** The bass removal's: the file around the region, the input with the bass taken out, and its
        analysis. */
    juce::AudioBuffer<float> bassMaterial, bassFreeInput;
    BassRemovalScratch bass;

    /** With repeat removal: the file around the region, read for this request, and the stage's memory. */
    juce::AudioBuffer<float> repeatSurroundings;
    RepeatRemoval::Scratch repeatRemoval;

    /** The thread the pipeline's side tasks run on, kept parked between them and between requests,
        so that a short region can use a second core as well. Started by the first side task. */
    SideThread sideThread;
};

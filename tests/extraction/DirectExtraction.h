#pragma once

#include "extraction/job/ExtractionPipeline.h"
#include "extraction/job/ExtractionWorkspace.h"
#include "extraction/job/KickDefaults.h"
#include "extraction/stages/KickOnset.h"

#include <vector>

/** Runs the pipeline straight on material held in memory, on the calling thread: the way the
    benchmarks drive it, without a file or the job's thread. */
namespace DirectExtraction
{
struct Outcome
{
    /** success and message; its buffers are moved to `kick` (the file-rate kick) and dropped. */
    ExtractionResult result;
    ExtractionDiagnostics diagnostics;
    juce::AudioBuffer<float> kick;
};

/** `input` is everything the job would have read; the markers are indices into it. The pipeline
    runs with `settings`, at `sampleRate`, the host at the same rate. */
inline Outcome run (ExtractionWorkspace& workspace, const juce::AudioBuffer<float>& input,
                    long long startOffset, long long endOffset, double sampleRate, KickSettings settings)
{
    const ExtractionInput material { input, startOffset, endOffset };
    Outcome outcome;
    outcome.result
        = ExtractionPipeline::run (material, std::move (settings), sampleRate, sampleRate, workspace);
    outcome.diagnostics = outcome.result.diagnostics;
    outcome.kick = std::move (outcome.result.kick);
    outcome.result.region = {};
    outcome.result.hostRateKick = {};
    return outcome;
}

/** The same with the settings a fresh plug-in has, and the onset found by `onsetRule`. */
inline Outcome extract (ExtractionWorkspace& workspace, const juce::AudioBuffer<float>& input,
                        int startOffset, int endOffset, double sampleRate,
                        OnsetRule onsetRule = OnsetRule::spectralFlux)
{
    auto request = KickDefaults::request (0, endOffset - startOffset, sampleRate);
    request.settings.kickOnsetEnabled = onsetRule == OnsetRule::kick;
    return run (workspace, input, startOffset, endOffset, sampleRate, std::move (request.settings));
}

/** `region` alone, read as the job reads a file: with 50 ms of silent context on each side of
    markers that hold the whole region. */
inline Outcome extractRegion (ExtractionWorkspace& workspace, const juce::AudioBuffer<float>& region,
                              double sampleRate, OnsetRule onsetRule = OnsetRule::spectralFlux)
{
    const int margin = (int) (ExtractionRegion::contextSeconds * sampleRate);
    const int length = region.getNumSamples();
    juce::AudioBuffer<float> padded (region.getNumChannels(), length + 2 * margin);
    padded.clear();
    for (int c = 0; c < region.getNumChannels(); ++c)
        padded.copyFrom (c, margin, region, c, 0, length);
    return extract (workspace, padded, margin, margin + length - 1, sampleRate, onsetRule);
}

/** A mono signal as a two-channel buffer, both channels the same. */
inline juce::AudioBuffer<float> stereo (const std::vector<float>& mono)
{
    juce::AudioBuffer<float> buffer (2, (int) mono.size());
    for (int c = 0; c < 2; ++c)
        buffer.copyFrom (c, 0, mono.data(), (int) mono.size());
    return buffer;
}
} // namespace DirectExtraction

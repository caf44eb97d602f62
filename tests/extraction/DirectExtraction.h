#pragma once

#include "extraction/job/Extractor.h"
#include "extraction/job/KickDefaults.h"
#include "extraction/stages/KickOnset.h"

#include <vector>

/** Runs the pipeline straight on material held in memory, on the calling thread, with the settings
    a fresh plug-in has: the way the benchmarks drive it, without a file or the job's thread. */
namespace DirectExtraction
{
struct Outcome
{
    ExtractionResult result;
    ExtractionDiagnostics diagnostics;
    juce::AudioBuffer<float> kick;
};

/** `input` is everything the job would have read; the markers are indices into it. */
inline Outcome extract (Extractor& extractor, const juce::AudioBuffer<float>& input, int startOffset,
                        int endOffset, double sampleRate, OnsetRule onsetRule = OnsetRule::spectralFlux)
{
    extractor.inputSampleRate = sampleRate;
    extractor.hostSampleRate = sampleRate;
    extractor.inputBuffer.makeCopyOf (input);
    {
        const juce::ScopedLock lock (extractor.resultLock);
        extractor.diagnostics = {};
        extractor.result = {};
    }
    auto request = KickDefaults::request (0, endOffset - startOffset, sampleRate);
    request.settings.kickOnsetEnabled = onsetRule == OnsetRule::kick;
    extractor.extract (startOffset, endOffset, true, request.settings);
    Outcome outcome;
    outcome.result = extractor.getResult();
    outcome.diagnostics = extractor.getDiagnostics();
    extractor.copyExtractionOutput (outcome.kick);
    return outcome;
}

/** `region` alone, read as the job reads a file: with 50 ms of silent context on each side of
    markers that hold the whole region. */
inline Outcome extractRegion (Extractor& extractor, const juce::AudioBuffer<float>& region, double sampleRate,
                              OnsetRule onsetRule = OnsetRule::spectralFlux)
{
    const int margin = (int) (0.05 * sampleRate);
    const int length = region.getNumSamples();
    juce::AudioBuffer<float> padded (region.getNumChannels(), length + 2 * margin);
    padded.clear();
    for (int c = 0; c < region.getNumChannels(); ++c)
        padded.copyFrom (c, margin, region, c, 0, length);
    return extract (extractor, padded, margin, margin + length - 1, sampleRate, onsetRule);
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

#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** The pipeline's stateless signal functions. The stages call them here, needing nothing of the
    extraction job; the Extractor derives from this, so each is reachable as Extractor::name too.
    Any thread; they allocate only their results. Buffers and curves passed by const reference are
    only read. */
struct SignalFunctions
{
    static void bufferToMono (const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& destination);
    static void subtractBuffers (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b,
                                 juce::AudioBuffer<float>& out, int numSamples);
    static void applyLimiter (juce::AudioBuffer<float>& buffer, int channel, double sampleRate);
    static std::vector<double> padBufferWithValue (const std::vector<double>& values, int length,
                                                   double value);
    static std::vector<double> resampleVectorCubic (const std::vector<double>& values, unsigned long newSize);
    static void medianFilter (const std::vector<float>& input, std::vector<float>& output, int windowSize);

    /** Where the glitch rejection of extractKickDrumPeakWidths takes its first reference from. */
    enum class GlitchReference
    {
        /** The signal's first half-cycle, whatever it holds. */
        firstHalfCycle,
        /** The first half-cycle that starts at or after startIndex. Meant for a start placed on the
            kick's first half-cycle: what comes before it is lead-in, and measured against a
            lead-in half-cycle, which is often far longer, the kick's first half-cycles would be
            taken for glitches and merged. The half-cycle that straddles startIndex is kept. */
        firstAfterStart
    };

    static std::vector<int>
    extractKickDrumPeakWidths (const juce::AudioBuffer<float>& buffer, int startIndex, double rateFactor,
                               GlitchReference reference = GlitchReference::firstHalfCycle);
    static void applyExtraDecayPeaks (std::vector<int>& widths, int count);
    static std::vector<double> generateFrequencyEnvelopeFromPeakWidths (const std::vector<int>& widths,
                                                                        double sampleRate);

    /** The low-pass that follows the cutoff curve, forward and backward, at `sampleRate`. `input`
        and `output` may be the same buffer. */
    static void applyLowPassEnvelopeFiltering (const juce::AudioBuffer<float>& input,
                                               juce::AudioBuffer<float>& output,
                                               const std::vector<double>& cutoffCurve, double sampleRate);
    /** The same four times, clipped between passes, then limited. */
    static void applyLowPassEnvelopeFilteringMultiPass (const juce::AudioBuffer<float>& input,
                                                        juce::AudioBuffer<float>& output,
                                                        const std::vector<double>& cutoffCurve,
                                                        double sampleRate);
    static void applyTailFiltering (juce::AudioBuffer<float>* buffer, double sampleRate, long tailStart,
                                    long fadeLength);
};

/** Running sums of half-cycle widths: the sample index at which each half-cycle ends. */
std::vector<int> peakWidthsToZeroCrossings (const std::vector<int>& widths);

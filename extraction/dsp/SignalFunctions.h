#pragma once

#include "extraction/job/ExtractionCancellation.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <functional>
#include <vector>

/** Working storage the curve-following low-pass can keep between calls, so that a call neither
    allocates nor touches fresh memory once it has seen its longest input: the side-by-side channels
    (four floats per sample) followed by the filter's per-sample tuning (three floats per sample).
    Other stages may use it while the low-pass is idle. */
struct LowPassScratch
{
    std::vector<float> lanes;
};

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
    /** The same on several buffers along one curve in one go, each input into the output at the same
        place; buffers may differ in length and channel count. The channels share the filter's
        per-sample tuning and run side by side, so this costs little more than the longest buffer
        alone. Each output is the same to the bit as from its own call. */
    static void
    applyLowPassEnvelopeFilteringMultiPass (const std::vector<const juce::AudioBuffer<float>*>& inputs,
                                            const std::vector<juce::AudioBuffer<float>*>& outputs,
                                            const std::vector<double>& cutoffCurve, double sampleRate,
                                            LowPassScratch* scratch = nullptr);
    /** The same, leaving the outputs from `firstDeferred` on to the returned function (their samples
        written and limited), which may run on another thread while the caller reads the outputs
        before them; until it has run, `scratch` is in use and those outputs are its alone. Outputs
        that do not all lie in the last group of channels filtered side by side are finished here
        instead, and the function does nothing. The outputs are the same to the bit either way. */
    static std::function<void()>
    applyLowPassEnvelopeFilteringMultiPass (const std::vector<const juce::AudioBuffer<float>*>& inputs,
                                            const std::vector<juce::AudioBuffer<float>*>& outputs,
                                            const std::vector<double>& cutoffCurve, double sampleRate,
                                            LowPassScratch& scratch, size_t firstDeferred);
    static void applyTailFiltering (juce::AudioBuffer<float>* buffer, double sampleRate, long tailStart,
                                    long fadeLength);
    /** applyTailFiltering's two steps, for callers that filter before they know where the tail
        starts. The filters: channel 0 of `buffer` high-passed, and `lowPassed` (one channel) that
        low-passed too. Then the crossfade from the one to the other over fadeLength samples from
        tailStart. Filters followed by the crossfade give applyTailFiltering's result whenever the
        tail starts inside the buffer (it leaves the buffer alone otherwise). */
    static void applyTailFilters (juce::AudioBuffer<float>& buffer, juce::AudioBuffer<float>& lowPassed,
                                  double sampleRate);
    static void crossfadeIntoTail (juce::AudioBuffer<float>& buffer,
                                   const juce::AudioBuffer<float>& lowPassed, long tailStart,
                                   long fadeLength);
};

/** Point i of resampleVectorCubic over `count` values that `valueAt (index)` gives (count >= 1,
    newSize >= 2), for callers whose curve is a view of another (a part of it, or it padded), or that
    want single points: only the four values around the point are read. Same arithmetic, same
    results. */
template <typename ValueAt>
double cubicPointAt (ValueAt&& valueAt, long long count, unsigned long newSize, unsigned long i)
{
    const long long last = count - 1;
    const double step = static_cast<double> (last) / static_cast<double> (newSize - 1);
    const double position = static_cast<double> (i) * step;
    const long long l = std::min (static_cast<long long> (static_cast<int> (position)), last);
    const double mu = position - static_cast<double> (l);

    const double y0 = valueAt (std::max (l - 1, 0LL));
    const double y1 = valueAt (std::max (l, 0LL));
    const double y2 = valueAt (std::min (l + 1, last));
    const double y3 = valueAt (std::min (l + 2, last));

    const double a0 = y3 - y2 - y0 + y1;
    const double a1 = y0 - y1 - a0;
    const double a2 = y2 - y0;

    return a0 * mu * mu * mu + a1 * mu * mu + a2 * mu + y1;
}

/** resampleVectorCubic over `count` values that `valueAt (index)` gives, without a copy of them. */
template <typename ValueAt>
std::vector<double> resampleCubicFrom (ValueAt&& valueAt, long long count, unsigned long newSize)
{
    if (newSize == 0 || count <= 0)
        return {};

    // One point has no spacing to divide by; the curve's start is the only value that both ends
    // of any stretch agree on.
    if (newSize == 1)
        return { valueAt (0LL) };

    std::vector<double> result (newSize);
    ExtractionCancellation::forEachSample (
        newSize, [&] (unsigned long i) { result[i] = cubicPointAt (valueAt, count, newSize, i); });
    return result;
}

/** Running sums of half-cycle widths: the sample index at which each half-cycle ends. */
std::vector<int> peakWidthsToZeroCrossings (const std::vector<int>& widths);

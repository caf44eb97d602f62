#include "extraction/dsp/SignalFunctions.h"

#include "extraction/job/ExtractionCancellation.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <vector>

namespace
{
constexpr float butterworthResonance = 0.70710677f;

/** The state-variable low-pass coefficients for one sample of the cutoff curve. */
struct SvfCoefficients
{
    float g;
    float gPlusR2;
    float h;
};

/** Per-sample coefficients of a curve-following juce::dsp::StateVariableTPTFilter<float> low-pass,
    worked out one sample after the other (tune (0), tune (1), ...) into `storage`.

    The filter is re-tuned on every sample, which costs a tan() each time; the tuning depends only on
    the curve, so it is worked out once per sample and shared by every channel, both directions
    and all passes. It is worked out during the first forward pass, where the processor overlaps it
    with the filter's chain of dependent steps. The arithmetic is that of the juce filter's own
    update() and processSample(), in the same types and order, so the output is the same to the last
    bit (the tests hold it to that). */
class CurveTuning
{
public:
    CurveTuning (const std::vector<double>& cutoffCurve, int numSamples, double sampleRate, float* storage)
        : curve (cutoffCurve)
        , rate (sampleRate)
        , ceiling (sampleRate * 0.5 * 0.98)
        , lastCurveIndex (cutoffCurve.empty() ? 0 : cutoffCurve.size() - 1)
        , coefficients (reinterpret_cast<SvfCoefficients*> (storage))
    {
        static_assert (sizeof (SvfCoefficients) == 3 * sizeof (float));
        if (numSamples > 0 && cutoffCurve.empty())
            throw std::out_of_range ("low-pass: empty cutoff curve");
    }

    /** Works out sample j's coefficients, once those of every sample before it are. */
    const SvfCoefficients& tune (size_t j) noexcept
    {
        const auto cutoff
            = static_cast<float> (std::min (ceiling, 2.0 * curve[std::min (j, lastCurveIndex)]));
        if (j == 0 || cutoff != previousCutoff)
        {
            const auto g = static_cast<float> (std::tan (juce::MathConstants<double>::pi * cutoff / rate));
            current.g = g;
            current.gPlusR2 = g + r2;
            current.h = static_cast<float> (1.0 / (1.0 + r2 * g + g * g));
            previousCutoff = cutoff;
        }
        coefficients[j] = current;
        tunedCount = j + 1;
        return coefficients[j];
    }

    /** Works out the coefficients not yet worked out below `count`. */
    void tuneUpTo (size_t count)
    {
        ExtractionCancellation::forEachSample (count,
                                               [this] (size_t j)
                                               {
                                                   if (j >= tunedCount)
                                                       tune (j);
                                               });
    }

    const SvfCoefficients* tuned() const noexcept { return coefficients; }

private:
    const std::vector<double>& curve;
    const double rate, ceiling;
    const float r2 = static_cast<float> (1.0 / butterworthResonance);
    const size_t lastCurveIndex;
    SvfCoefficients* coefficients;
    float previousCutoff = 0.0f;
    SvfCoefficients current {};
    size_t tunedCount = 0;
};

using Lanes = juce::dsp::SIMDRegister<float>;
constexpr int laneCount = (int) Lanes::SIMDNumElements;

/** One channel to filter: `length` samples read from `in`, written to `out` (which may be `in`). */
struct FilterChannel
{
    const float* in;
    float* out;
    int length;
};

/** Each sample waits on the one before it, so one channel at a time leaves the processor idle most
    of the time. The channels share their coefficients sample by sample, so up to laneCount of them
    run side by side in the lanes of one SIMD register: the same operations in the same order on
    every lane, so each lane's result is that of a channel filtered by itself, to the bit.

    Channels of different lengths share the lanes: a shorter channel's lane is set to zero past its
    end before every backward pass, so that pass starts at the channel's own last sample from a
    zero state, as it would alone (zero in with a zero state gives exactly zero out). */
class LaneGroup
{
public:
    LaneGroup (CurveTuning& tuningToUse, const FilterChannel* channelsToUse, int count, float* storage)
        : tuning (tuningToUse)
        , coefficients (tuningToUse.tuned())
        , channels (channelsToUse)
        , numChannels (count)
    {
        for (int l = 0; l < numChannels; ++l)
            length = std::max (length, channels[l].length);

        // The allocator's blocks are aligned for any register the framework's SIMD type uses.
        lanes = reinterpret_cast<Lanes*> (storage);
        jassert (reinterpret_cast<uintptr_t> (lanes) % alignof (Lanes) == 0);
        float* flat = values();
        for (int j = 0; j < length; ++j)
            for (int l = 0; l < laneCount; ++l)
                flat[j * laneCount + l]
                    = l < numChannels && j < channels[l].length ? channels[l].in[j] : 0.0f;
    }

    /** One forward and one backward pass; the first group's first forward pass tunes the filter. */
    void filterBothWays (bool tuneOnTheWay)
    {
        ExtractionCancellation::throwIfCancelled();
        if (tuneOnTheWay)
            forwardTuning();
        else
            forward();
        silencePastEachEnd();
        ExtractionCancellation::throwIfCancelled();
        backward();
    }

    void clipToFullScale() noexcept
    {
        const auto low = Lanes::expand (-1.0f), high = Lanes::expand (1.0f);
        for (int j = 0; j < length; ++j)
            lanes[j] = Lanes::max (Lanes::min (lanes[j], high), low);
    }

    /** Writes lanes from .. to - 1 of lane storage filtered for `count` channels into their outputs. */
    static void writeBackFrom (const float* flat, const FilterChannel* channels, int count, int from) noexcept
    {
        for (int l = from; l < count; ++l)
            for (int j = 0; j < channels[l].length; ++j)
                channels[l].out[j] = flat[j * laneCount + l];
    }

    /** Writes lanes from .. to - 1 into their channels' outputs. */
    void writeBack (int from, int to) const noexcept
    {
        writeBackFrom (values(), channels, std::min (to, numChannels), from);
    }

private:
    static Lanes tick (const SvfCoefficients& c, Lanes x, Lanes& s1, Lanes& s2) noexcept
    {
        const auto g = Lanes::expand (c.g);
        const auto yHP = Lanes::expand (c.h) * (x - s1 * Lanes::expand (c.gPlusR2) - s2);
        const auto yBP = yHP * g + s1;
        s1 = yHP * g + yBP;
        const auto yLP = yBP * g + s2;
        s2 = yBP * g + yLP;
        return yLP;
    }

    void forwardTuning()
    {
        auto s1 = Lanes::expand (0.0f), s2 = Lanes::expand (0.0f);
        ExtractionCancellation::forEachSample (
            length, [&] (int j) { lanes[j] = tick (tuning.tune ((size_t) j), lanes[j], s1, s2); });
    }

    void forward() noexcept
    {
        const SvfCoefficients* c = coefficients;
        auto s1 = Lanes::expand (0.0f), s2 = Lanes::expand (0.0f);
        for (int j = 0; j < length; ++j)
            lanes[j] = tick (c[j], lanes[j], s1, s2);
    }

    void backward() noexcept
    {
        const SvfCoefficients* c = coefficients;
        auto s1 = Lanes::expand (0.0f), s2 = Lanes::expand (0.0f);
        for (int j = length - 1; j >= 0; --j)
            lanes[j] = tick (c[j], lanes[j], s1, s2);
    }

    void silencePastEachEnd() noexcept
    {
        float* flat = values();
        for (int l = 0; l < laneCount; ++l)
            for (int j = l < numChannels ? channels[l].length : length; j < length; ++j)
                flat[j * laneCount + l] = 0.0f;
    }

    // The register type is an array of laneCount floats in memory, lane 0 first.
    float* values() noexcept { return reinterpret_cast<float*> (lanes); }
    const float* values() const noexcept { return reinterpret_cast<const float*> (lanes); }

    CurveTuning& tuning;
    const SvfCoefficients* coefficients;
    const FilterChannel* channels;
    int numChannels;
    int length = 0;
    Lanes* lanes = nullptr;
};

void prepareOutput (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output)
{
    if (output.getNumChannels() != input.getNumChannels() || output.getNumSamples() != input.getNumSamples())
        output.setSize (input.getNumChannels(), input.getNumSamples());
}

/** One pass of the curve-following low-pass from each input into its output, then `clippedRepeats`
    more over the output, each after clipping it to full scale. With `finishLater`, the outputs from
    `firstDeferred` on are not written when they share the last group of lanes with earlier ones:
    the returned function writes them, and must run before the scratch is used again. */
std::function<void()> lowPassAlongCurve (const std::vector<const juce::AudioBuffer<float>*>& inputs,
                                         const std::vector<juce::AudioBuffer<float>*>& outputs,
                                         const std::vector<double>& cutoffCurve, double sampleRate,
                                         int clippedRepeats, LowPassScratch* scratch,
                                         size_t firstDeferred = std::numeric_limits<size_t>::max())
{
    LowPassScratch ownScratch;
    auto& storage = scratch != nullptr ? *scratch : ownScratch;
    if (inputs.size() != outputs.size())
        throw std::invalid_argument ("low-pass: as many outputs as inputs");

    std::vector<FilterChannel> channels;
    int longest = 0;
    size_t firstDeferredChannel = std::numeric_limits<size_t>::max();
    for (size_t b = 0; b < inputs.size(); ++b)
    {
        if (b == firstDeferred)
            firstDeferredChannel = channels.size();
        const auto& input = *inputs[b];
        // The input's channel pointers are taken only after the output is shaped: they may be the
        // same buffer.
        prepareOutput (input, *outputs[b]);
        for (int c = 0; c < input.getNumChannels(); ++c)
            channels.push_back (
                { input.getReadPointer (c), outputs[b]->getWritePointer (c), input.getNumSamples() });
        if (input.getNumChannels() > 0)
            longest = std::max (longest, input.getNumSamples());
    }

    // The lanes first (the allocator aligns the block for them), the tuning after them.
    const auto laneValues = (size_t) longest * laneCount;
    if (storage.lanes.size() < laneValues + 3 * (size_t) longest)
        storage.lanes.resize (laneValues + 3 * (size_t) longest);
    CurveTuning tuning (cutoffCurve, longest, sampleRate, storage.lanes.data() + laneValues);

    // Clipping between passes keeps one loud transient from dominating the later passes.
    for (size_t first = 0; first < channels.size(); first += laneCount)
    {
        const auto count = std::min<size_t> (laneCount, channels.size() - first);
        // Later groups may be longer than the first, which tuned only as far as its own length.
        if (first > 0)
            tuning.tuneUpTo ((size_t) longest);
        LaneGroup group (tuning, channels.data() + first, (int) count, storage.lanes.data());
        group.filterBothWays (first == 0);
        for (int pass = 0; pass < clippedRepeats; ++pass)
        {
            group.clipToFullScale();
            group.filterBothWays (false);
        }
        // Only the last group's lanes stay untouched once this returns.
        const bool last = first + count == channels.size();
        if (last && firstDeferredChannel > first && firstDeferredChannel < channels.size()
            && scratch != nullptr)
        {
            const auto split = (int) (firstDeferredChannel - first);
            group.writeBack (0, split);
            std::vector<FilterChannel> deferred (channels.begin() + (long) first, channels.end());
            float* lanes = storage.lanes.data();
            return [deferred = std::move (deferred), lanes, split]
            { LaneGroup::writeBackFrom (lanes, deferred.data(), (int) deferred.size(), split); };
        }
        group.writeBack (0, laneCount);
    }
    return {};
}

// Up to 48 kHz the framework's single-precision biquad holds the tail filter's corners (15 and
// 80 Hz) to within 0.2 % of their gain. Above, their poles crowd so close to 1 that its float coefficients
// and state lose the gain: the high-pass lifts a 45 Hz kick tail by 9 % at 192 kHz and doubles it at
// 768 kHz, and the tracked amplitude with it. There the same filters run in double precision; at
// the common rates the kick stays what it was.
constexpr double highestSinglePrecisionTailRate = 48000.0;

/** A biquad's coefficients in double precision, normalised so that a0 = 1, as the framework's
    IIRCoefficients forms them (which then rounds them to float). */
struct PreciseBiquad
{
    double b0, b1, b2, a1, a2;
};

PreciseBiquad preciseHighPass (double sampleRate, double frequency, double q)
{
    const double n = std::tan (juce::MathConstants<double>::pi * frequency / sampleRate);
    const double c1 = 1.0 / (1.0 + 1.0 / q * n + n * n);
    return { c1, c1 * -2.0, c1, c1 * 2.0 * (n * n - 1.0), c1 * (1.0 - 1.0 / q * n + n * n) };
}

PreciseBiquad preciseLowPass (double sampleRate, double frequency, double q)
{
    const double n = 1.0 / std::tan (juce::MathConstants<double>::pi * frequency / sampleRate);
    const double c1 = 1.0 / (1.0 + 1.0 / q * n + n * n);
    return { c1, c1 * 2.0, c1, c1 * 2.0 * (1.0 - n * n), c1 * (1.0 - 1.0 / q * n + n * n) };
}

/** `x` filtered forward, then backward from a cleared state: the zero-phase pair of passes that
    filterBothWays below makes, in double precision throughout (transposed direct form II, as the
    framework's filter). */
void filterBothWays (const PreciseBiquad& c, std::vector<double>& x)
{
    const auto pass = [&c] (auto first, auto last)
    {
        double v1 = 0.0, v2 = 0.0;
        for (auto it = first; it != last; ++it)
        {
            const double in = *it;
            const double out = c.b0 * in + v1;
            v1 = c.b1 * in - c.a1 * out + v2;
            v2 = c.b2 * in - c.a2 * out;
            *it = out;
        }
    };
    pass (x.begin(), x.end());
    pass (x.rbegin(), x.rend());
}

/** Runs `filter` forward over channel 0, then backward, so its phase shift cancels. */
void filterBothWays (juce::IIRFilter& filter, juce::AudioBuffer<float>& work)
{
    const int numSamples = work.getNumSamples();

    filter.reset();
    filter.processSamples (work.getWritePointer (0), numSamples);
    work.reverse (0, numSamples);
    filter.reset();
    filter.processSamples (work.getWritePointer (0), numSamples);
    work.reverse (0, numSamples);
}
} // namespace

void SignalFunctions::applyLowPassEnvelopeFiltering (const juce::AudioBuffer<float>& input,
                                                     juce::AudioBuffer<float>& output,
                                                     const std::vector<double>& cutoffCurve,
                                                     double sampleRate)
{
    lowPassAlongCurve ({ &input }, { &output }, cutoffCurve, sampleRate, 0, nullptr);
}

void SignalFunctions::applyLowPassEnvelopeFilteringMultiPass (const juce::AudioBuffer<float>& input,
                                                              juce::AudioBuffer<float>& output,
                                                              const std::vector<double>& cutoffCurve,
                                                              double sampleRate)
{
    applyLowPassEnvelopeFilteringMultiPass ({ &input }, { &output }, cutoffCurve, sampleRate);
}

void SignalFunctions::applyLowPassEnvelopeFilteringMultiPass (
    const std::vector<const juce::AudioBuffer<float>*>& inputs,
    const std::vector<juce::AudioBuffer<float>*>& outputs, const std::vector<double>& cutoffCurve,
    double sampleRate, LowPassScratch* scratch)
{
    lowPassAlongCurve (inputs, outputs, cutoffCurve, sampleRate, 3, scratch);

    for (auto* output : outputs)
        for (int channel = 0; channel < output->getNumChannels(); ++channel)
            applyLimiter (*output, channel, sampleRate);
}

std::function<void()> SignalFunctions::applyLowPassEnvelopeFilteringMultiPass (
    const std::vector<const juce::AudioBuffer<float>*>& inputs,
    const std::vector<juce::AudioBuffer<float>*>& outputs, const std::vector<double>& cutoffCurve,
    double sampleRate, LowPassScratch& scratch, size_t firstDeferred)
{
    auto writeDeferred
        = lowPassAlongCurve (inputs, outputs, cutoffCurve, sampleRate, 3, &scratch, firstDeferred);
    const auto limit = [outputs, sampleRate] (size_t from, size_t to)
    {
        for (size_t b = from; b < to; ++b)
            for (int channel = 0; channel < outputs[b]->getNumChannels(); ++channel)
                applyLimiter (*outputs[b], channel, sampleRate);
    };
    if (!writeDeferred)
    {
        limit (0, outputs.size());
        return [] {};
    }
    limit (0, firstDeferred);
    return [writeDeferred = std::move (writeDeferred), limit, firstDeferred, count = outputs.size()]
    {
        writeDeferred();
        limit (firstDeferred, count);
    };
}

void SignalFunctions::applyTailFiltering (juce::AudioBuffer<float>* buffer, double sampleRate, long tailStart,
                                          long fadeLength)
{
    if (buffer == nullptr)
        throw std::invalid_argument ("applyTailFiltering: no buffer");

    const long numSamples = buffer->getNumSamples();

    if (tailStart >= numSamples || buffer->getNumChannels() == 0)
        return;

    if (tailStart < 0)
        throw std::out_of_range ("applyTailFiltering: tail starts before the buffer");

    juce::AudioBuffer<float> work;
    applyTailFilters (*buffer, work, sampleRate);
    crossfadeIntoTail (*buffer, work, tailStart, fadeLength);
}

void SignalFunctions::applyTailFilters (juce::AudioBuffer<float>& buffer, juce::AudioBuffer<float>& work,
                                        double sampleRate)
{
    const long numSamples = buffer.getNumSamples();
    work.setSize (1, static_cast<int> (numSamples), false, false, true);
    work.copyFrom (0, 0, buffer, 0, 0, static_cast<int> (numSamples));

    if (sampleRate <= highestSinglePrecisionTailRate)
    {
        juce::IIRFilter filter;

        ExtractionCancellation::throwIfCancelled();
        filter.setCoefficients (juce::IIRCoefficients::makeHighPass (sampleRate, 15.0, 0.8));
        filterBothWays (filter, work);
        buffer.copyFrom (0, 0, work, 0, 0, static_cast<int> (numSamples));

        ExtractionCancellation::throwIfCancelled();
        filter.setCoefficients (juce::IIRCoefficients::makeLowPass (sampleRate, 80.0, 0.8));
        filterBothWays (filter, work);
    }
    else
    {
        const float* source = work.getReadPointer (0);
        std::vector<double> precise (source, source + numSamples);

        ExtractionCancellation::throwIfCancelled();
        filterBothWays (preciseHighPass (sampleRate, 15.0, 0.8), precise);
        float* highPassed = buffer.getWritePointer (0);
        for (long i = 0; i < numSamples; ++i)
            highPassed[i] = static_cast<float> (precise[(size_t) i]);

        ExtractionCancellation::throwIfCancelled();
        filterBothWays (preciseLowPass (sampleRate, 80.0, 0.8), precise);
        float* lowPassed = work.getWritePointer (0);
        for (long i = 0; i < numSamples; ++i)
            lowPassed[i] = static_cast<float> (precise[(size_t) i]);
    }
    ExtractionCancellation::throwIfCancelled();
}

void SignalFunctions::crossfadeIntoTail (juce::AudioBuffer<float>& buffer,
                                         const juce::AudioBuffer<float>& work, long tailStart,
                                         long fadeLength)
{
    const long numSamples = buffer.getNumSamples();
    if (tailStart < 0 || tailStart >= numSamples - 1 || fadeLength <= 0)
        return;

    const long fade = std::min (numSamples - tailStart, fadeLength);
    float* highPassed = buffer.getWritePointer (0) + tailStart;
    const float* lowPassed = work.getReadPointer (0) + tailStart;

    for (long k = 0; k < fade; ++k)
    {
        const double weight = (std::cos (juce::MathConstants<double>::pi * static_cast<double> (k)
                                         / static_cast<double> (fade))
                               + 1.0)
            * 0.5;
        highPassed[k] = static_cast<float> (highPassed[k] * weight + lowPassed[k] * (1.0 - weight));
    }
}

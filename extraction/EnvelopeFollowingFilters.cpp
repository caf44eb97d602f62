#include "extraction/SignalFunctions.h"

#include "extraction/ExtractionCancellation.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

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

/** Per-sample coefficients of a curve-following juce::dsp::StateVariableTPTFilter<float> low-pass.

    The filter is re-tuned on every sample, which costs a tan() each time; the tuning depends only on
    the curve, so it is worked out once per sample here and shared by every channel, both directions
    and all passes. The arithmetic is that of the juce filter's own update() and processSample(), in
    the same types and order, so the output is the same to the last bit (the tests hold it to that). */
class CurveFollowingLowPass
{
public:
    CurveFollowingLowPass (const std::vector<double>& cutoffCurve, int numSamples, double sampleRate)
    {
        if (numSamples <= 0)
            return;

        if (cutoffCurve.empty())
            throw std::out_of_range ("low-pass: empty cutoff curve");

        const double ceiling = sampleRate * 0.5 * 0.98;
        const float r2 = static_cast<float> (1.0 / butterworthResonance);
        const size_t lastCurveIndex = cutoffCurve.size() - 1;

        coefficients.resize (static_cast<size_t> (numSamples));

        float previousCutoff = 0.0f;
        SvfCoefficients current {};

        ExtractionCancellation::forEachSample (
            coefficients.size(),
            [&] (size_t j)
            {
                const auto cutoff = static_cast<float> (
                    std::min (ceiling, 2.0 * cutoffCurve[std::min (j, lastCurveIndex)]));

                if (j == 0 || cutoff != previousCutoff)
                {
                    const auto g = static_cast<float> (
                        std::tan (juce::MathConstants<double>::pi * cutoff / sampleRate));
                    current.g = g;
                    current.gPlusR2 = g + r2;
                    current.h = static_cast<float> (1.0 / (1.0 + r2 * g + g * g));
                    previousCutoff = cutoff;
                }

                coefficients[j] = current;
            });
    }

    /** One forward and one backward pass over every channel of `output`, reading `input`. */
    void process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output) const
    {
        const int numChannels = output.getNumChannels();
        int channel = 0;

        // Each sample waits on the one before it, so a lone channel leaves the processor idle
        // most of the time; two channels side by side fill those gaps.
        for (; channel + 1 < numChannels; channel += 2)
        {
            ExtractionCancellation::throwIfCancelled();
            processPair (input.getReadPointer (channel), output.getWritePointer (channel),
                         input.getReadPointer (channel + 1), output.getWritePointer (channel + 1));
        }

        ExtractionCancellation::throwIfCancelled();
        if (channel < numChannels)
            processOne (input.getReadPointer (channel), output.getWritePointer (channel));
    }

private:
    static float tick (const SvfCoefficients& c, float x, float& s1, float& s2) noexcept
    {
        const float yHP = c.h * (x - s1 * c.gPlusR2 - s2);
        const float yBP = yHP * c.g + s1;
        s1 = yHP * c.g + yBP;
        const float yLP = yBP * c.g + s2;
        s2 = yBP * c.g + yLP;
        return yLP;
    }

    void processOne (const float* in, float* out) const noexcept
    {
        const int numSamples = static_cast<int> (coefficients.size());
        const SvfCoefficients* c = coefficients.data();

        float s1 = 0.0f, s2 = 0.0f;
        for (int j = 0; j < numSamples; ++j)
            out[j] = tick (c[j], in[j], s1, s2);

        s1 = 0.0f;
        s2 = 0.0f;
        for (int j = numSamples - 1; j >= 0; --j)
            out[j] = tick (c[j], out[j], s1, s2);
    }

    void processPair (const float* inA, float* outA, const float* inB, float* outB) const noexcept
    {
        const int numSamples = static_cast<int> (coefficients.size());
        const SvfCoefficients* c = coefficients.data();

        float a1 = 0.0f, a2 = 0.0f, b1 = 0.0f, b2 = 0.0f;
        for (int j = 0; j < numSamples; ++j)
        {
            const float xA = inA[j];
            const float xB = inB[j];
            outA[j] = tick (c[j], xA, a1, a2);
            outB[j] = tick (c[j], xB, b1, b2);
        }

        a1 = a2 = b1 = b2 = 0.0f;
        for (int j = numSamples - 1; j >= 0; --j)
        {
            const float xA = outA[j];
            const float xB = outB[j];
            outA[j] = tick (c[j], xA, a1, a2);
            outB[j] = tick (c[j], xB, b1, b2);
        }
    }

    std::vector<SvfCoefficients> coefficients;
};

void prepareOutput (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output)
{
    if (output.getNumChannels() != input.getNumChannels() || output.getNumSamples() != input.getNumSamples())
        output.setSize (input.getNumChannels(), input.getNumSamples());
}

/** One pass of the curve-following low-pass from `input` into `output`, then `clippedRepeats` more
    over `output`, each after clipping it to full scale. */
void lowPassAlongCurve (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output,
                        const std::vector<double>& cutoffCurve, double sampleRate, int clippedRepeats)
{
    const CurveFollowingLowPass lowPass (cutoffCurve, input.getNumChannels() > 0 ? input.getNumSamples() : 0,
                                         sampleRate);
    prepareOutput (input, output);
    lowPass.process (input, output);

    // Clipping between passes keeps one loud transient from dominating the later passes.
    for (int pass = 0; pass < clippedRepeats; ++pass)
    {
        for (int channel = 0; channel < output.getNumChannels(); ++channel)
            juce::FloatVectorOperations::clip (output.getWritePointer (channel),
                                               output.getReadPointer (channel), -1.0f, 1.0f,
                                               output.getNumSamples());

        lowPass.process (output, output);
    }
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
    lowPassAlongCurve (input, output, cutoffCurve, sampleRate, 0);
}

void SignalFunctions::applyLowPassEnvelopeFilteringMultiPass (const juce::AudioBuffer<float>& input,
                                                              juce::AudioBuffer<float>& output,
                                                              const std::vector<double>& cutoffCurve,
                                                              double sampleRate)
{
    lowPassAlongCurve (input, output, cutoffCurve, sampleRate, 3);

    for (int channel = 0; channel < output.getNumChannels(); ++channel)
        applyLimiter (output, channel, sampleRate);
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

    juce::AudioBuffer<float> work (1, static_cast<int> (numSamples));
    work.copyFrom (0, 0, *buffer, 0, 0, static_cast<int> (numSamples));

    juce::IIRFilter filter;

    ExtractionCancellation::throwIfCancelled();
    filter.setCoefficients (juce::IIRCoefficients::makeHighPass (sampleRate, 15.0, 0.8));
    filterBothWays (filter, work);
    buffer->copyFrom (0, 0, work, 0, 0, static_cast<int> (numSamples));

    ExtractionCancellation::throwIfCancelled();
    filter.setCoefficients (juce::IIRCoefficients::makeLowPass (sampleRate, 80.0, 0.8));
    filterBothWays (filter, work);
    ExtractionCancellation::throwIfCancelled();

    if (tailStart >= numSamples - 1 || fadeLength <= 0)
        return;

    const long fade = std::min (numSamples - tailStart, fadeLength);
    float* highPassed = buffer->getWritePointer (0) + tailStart;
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

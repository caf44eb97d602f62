#include "extraction/stages/PitchTracking.h"

#include "extraction/dsp/SignalFunctions.h"
#include "extraction/job/ExtractionCancellation.h"

#include <cmath>
#include <stdexcept>
#include <utility>

namespace
{
constexpr double tailFilterStartSeconds = 0.09;
constexpr double tailFilterFadeSeconds = 0.02;
// Tracking cutoffs stay below Nyquist, where the state-variable filter's tangent blows up.
constexpr double maximumCutoffOfNyquist = 0.98;

} // namespace

juce::AudioBuffer<float> bandpassAlongCurve (const juce::AudioBuffer<float>& input,
                                             const std::vector<double>& frequencies, double sampleRate)
{
    const int channels = input.getNumChannels();
    const int n = input.getNumSamples();
    const double ceiling = maximumCutoffOfNyquist * sampleRate / 2.0;

    // The state-variable filter (juce::dsp::StateVariableTPTFilter<float> at its default resonance
    // 1/sqrt 2) re-tuned before every sample costs a tangent per sample and pass. The tuning depends
    // only on the curve, so it is worked out once per sample and used by both passes and every
    // channel, in the filter's own types and order of operations: the output is the same to the bit.
    const auto resonance = static_cast<float> (1.0 / std::sqrt (2.0));
    const auto r2 = static_cast<float> (1.0 / resonance);
    std::vector<float> gs ((size_t) juce::jmax (0, n));
    std::vector<float> hs ((size_t) juce::jmax (0, n));
    // The curve holds one frequency over each half-cycle outside its ramps: the tangent is worked
    // out again only where the cutoff changes. It is worked out in the first forward pass, sample by
    // sample, where the processor overlaps it with the filter's chain of dependent steps; the other
    // passes read it back.
    float previousCutoff = 0.0f, gain = 0.0f, damping = 0.0f;
    const auto tuneAt = [&] (int i)
    {
        const auto index = (size_t) juce::jmin (i, (int) frequencies.size() - 1);
        const auto cutoff = (float) juce::jmin (ceiling, frequencies.at (index));
        if (i == 0 || cutoff != previousCutoff)
        {
            gain = static_cast<float> (std::tan (juce::MathConstants<double>::pi * cutoff / sampleRate));
            damping = static_cast<float> (1.0 / (1.0 + r2 * gain + gain * gain));
            previousCutoff = cutoff;
        }
        gs[(size_t) i] = gain;
        hs[(size_t) i] = damping;
    };

    const auto step = [r2] (float x, float g, float h, float& s1, float& s2)
    {
        const auto yHP = h * (x - s1 * (g + r2) - s2);
        const auto yBP = yHP * g + s1;
        s1 = yHP * g + yBP;
        const auto yLP = yBP * g + s2;
        s2 = yBP * g + yLP;
        return yBP;
    };

    juce::AudioBuffer<float> output (channels, n);
    if (channels == 0)
        ExtractionCancellation::forEachSample (n, tuneAt);
    for (int c = 0; c < channels; ++c)
    {
        ExtractionCancellation::throwIfCancelled();
        const float* in = input.getReadPointer (c);
        float* out = output.getWritePointer (c);

        float s1 = 0.0f, s2 = 0.0f;
        if (c == 0)
            ExtractionCancellation::forEachSample (n,
                                                   [&] (int i)
                                                   {
                                                       tuneAt (i);
                                                       out[i] = step (in[i], gs[(size_t) i], hs[(size_t) i],
                                                                      s1, s2);
                                                   });
        else
            for (int i = 0; i < n; ++i)
                out[i] = step (in[i], gs[(size_t) i], hs[(size_t) i], s1, s2);

        s1 = 0.0f;
        s2 = 0.0f;
        for (int i = n - 1; i >= 0; --i)
            out[i] = step (out[i], gs[(size_t) i], hs[(size_t) i], s1, s2);
    }

    // Two passes of a band-pass at resonance 1/sqrt(2) leave a tracked sinusoid at half its level.
    output.applyGain (2.0f);
    return output;
}

int extraDecayCountFor (bool smoothReleaseEnabled)
{
    return 3 * (smoothReleaseEnabled ? 1 : 0) + 1;
}

void applyFivePointWidthSmoothing (std::vector<int>& widths, int onsetIndex)
{
    if (widths.size() < 5 || widths[0] + widths[1] <= onsetIndex)
        return;

    const std::vector<int> measured = widths;
    for (size_t i = 2; i + 2 < measured.size(); ++i)
        widths[i] = (measured[i - 2] + measured[i - 1] + measured[i] + measured[i + 1] + measured[i + 2]) / 5;
}

void applyRaisedCosineStepSmoothing (std::vector<double>& curve, const std::vector<int>& widths,
                                     int lastBoundary)
{
    if (widths.empty())
        return;

    long long pos = widths.at (0);
    long long prevHalf = widths.at (0) / 2;
    // A ramp's weights depend only on its length. A curve's ramps come in far fewer lengths than
    // ramps, but seldom one length twice in a row (a width and the next differ by a sample or two):
    // each length's weights are worked out once, when a ramp first has it, and kept for the rest.
    std::vector<double> weightPool;
    std::vector<std::pair<long long, size_t>> weightsOfLength;
    const auto weightsFor = [&weightPool, &weightsOfLength] (long long span)
    {
        for (const auto& [length, offset] : weightsOfLength)
            if (length == span)
                return weightPool.data() + offset;
        const size_t offset = weightPool.size();
        weightPool.resize (offset + (size_t) span);
        for (long long k = 0; k < span; ++k)
        {
            const float t = (float) k / (float) (span - 1);
            weightPool[offset + (size_t) k] = (1.0 - std::cos (juce::MathConstants<double>::pi * t)) / 2.0;
        }
        weightsOfLength.emplace_back (span, offset);
        return weightPool.data() + offset;
    };
    for (int i = 1; i <= lastBoundary; ++i)
    {
        const int width = widths.at ((size_t) i);
        const long long half = width / 2;
        const long long d = juce::jmin (prevHalf, half);
        const long long a = pos - d;
        const long long b = pos + d - 1;
        prevHalf = width - d;
        pos += width;

        if (b - a <= 0)
            continue;

        const double ca = curve.at ((size_t) a);
        const double cb = curve.at ((size_t) b);
        const long long span = 2 * d;
        if (a < 0 || a + span > (long long) curve.size())
            throw std::out_of_range ("raised-cosine ramp outside the curve");
        const double* weights = weightsFor (span);
        double* ramp = curve.data() + a;
        for (long long k = 0; k < span; ++k)
        {
            const double s = weights[k];
            ramp[k] = (1.0 - s) * ca + s * cb;
        }
    }
}

namespace
{
/** The tracking from the first widths of the low-passed tail on (`tailLowpass`, or the one
    `tracked` holds): the first frequency curve, the band-passed tail and its widths. */
void measureAlongFirstWidths (TrackedPitch& tracked, std::vector<int> firstWidths, int onsetIndex,
                              double sampleRate, const juce::AudioBuffer<float>* tailLowpass = nullptr)
{
    if (firstWidths.empty())
        return;

    const auto& lowpassed = tailLowpass != nullptr ? *tailLowpass : tracked.tailLowpass;
    applyFivePointWidthSmoothing (firstWidths, onsetIndex);
    SignalFunctions::applyExtraDecayPeaks (firstWidths, tracked.extraDecayCount);

    auto firstFrequencies
        = SignalFunctions::generateFrequencyEnvelopeFromPeakWidths (firstWidths, sampleRate);
    applyRaisedCosineStepSmoothing (firstFrequencies, firstWidths, (int) firstWidths.size() - 2);

    tracked.bandpassTail = bandpassAlongCurve (lowpassed, firstFrequencies, sampleRate);

    tracked.peakWidths = SignalFunctions::extractKickDrumPeakWidths (
        tracked.bandpassTail, onsetIndex, tracked.rateFactor, tracked.glitchReference);
    if (tracked.peakWidths.empty())
        return;

    SignalFunctions::applyExtraDecayPeaks (tracked.peakWidths, tracked.extraDecayCount);
    tracked.enoughInformation = true;
}
} // namespace

namespace
{
juce::AudioBuffer<float> kickMaterial (const juce::AudioBuffer<float>& monoInput, int start, int kickLength)
{
    if (start < 0 || kickLength < 0 || start + kickLength > monoInput.getNumSamples())
        throw std::out_of_range ("tail outside the input");

    juce::AudioBuffer<float> tail (1, kickLength);
    if (monoInput.hasBeenCleared())
        tail.clear();
    else
        tail.copyFrom (0, 0, monoInput, 0, start, kickLength);
    return tail;
}

long tailStartOf (int start, int onsetIndex, double sampleRate)
{
    const int rate = (int) sampleRate;
    return (long) start + (long) (tailFilterStartSeconds * rate) + onsetIndex;
}
} // namespace

juce::AudioBuffer<float> tailFilteredKick (const juce::AudioBuffer<float>& monoInput, int start,
                                           int kickLength, int onsetIndex, double sampleRate)
{
    auto tail = kickMaterial (monoInput, start, kickLength);
    SignalFunctions::applyTailFiltering (&tail, sampleRate, tailStartOf (start, onsetIndex, sampleRate),
                                         (long) (tailFilterFadeSeconds * (int) sampleRate));
    return tail;
}

FilteredKickTail filterKickTail (const juce::AudioBuffer<float>& monoInput, int start, int kickLength,
                                 double sampleRate)
{
    FilteredKickTail filtered;
    filtered.start = start;
    filtered.kickLength = kickLength;
    filtered.highPassed = kickMaterial (monoInput, start, kickLength);
    if (filtered.highPassed.getNumChannels() > 0)
        SignalFunctions::applyTailFilters (filtered.highPassed, filtered.lowPassed, sampleRate);
    return filtered;
}

juce::AudioBuffer<float> tailFilteredKick (FilteredKickTail filtered,
                                           const juce::AudioBuffer<float>& monoInput, int onsetIndex,
                                           double sampleRate)
{
    const long tailStart = tailStartOf (filtered.start, onsetIndex, sampleRate);
    // The tail filtering leaves a kick that ends before its tail starts as it is.
    if (tailStart >= filtered.kickLength)
        return kickMaterial (monoInput, filtered.start, filtered.kickLength);
    if (tailStart < 0)
        throw std::out_of_range ("applyTailFiltering: tail starts before the buffer");
    SignalFunctions::crossfadeIntoTail (filtered.highPassed, filtered.lowPassed, tailStart,
                                        (long) (tailFilterFadeSeconds * (int) sampleRate));
    return std::move (filtered.highPassed);
}

TrackedPitch unmeasuredTracking (juce::AudioBuffer<float> tailLowpass, bool smoothReleaseEnabled,
                                 double sampleRate, SignalFunctions::GlitchReference glitchReference)
{
    TrackedPitch tracked;
    tracked.extraDecayCount = extraDecayCountFor (smoothReleaseEnabled);
    tracked.rateFactor = sampleRate / 44100.0;
    tracked.glitchReference = glitchReference;
    tracked.tailLowpass = std::move (tailLowpass);
    return tracked;
}

void measureTracking (TrackedPitch& tracked, int onsetIndex, double sampleRate)
{
    auto firstWidths = SignalFunctions::extractKickDrumPeakWidths (
        tracked.tailLowpass, onsetIndex, tracked.rateFactor, tracked.glitchReference);
    measureAlongFirstWidths (tracked, std::move (firstWidths), onsetIndex, sampleRate);
}

TrackedPitch trackLowpassedTail (juce::AudioBuffer<float> tailLowpass, int onsetIndex,
                                 bool smoothReleaseEnabled, double sampleRate,
                                 SignalFunctions::GlitchReference glitchReference)
{
    auto tracked
        = unmeasuredTracking (std::move (tailLowpass), smoothReleaseEnabled, sampleRate, glitchReference);
    measureTracking (tracked, onsetIndex, sampleRate);
    return tracked;
}

TrackedPitch trackPitch (const juce::AudioBuffer<float>& monoInput, int start, int kickLength, int onsetIndex,
                         const std::vector<double>& cutoffCurve, bool smoothReleaseEnabled, double sampleRate,
                         SignalFunctions::GlitchReference glitchReference)
{
    const auto tail = tailFilteredKick (monoInput, start, kickLength, onsetIndex, sampleRate);
    juce::AudioBuffer<float> tailLowpass;
    SignalFunctions::applyLowPassEnvelopeFilteringMultiPass (tail, tailLowpass, cutoffCurve, sampleRate);
    return trackLowpassedTail (std::move (tailLowpass), onsetIndex, smoothReleaseEnabled, sampleRate,
                               glitchReference);
}

std::optional<TrackedPitch> trackPitchFromOnset (const TrackedPitch& tracked, int onsetIndex,
                                                 double sampleRate)
{
    if (!tracked.enoughInformation)
        return std::nullopt;
    return trackUnmeasuredFromOnset (tracked, onsetIndex, sampleRate);
}

std::optional<TrackedPitch> trackUnmeasuredFromOnset (const TrackedPitch& tracked, int onsetIndex,
                                                      double sampleRate)
{
    if (tracked.glitchReference == SignalFunctions::GlitchReference::firstAfterStart)
        return std::nullopt;

    TrackedPitch fromOnset;
    fromOnset.extraDecayCount = tracked.extraDecayCount;
    fromOnset.rateFactor = tracked.rateFactor;
    fromOnset.glitchReference = SignalFunctions::GlitchReference::firstAfterStart;

    // Everything after the first widths follows from them: when the onset changes none of them,
    // the second measurement would repeat the first to the bit.
    auto firstWidths = SignalFunctions::extractKickDrumPeakWidths (
        tracked.tailLowpass, onsetIndex, tracked.rateFactor, fromOnset.glitchReference);
    if (firstWidths
        == SignalFunctions::extractKickDrumPeakWidths (tracked.tailLowpass, onsetIndex, tracked.rateFactor,
                                                       tracked.glitchReference))
        return std::nullopt;

    measureAlongFirstWidths (fromOnset, std::move (firstWidths), onsetIndex, sampleRate,
                             &tracked.tailLowpass);
    if (!fromOnset.enoughInformation)
        return std::nullopt;
    return fromOnset;
}

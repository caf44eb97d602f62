/*
 * Builds a kick's synthetic tone from its band-passed tail in four steps that synthesiseTone runs
 * in order, each using the one before it. First it measures one amplitude per half-cycle, whose
 * lengths in samples come from peakWidths. Next it holds each amplitude over its half-cycle to
 * form a per-sample curve, and fades that curve to zero across the last extraDecayCount
 * half-cycles. Then it renders a sine whose phase follows the per-sample frequency curve, scaled
 * by the amplitude curve. Finally it flips the tone's sign if it mostly disagrees in sign with the
 * low-passed region.
 */
#include "extraction/stages/ToneSynthesis.h"

#include "extraction/job/ExtractionCancellation.h"
#include "extraction/stages/PitchTracking.h"

#include <cmath>
#include <stdexcept>

namespace
{
// Mean of |sin| over a half-cycle (2/pi), to three places: turns a mean magnitude into a peak.
constexpr float meanOfHalfSine = 0.637f;

/** Largest and summed magnitude over samples first .. first + count - 1 of channel 0. */
struct WindowLevels
{
    float peak = 0.0f;
    float sum = 0.0f;
};

// Throws instead of reading past the buffer, so callers must clamp their windows first. A buffer
// flagged as cleared is reported as silent without reading any samples.
WindowLevels levelsOf (const juce::AudioBuffer<float>& buffer, long long first, long long count)
{
    if (first < 0 || count < 0 || first + count > buffer.getNumSamples() || buffer.getNumChannels() < 1)
        throw std::out_of_range ("half-cycle outside the band-passed tail");

    WindowLevels levels;
    if (buffer.hasBeenCleared())
        return levels;

    const float* x = buffer.getReadPointer (0);
    for (long long i = first; i < first + count; ++i)
    {
        const float magnitude = std::abs (x[i]);
        levels.peak = juce::jmax (levels.peak, magnitude);
        levels.sum += magnitude;
    }
    return levels;
}
} // namespace

std::vector<double> measureHalfCycleAmplitudes (const juce::AudioBuffer<float>& bandpassTail,
                                                const std::vector<int>& peakWidths, int extraDecayCount,
                                                double rateFactor)
{
    const auto n = (int) peakWidths.size();
    // The last extraDecayCount half-cycles belong to the release and are not measured; they get
    // zero amplitude further down.
    const int measured = n - extraDecayCount;
    const long long total = bandpassTail.getNumSamples();
    // Half-cycles narrower than this (40 samples at 44.1 kHz) lean more on their peak than on
    // their mean.
    const double peakTrustWidth = 40.0 * rateFactor;

    std::vector<double> amplitudes;
    // The first half-cycle keeps its raw peak, with no clamp to 1 and no blend with the mean.
    amplitudes.push_back ((double) levelsOf (bandpassTail, 0, peakWidths.at (0)).peak);

    long long pos = peakWidths.at (0);
    for (int i = 1; i < measured; ++i)
    {
        const int w = peakWidths[(size_t) i];
        // A half-cycle running past the tail's end is measured over its last w samples instead.
        const long long s = pos + w < total - 1 ? pos : total - 1 - w;
        const auto levels = levelsOf (bandpassTail, s, w);
        const double pk = juce::jmin (1.0, (double) levels.peak);
        const float av = levels.sum / (float) w / meanOfHalfSine;
        // For example, at 44.1 kHz a 20-sample half-cycle gets r = 0.25, giving 0.75 of the peak
        // plus 0.25 of the smaller of peak and mean-derived level. Any half-cycle of 40 samples or
        // more gets r = 0.5.
        const double r = w < peakTrustWidth ? 0.5 * w / peakTrustWidth : 0.5;
        // Because jmin(pk, av) never exceeds pk, each measured amplitude is at most its clamped
        // peak.
        amplitudes.push_back (std::abs ((1.0 - r) * pk + r * juce::jmin (pk, (double) av)));
        pos += w;
    }

    if (amplitudes.size() >= 3)
    {
        // Smoothing fades in over the first 3000 samples at 44.1 kHz, so the attack keeps its shape.
        const auto fullSmoothingFrom = (long long) (3000.0 * rateFactor);
        long long position = peakWidths.at (0);
        for (size_t k = 1; k + 1 < amplitudes.size(); ++k)
        {
            // The left neighbour has already been smoothed in this pass, so the smoothing carries
            // forward through the sequence.
            const double average = (amplitudes[k - 1] + amplitudes[k] + amplitudes[k + 1]) / 3.0;
            const long long centre = position + peakWidths.at (k) / 2;
            // The blend grows with the square of the position. For example, a half-cycle centred
            // at sample 1500 at 44.1 kHz is moved a quarter of the way to its three-point average.
            const double blend = centre >= fullSmoothingFrom
                ? 1.0
                : (double) ((float) (centre * centre) / (float) (fullSmoothingFrom * fullSmoothingFrom));
            amplitudes[k] += (average - amplitudes[k]) * blend;
            position += peakWidths.at (k);
        }
    }

    for (int i = 0; i < extraDecayCount; ++i)
        amplitudes.push_back (0.0);

    // Half-cycles longer than this are below the kick's range and mostly drift or rumble.
    const auto longestFullLevelWidth = (int) (1200.0 * rateFactor);
    for (size_t i = 0; i < amplitudes.size(); ++i)
    {
        const int w = peakWidths.at (i);
        // Scales by the inverse square of the width. For example, at 44.1 kHz a 2400-sample
        // half-cycle keeps a quarter of its level.
        if (w > longestFullLevelWidth)
            amplitudes[i] *= ((double) longestFullLevelWidth * longestFullLevelWidth) / ((double) w * w);
    }

    return amplitudes;
}

std::vector<double> buildAmplitudeCurve (const std::vector<double>& amplitudes,
                                         const std::vector<int>& peakWidths, int extraDecayCount)
{
    size_t total = 0;
    for (const int width : peakWidths)
        total += (size_t) juce::jmax (0, width);

    std::vector<double> curve;
    curve.reserve (total);
    // Non-positive widths contribute no samples, which keeps the curve's length equal to the
    // reserved total.
    for (size_t i = 0; i < peakWidths.size(); ++i)
        if (peakWidths[i] > 0)
            curve.insert (curve.end(), (size_t) peakWidths[i], amplitudes.at (i));

    const int measured = (int) peakWidths.size() - extraDecayCount;
    applyRaisedCosineStepSmoothing (curve, peakWidths, measured - 1);

    // The release begins right after the measured half-cycles, at the first sample of the extra
    // decay ones.
    long long releaseStart = 0;
    for (int i = 0; i < measured; ++i)
        releaseStart += peakWidths.at ((size_t) i);

    const long long releaseLength = (long long) curve.size() - releaseStart;
    if (releaseLength > 0)
    {
        const double from = curve.at ((size_t) (releaseStart - 1));
        ExtractionCancellation::forEachSample (
            releaseLength,
            [&] (long long k)
            {
                const float position = (float) k / (float) releaseLength;
                // A raised-cosine fade from the last measured level to zero. Halfway through the
                // release it is at half that level.
                const double s = (1.0 - std::cos (juce::MathConstants<double>::pi * position)) / 2.0;
                curve[(size_t) (releaseStart + k)] = (1.0 - s) * from + s * 0.0;
            });
    }
    return curve;
}

void renderTone (juce::AudioBuffer<float>& tone, const std::vector<double>& frequencyCurve,
                 const std::vector<double>& amplitudeCurve, double sampleRate)
{
    const auto m = (int) frequencyCurve.size();
    // Resized to one channel of m samples without keeping the old contents; the loop below writes
    // every sample.
    tone.setSize (1, m, false, false, true);
    if (m == 0)
        return;

    const double rateFactor = sampleRate / 44100.0;
    // 22000 Hz at 44.1 kHz, truncated to whole hertz at other rates.
    const auto limit = (double) (int) (22000.0 * rateFactor);
    float* out = tone.getWritePointer (0);

    double phase = 0.0;
    ExtractionCancellation::forEachSample (
        m,
        [&] (int k)
        {
            const double f = frequencyCurve[(size_t) k];
            // A first half-cycle of one sample sits at Nyquist, where sin(0) would silence the first
            // sample; the offset of 90 (radians) keeps it audible.
            const double value = k == 0 && f > limit ? std::sin (phase + 90.0) : std::sin (phase);
            // at() throws if the amplitude curve is shorter than the frequency curve.
            out[k] = (float) ((float) value * amplitudeCurve.at ((size_t) k));
            // Accumulating phase keeps the sine continuous when the frequency changes. For
            // example, 441 Hz at 44.1 kHz advances the phase by 2π/100 per sample.
            phase += (f / sampleRate * 2.0) * juce::MathConstants<double>::pi;
        });
}

void alignTonePolarity (juce::AudioBuffer<float>& tone, const juce::AudioBuffer<float>& lowpassRegion,
                        double sampleRate)
{
    // Compares at most a fifth of a second, which is 8820 samples at 44.1 kHz.
    const int length = juce::jmin ((int) sampleRate / 5, lowpassRegion.getNumSamples(), tone.getNumSamples());
    if (length <= 0 || lowpassRegion.getNumChannels() < 1)
        return;

    const float* synthesised = tone.getReadPointer (0);
    const float* reference = lowpassRegion.getReadPointer (0);
    int agreements = 0;
    // A zero sample counts as positive on either side.
    for (int i = 0; i < length; ++i)
        if ((synthesised[i] < 0.0f) == (reference[i] < 0.0f))
            ++agreements;

    // Only a strict majority of disagreements flips the tone, so a tie keeps it as rendered. For
    // example, 4000 agreements out of 8820 flips it.
    if (agreements < length - agreements && !tone.hasBeenCleared())
        tone.applyGain (-1.0f);
}

void synthesiseTone (juce::AudioBuffer<float>& tone, const juce::AudioBuffer<float>& bandpassTail,
                     const std::vector<int>& peakWidths, const std::vector<double>& frequencyCurve,
                     int extraDecayCount, double rateFactor, const juce::AudioBuffer<float>& lowpassRegion,
                     double sampleRate)
{
    const auto amplitudes
        = measureHalfCycleAmplitudes (bandpassTail, peakWidths, extraDecayCount, rateFactor);
    const auto amplitudeCurve = buildAmplitudeCurve (amplitudes, peakWidths, extraDecayCount);
    renderTone (tone, frequencyCurve, amplitudeCurve, sampleRate);
    alignTonePolarity (tone, lowpassRegion, sampleRate);
}

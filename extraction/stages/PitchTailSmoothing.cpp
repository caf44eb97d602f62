#include "extraction/stages/PitchTailSmoothing.h"

#include "extraction/job/ExtractionCancellation.h"
#include "extraction/dsp/SignalFunctions.h"

#include <cmath>

namespace
{
constexpr int tailStartMilliseconds = 220;
// The frequency window never spans more than two periods of 20 Hz, even where the curve dips lower.
constexpr double lowestWindowFrequency = 20.0;
// Both smoothings pass 2.0 as their window factor: about two periods (seven half-cycles for widths).
constexpr double pipelineWindowFactor = 2.0;
} // namespace

PitchTailWeight::PitchTailWeight (int onsetIndex, int sampleRate)
    : tailStart (onsetIndex + sampleRate * tailStartMilliseconds / 1000)
    , transitionLength (sampleRate / 10)
{
}

double PitchTailWeight::operator() (long long position) const
{
    if (transitionLength <= 0)
        return position >= tailStart ? 1.0 : 0.0;

    // The ends give exactly 0 and 1 through the formula as well; most samples lie there.
    if (position <= tailStart)
        return 0.0;
    if (position >= (long long) tailStart + transitionLength)
        return 1.0;

    const long long clamped
        = juce::jlimit ((long long) tailStart, (long long) tailStart + transitionLength, position);
    const double q = juce::jlimit (0.0, 1.0, (double) (clamped - tailStart) / (double) transitionLength);
    return (1.0 - std::cos (juce::MathConstants<double>::pi * q)) / 2.0;
}

void applyMovingAverageEnvelopeBasedPeakWidthTailSmoothing (std::vector<int>& widths, int onsetIndex,
                                                            int sampleRate, double windowFactor)
{
    const PitchTailWeight weight (onsetIndex, sampleRate);
    const auto crossings = peakWidthsToZeroCrossings (widths);
    const auto n = (long long) widths.size();

    std::vector<int> smoothed (widths.size());
    for (long long i = 0; i < n; ++i)
    {
        const double w = weight (crossings.at ((size_t) i));
        const int window = (int) (windowFactor * 3.0 * w);
        const int windowSize = window | 1;
        const int half = windowSize / 2;
        const int gate = (int) w;
        const int own = widths[(size_t) i];

        long long sum = 0;
        for (long long j = i - half; j <= i + half; ++j)
        {
            const int neighbour = widths[(size_t) juce::jlimit (0LL, n - 1, j)];
            sum = (long long) ((double) sum + (double) (gate * neighbour + (1 - gate) * own));
        }
        smoothed[(size_t) i] = (int) ((double) sum / windowSize);
    }
    widths = std::move (smoothed);
}

void applyMovingAverageEnvelopeBasedFrequencyTailSmoothing (std::vector<double>& frequencies, int onsetIndex,
                                                            int sampleRate, double windowFactor)
{
    const PitchTailWeight weight (onsetIndex, sampleRate);
    const auto m = (long long) frequencies.size();
    if (m == 0)
        return;

    // prefix[k] = f[0] + ... + f[k - 1]; a window sum is then one difference plus the end values
    // repeated for indices beyond either end. The prefix sums stay below m x the top frequency, so
    // their rounding is far below the 1e-9 relative difference that matters here.
    std::vector<double> prefix ((size_t) m + 1, 0.0);
    for (long long k = 0; k < m; ++k)
        prefix[(size_t) k + 1] = prefix[(size_t) k] + frequencies[(size_t) k];

    const double first = frequencies.front();
    const double last = frequencies.back();
    std::vector<double> smoothed ((size_t) m);
    for (long long k = 0; k < m; ++k)
    {
        const double f = frequencies[(size_t) k];
        const double w = weight (k);
        if (w <= 0.0)
        {
            smoothed[(size_t) k] = f;
            continue;
        }

        const int period = (int) (sampleRate / juce::jmax (lowestWindowFrequency, f));
        const int window = (int) (period * windowFactor * w);
        const int windowSize = window | 1;
        const long long half = windowSize / 2;
        if (half == 0)
        {
            smoothed[(size_t) k] = f;
            continue;
        }

        const long long lo = k - half;
        const long long hi = k + half;
        const long long inLo = juce::jmax (0LL, lo);
        const long long inHi = juce::jmin (m - 1, hi);
        double sum = prefix[(size_t) inHi + 1] - prefix[(size_t) inLo];
        if (lo < 0)
            sum += (double) (-lo) * first;
        if (hi > m - 1)
            sum += (double) (hi - (m - 1)) * last;
        smoothed[(size_t) k] = sum / windowSize;
    }
    frequencies = std::move (smoothed);
}

void applySmoothstepBoundaryCrossfade (std::vector<double>& curve, const std::vector<int>& widths,
                                       const std::vector<int>& crossings, double sampleRate)
{
    const auto halfCycleFrequency
        = [sampleRate] (int width) { return 1000.0 / ((1000.0 / sampleRate) * width * 2); };

    long long prevEnd = 0;
    for (size_t i = 0; i + 1 < widths.size(); ++i)
    {
        const long long z = crossings.at (i);
        const int width = widths[i];
        const int next = widths[i + 1];

        const long long span = juce::jmin (2 * (z - prevEnd), (long long) next);
        long long half = (long long) ((double) span * 0.5);
        long long end = z + half - 1;
        if (width == 1)
        {
            half = 0;
            end = z;
        }
        const long long a = z - half;
        const long long len = end - a;
        prevEnd = end;

        if (len <= 0)
            continue;

        const double fa = halfCycleFrequency (width);
        const double fb = halfCycleFrequency (next);
        for (long long k = a; k < end; ++k)
        {
            const double t = (double) (k - a) / (double) len;
            const double u = 1.0 - t;
            curve.at ((size_t) k)
                = fa * u * u * u + 3.0 * fa * u * u * t + 3.0 * fb * u * t * t + fb * t * t * t;
        }
    }
}

std::vector<double> smoothPitchTail (std::vector<int>& peakWidths, int onsetIndex, double sampleRate)
{
    const int rate = (int) sampleRate;
    applyMovingAverageEnvelopeBasedPeakWidthTailSmoothing (peakWidths, onsetIndex, rate,
                                                           pipelineWindowFactor);

    const auto crossings = peakWidthsToZeroCrossings (peakWidths);
    // Each step below builds or walks a curve as long as the kick: megabytes at high rates.
    ExtractionCancellation::throwIfCancelled();
    auto frequencyCurve = SignalFunctions::generateFrequencyEnvelopeFromPeakWidths (peakWidths, sampleRate);
    ExtractionCancellation::throwIfCancelled();
    applySmoothstepBoundaryCrossfade (frequencyCurve, peakWidths, crossings, sampleRate);
    ExtractionCancellation::throwIfCancelled();
    applyMovingAverageEnvelopeBasedFrequencyTailSmoothing (frequencyCurve, onsetIndex, rate,
                                                           pipelineWindowFactor);
    return frequencyCurve;
}

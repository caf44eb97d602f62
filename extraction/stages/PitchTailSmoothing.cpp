#include "extraction/stages/PitchTailSmoothing.h"

#include "extraction/dsp/SignalFunctions.h"
#include "extraction/job/ExtractionCancellation.h"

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
    //
    // No window reaches further than maxHalf from its centre (the 20 Hz floor bounds the period), so
    // only the prefix sums within that reach of the sample being smoothed are kept, in a ring, summed
    // in the same order as over the whole curve. Each sample is summed into them before it is
    // replaced, so the curve is smoothed in place: a kick-long curve neither copied nor summed into
    // a second one, megabytes of fresh pages at high rates.
    const auto longestPeriod = (int) (sampleRate / lowestWindowFrequency);
    const auto widestWindow = (long long) (longestPeriod * std::abs (windowFactor));
    const long long maxHalf = (widestWindow | 1) / 2;
    // A ring as long as the whole curve's sums never wraps, whatever the windows.
    size_t ringSize = 1;
    while ((long long) ringSize < juce::jmin (2 * maxHalf + 3, m + 1))
        ringSize <<= 1;
    const size_t ringMask = ringSize - 1;
    std::vector<double> prefix (ringSize);
    prefix[0] = 0.0;
    long long summed = 0; // prefix[0 .. summed] are known
    double runningSum = 0.0;

    const double first = frequencies.front();
    const double last = frequencies.back();
    for (long long k = 0; k < m; ++k)
    {
        for (const long long reach = juce::jmin (m, k + maxHalf + 1); summed < reach; ++summed)
        {
            runningSum = runningSum + frequencies[(size_t) summed];
            prefix[(size_t) (summed + 1) & ringMask] = runningSum;
        }

        const double f = frequencies[(size_t) k];
        const double w = weight (k);
        if (w <= 0.0)
            continue;

        const int period = (int) (sampleRate / juce::jmax (lowestWindowFrequency, f));
        const int window = (int) (period * windowFactor * w);
        const int windowSize = window | 1;
        const long long half = windowSize / 2;
        if (half == 0)
            continue;
        jassert (std::abs (half) <= maxHalf);

        const long long lo = k - half;
        const long long hi = k + half;
        const long long inLo = juce::jmax (0LL, lo);
        const long long inHi = juce::jmin (m - 1, hi);
        double sum = prefix[(size_t) (inHi + 1) & ringMask] - prefix[(size_t) inLo & ringMask];
        if (lo < 0)
            sum += (double) (-lo) * first;
        if (hi > m - 1)
            sum += (double) (hi - (m - 1)) * last;
        frequencies[(size_t) k] = sum / windowSize;
    }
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

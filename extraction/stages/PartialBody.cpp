#include "extraction/stages/PartialBody.h"

#include "extraction/job/ExtractionCancellation.h"
#include "extraction/job/ExtractionWorkspace.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;

// The energy is followed over 2 ms: shorter than a kick's first half-cycle, so the rise is placed
// within it, and long enough that a zero crossing of the body does not look like a gap.
constexpr double energyWindowSeconds = 0.002;
// The kick is taken to begin where its energy lies this far below the loudest moment: a soft
// first cycle stays well above it, the quiet before the kick (a hat's tail, noise) below it.
constexpr double energyOnsetDepthDecibels = 30.0;

// A partial fades out of the fit between the band's edge and half as much again above it, rather
// than stopping at the edge, so that a fast pitch drop at the attack does not switch it in with a step.
constexpr double partialTaperWidth = 0.5;
// Partials never come near the Nyquist frequency, where their phase would alias.
constexpr double highestPartialShareOfRate = 0.45;
// When the tone ends with the region, the fit still fades out over this long instead of stopping
// on a sample that need not be zero.
constexpr double shortestFadeOutSeconds = 0.002;

/** The mean of the region's channels, into `mono`. */
void meanOfChannels (const juce::AudioBuffer<float>& region, int length, std::vector<double>& mono)
{
    mono.assign ((size_t) length, 0.0);
    const int channels = region.getNumChannels();
    for (int c = 0; c < channels; ++c)
    {
        const float* x = region.getReadPointer (c);
        for (int i = 0; i < length; ++i)
            mono[(size_t) i] += x[i];
    }
    if (channels > 1)
        for (auto& value : mono)
            value /= channels;
}

/** A second-order Butterworth low-pass run forward and then backward over `x`: no phase shift,
    fourth-order slope, half the level at the cutoff. Nothing happens when the cutoff lies near
    or above Nyquist. */
void lowPassWithoutPhaseShift (std::vector<double>& x, int first, int end, double cutoffHz, double sampleRate)
{
    if (cutoffHz >= highestPartialShareOfRate * sampleRate || end - first < 3)
        return;
    const double w0 = 2.0 * pi * cutoffHz / sampleRate;
    const double alpha = std::sin (w0) / (2.0 * std::sqrt (0.5));
    const double a0 = 1.0 + alpha;
    const double b0 = (1.0 - std::cos (w0)) / 2.0 / a0;
    const double b1 = (1.0 - std::cos (w0)) / a0;
    const double b2 = b0;
    const double a1 = -2.0 * std::cos (w0) / a0;
    const double a2 = (1.0 - alpha) / a0;

    const auto pass = [&] (bool forwards)
    {
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
        const auto step = [&] (int j)
        {
            const auto i = (size_t) (forwards ? first + j : end - 1 - j);
            const double in = x[i];
            const double out = b0 * in + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = in;
            y2 = y1;
            y1 = out;
            x[i] = out;
        };
        ExtractionCancellation::forEachSample (end - first, step);
    };
    pass (true);
    pass (false);
}

/** How much of a partial at `hz` the fit uses: all of it within the band, none well above it. */
double partialWeight (double hz, double bandHz, double sampleRate)
{
    if (hz >= highestPartialShareOfRate * sampleRate)
        return 0.0;
    if (hz <= bandHz)
        return 1.0;
    const double over = (hz - bandHz) / (partialTaperWidth * bandHz);
    return over >= 1.0 ? 0.0 : 0.5 * (1.0 + std::cos (pi * over));
}

/** Knot positions from `first` to `end`: the spacing starts at the first spacing and grows by the
    growth factor up to the widest; the last knot sits on `end`, and one that would come too close
    before it is moved there instead. */
std::vector<int> placeKnots (int first, int end, double sampleRate, const PartialBodyOptions& options)
{
    std::vector<int> knots { first };
    double spacing = juce::jmax (1.0, options.firstKnotSpacingSeconds * sampleRate);
    const double widest = juce::jmax (spacing, options.widestKnotSpacingSeconds * sampleRate);
    double position = first;
    double lastSpacing = spacing;
    while (position + spacing < end)
    {
        position += spacing;
        knots.push_back ((int) std::lround (position));
        lastSpacing = spacing;
        spacing = juce::jmin (widest, spacing * options.knotSpacingGrowth);
    }
    if (knots.size() > 1 && end - knots.back() < lastSpacing / 2)
        knots.back() = end;
    else
        knots.push_back (end);
    return knots;
}

/** The tone's phase (as renderTone accumulates it) at every sample, and the partials' cosines and
    sines from it, step by step. */
struct PartialPhases
{
    PartialPhases (const std::vector<double>& frequencies, int partialCount, double rate)
        : frequencyCurve (frequencies)
        , partials (partialCount)
        , sampleRate (rate)
    {
    }

    /** Moves on to sample `k` (only forwards, from wherever the last call left off). */
    void moveTo (int k)
    {
        for (; position < k; ++position)
            phase += (frequencyCurve[(size_t) position] / sampleRate * 2.0) * pi;
    }

    /** Fills cosine and sine of partials 1 .. partials at the current sample, each scaled by its
        weight in the band. */
    void evaluate (double bandHz, double* cosines, double* sines) const
    {
        const double c1 = std::cos (phase), s1 = std::sin (phase);
        double c = c1, s = s1;
        const double hz = frequencyCurve[(size_t) position];
        for (int h = 0; h < partials; ++h)
        {
            const double weight = partialWeight ((h + 1) * hz, bandHz, sampleRate);
            cosines[h] = weight * c;
            sines[h] = weight * s;
            const double next = c * c1 - s * s1;
            s = s * c1 + c * s1;
            c = next;
        }
    }

    const std::vector<double>& frequencyCurve;
    int partials;
    double sampleRate;
    int position = 0;
    double phase = 0.0;
};

/** The weights of the two knots around sample k of segment [from, to): a raised cosine falling
    from the left knot and its complement rising to the right one, so the amplitudes between knots
    move smoothly and the knots' weights always sum to one. */
inline double leftKnotWeight (int k, int from, int to)
{
    return 0.5 * (1.0 + std::cos (pi * (double) (k - from) / (double) (to - from)));
}

void addPartialBodyWith (juce::AudioBuffer<float>& tone, const juce::AudioBuffer<float>& region,
                         const std::vector<double>& frequencyCurve, int kickStart, double sampleRate,
                         std::vector<double>& residual, const PartialBodyOptions& options)
{
    const int toneLength = juce::jmin (tone.getNumSamples(), (int) frequencyCurve.size());
    const int dataEnd = juce::jmin (toneLength, region.getNumSamples());
    const int first = juce::jmax (0, kickStart);
    const int partials = juce::jmax (1, options.partials);
    if (tone.getNumChannels() < 1 || region.getNumChannels() < 1
        || dataEnd - first < 2 * juce::jmax (1.0, options.firstKnotSpacingSeconds * sampleRate))
        return;

    // What the tone leaves of the region, in the band the partials are fitted in.
    meanOfChannels (region, dataEnd, residual);
    const float* synthesised = tone.getReadPointer (0);
    for (int i = 0; i < dataEnd; ++i)
        residual[(size_t) i] -= synthesised[i];
    lowPassWithoutPhaseShift (residual, 0, dataEnd, options.bandHz, sampleRate);

    const auto knots = placeKnots (first, dataEnd, sampleRate, options);
    const int knotCount = (int) knots.size();
    const int perKnot = 2 * partials;
    // Between two knots only their own coefficients are in play, so no unknown meets one more than
    // a knot away: the normal equations are banded.
    const int bandwidth = 2 * perKnot - 1;
    const int stride = bandwidth + 1;
    const int unknowns = knotCount * perKnot;
    std::vector<double> band ((size_t) unknowns * (size_t) stride, 0.0);
    std::vector<double> rhs ((size_t) unknowns, 0.0);
    std::vector<double> cosines ((size_t) partials), sines ((size_t) partials), row ((size_t) (2 * perKnot));

    PartialPhases phases (frequencyCurve, partials, sampleRate);
    phases.moveTo (first);
    int segment = 0;
    ExtractionCancellation::forEachSample (
        dataEnd - first,
        [&] (int offset)
        {
            const int k = first + offset;
            while (k >= knots[(size_t) segment + 1])
                ++segment;
            phases.moveTo (k);
            phases.evaluate (options.bandHz, cosines.data(), sines.data());
            const double left = leftKnotWeight (k, knots[(size_t) segment], knots[(size_t) segment + 1]);
            const double right = 1.0 - left;
            for (int h = 0; h < partials; ++h)
            {
                row[(size_t) (2 * h)] = left * cosines[(size_t) h];
                row[(size_t) (2 * h + 1)] = left * sines[(size_t) h];
                row[(size_t) (perKnot + 2 * h)] = right * cosines[(size_t) h];
                row[(size_t) (perKnot + 2 * h + 1)] = right * sines[(size_t) h];
            }
            const double target = residual[(size_t) k];
            const size_t base = (size_t) segment * (size_t) perKnot;
            for (int a = 0; a < 2 * perKnot; ++a)
            {
                const double va = row[(size_t) a];
                if (va == 0.0)
                    continue;
                rhs[base + (size_t) a] += va * target;
                double* out = band.data() + (base + (size_t) a) * (size_t) stride - (size_t) a;
                for (int b = a; b < 2 * perKnot; ++b)
                    out[b] += va * row[(size_t) b];
            }
        });

    const double ridge = options.ridgeSeconds * sampleRate;
    for (int i = 0; i < unknowns; ++i)
        band[(size_t) i * (size_t) stride] += ridge;
    ExtractionCancellation::throwIfCancelled();
    if (!solveBandedCholesky (band, unknowns, bandwidth, rhs))
        return;

    // The fit, knot by knot as it was solved, and past the data on the last knot's amplitudes; the
    // whole of it fades out with the tone.
    const int fadeLength = juce::jmin (
        toneLength - first,
        juce::jmax (toneLength - dataEnd, (int) std::ceil (shortestFadeOutSeconds * sampleRate)));
    const int fadeStart = toneLength - fadeLength;
    float* out = tone.getWritePointer (0);
    PartialPhases again (frequencyCurve, partials, sampleRate);
    again.moveTo (first);
    segment = 0;
    const size_t lastBase = (size_t) (knotCount - 1) * (size_t) perKnot;
    ExtractionCancellation::forEachSample (
        toneLength - first,
        [&] (int offset)
        {
            const int k = first + offset;
            again.moveTo (k);
            again.evaluate (options.bandHz, cosines.data(), sines.data());
            // Inside the data the two knots around the sample, past it the last knot alone.
            const double* leftCoefficients = rhs.data() + lastBase;
            const double* rightCoefficients = leftCoefficients;
            double left = 1.0;
            if (k < dataEnd)
            {
                while (k >= knots[(size_t) segment + 1])
                    ++segment;
                left = leftKnotWeight (k, knots[(size_t) segment], knots[(size_t) segment + 1]);
                leftCoefficients = rhs.data() + (size_t) segment * (size_t) perKnot;
                rightCoefficients = leftCoefficients + perKnot;
            }
            const double right = 1.0 - left;
            double value = 0.0;
            for (int h = 0; h < partials; ++h)
            {
                const double a = left * leftCoefficients[2 * h] + right * rightCoefficients[2 * h];
                const double b = left * leftCoefficients[2 * h + 1] + right * rightCoefficients[2 * h + 1];
                value += a * cosines[(size_t) h] + b * sines[(size_t) h];
            }
            if (k >= fadeStart)
                value *= 0.5 * (1.0 + std::cos (pi * (double) (k - fadeStart) / (double) fadeLength));
            out[k] += (float) value;
        });
}
} // namespace

int kickEnergyOnset (const juce::AudioBuffer<float>& region, double sampleRate)
{
    std::vector<double> scratch;
    const int length = region.getNumSamples();
    if (length == 0 || region.getNumChannels() == 0)
        return 0;
    meanOfChannels (region, length, scratch);

    // Running sums of the squares: the energy over any window is then one difference.
    std::vector<double> sums ((size_t) length + 1, 0.0);
    for (int i = 0; i < length; ++i)
        sums[(size_t) i + 1] = sums[(size_t) i] + scratch[(size_t) i] * scratch[(size_t) i];
    const int half = juce::jmax (1, (int) (energyWindowSeconds * sampleRate) / 2);
    const auto energy = [&] (int i)
    { return sums[(size_t) juce::jmin (length, i + half + 1)] - sums[(size_t) juce::jmax (0, i - half)]; };

    int loudest = 0;
    double peak = 0.0;
    for (int i = 0; i < length; ++i)
        if (const double e = energy (i); e > peak)
        {
            peak = e;
            loudest = i;
        }
    if (peak <= 0.0)
        return 0;

    const double floor = peak * std::pow (10.0, -energyOnsetDepthDecibels / 10.0);
    int start = loudest;
    while (start > 0 && energy (start - 1) >= floor)
        --start;
    while (start > 0 && energy (start - 1) < energy (start))
        --start;
    return start;
}

void addPartialBody (juce::AudioBuffer<float>& tone, const juce::AudioBuffer<float>& region,
                     const std::vector<double>& frequencyCurve, int kickStart, double sampleRate,
                     const PartialBodyOptions& options)
{
    std::vector<double> residual;
    addPartialBodyWith (tone, region, frequencyCurve, kickStart, sampleRate, residual, options);
}

void addPartialBody (juce::AudioBuffer<float>& tone, const juce::AudioBuffer<float>& region,
                     const std::vector<double>& frequencyCurve, int kickStart, double sampleRate,
                     ExtractionWorkspace& workspace, const PartialBodyOptions& options)
{
    addPartialBodyWith (tone, region, frequencyCurve, kickStart, sampleRate, workspace.partialBodyResidual,
                        options);
}

bool solveBandedCholesky (std::vector<double>& band, int size, int bandwidth, std::vector<double>& rhs)
{
    const auto stride = (size_t) bandwidth + 1;
    const auto at = [&] (int i, int j) -> double& { return band[(size_t) i * stride + (size_t) (j - i)]; };

    // A = U^T U, U upper triangular with the same band; row i of U overwrites row i of A.
    for (int i = 0; i < size; ++i)
    {
        const int firstRow = juce::jmax (0, i - bandwidth);
        double diagonal = at (i, i);
        for (int k = firstRow; k < i; ++k)
            diagonal -= at (k, i) * at (k, i);
        if (!(diagonal > 0.0))
            return false;
        const double pivot = std::sqrt (diagonal);
        at (i, i) = pivot;
        const int lastColumn = juce::jmin (size - 1, i + bandwidth);
        for (int j = i + 1; j <= lastColumn; ++j)
        {
            double value = at (i, j);
            for (int k = juce::jmax (0, j - bandwidth); k < i; ++k)
                value -= at (k, i) * at (k, j);
            at (i, j) = value / pivot;
        }
    }

    // U^T y = b, then U x = y.
    for (int i = 0; i < size; ++i)
    {
        double value = rhs[(size_t) i];
        for (int k = juce::jmax (0, i - bandwidth); k < i; ++k)
            value -= at (k, i) * rhs[(size_t) k];
        rhs[(size_t) i] = value / at (i, i);
    }
    for (int i = size - 1; i >= 0; --i)
    {
        double value = rhs[(size_t) i];
        for (int j = i + 1; j <= juce::jmin (size - 1, i + bandwidth); ++j)
            value -= at (i, j) * rhs[(size_t) j];
        rhs[(size_t) i] = value / at (i, i);
    }
    return true;
}

#include "extraction/stages/PartialBody.h"

#include "extraction/job/ExtractionCancellation.h"
#include "extraction/job/ExtractionWorkspace.h"
#include "extraction/job/SideTask.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <optional>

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
// More partials than this are not fitted: already the fourth adds nothing on recorded kicks.
constexpr int maximumPartials = 8;
// The continuation's predictor gets this share of its stretch's energy as a ridge: far too little
// to damp a mode, enough to keep the equations solvable when the stretch holds fewer modes than
// the predictor could carry.
constexpr double predictorRidgeShare = 1.0e-9;
// The continuation's level is followed as its peak over this long: a little over a cycle of the
// lowest kick.
constexpr double tailWindowSeconds = 0.025;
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
void placeKnots (int first, int end, double sampleRate, const PartialBodyOptions& options,
                 std::vector<int>& knots)
{
    knots.assign (1, first);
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

/** Fits `target` (target (k) for k in [knots.front(), knots.back())) with the partials of
    `frequencyCurve`'s phase, each with an amplitude and phase moving smoothly between the knots:
    `coefficients` gets, per knot and partial, the weights of its cosine and sine. Between two knots
    only their own coefficients are in play, so no unknown meets one more than a knot away: the
    normal equations are banded. False when they cannot be solved. */
template <typename Target>
bool fitPartials (const Target& target, const std::vector<double>& frequencyCurve,
                  const std::vector<int>& knots, int partials, double bandHz, double ridge, double sampleRate,
                  PartialBodyScratch& scratch, std::vector<double>& coefficients)
{
    const int first = knots.front(), end = knots.back();
    const int knotCount = (int) knots.size();
    const int perKnot = 2 * partials;
    const int bandwidth = 2 * perKnot - 1;
    const int stride = bandwidth + 1;
    const int unknowns = knotCount * perKnot;
    auto& band = scratch.band;
    band.assign ((size_t) unknowns * (size_t) stride, 0.0);
    coefficients.assign ((size_t) unknowns, 0.0);
    // Every sample's partials are kept for adding the fit afterwards, which then needs no sine or
    // cosine of its own.
    scratch.cosines.resize ((size_t) (end - first) * (size_t) partials);
    scratch.sines.resize ((size_t) (end - first) * (size_t) partials);
    scratch.leftWeights.resize ((size_t) (end - first));
    // The row is local so that the compiler knows the sums it is added to never overlap it.
    std::array<double, 4 * maximumPartials> row {};

    PartialPhases phases (frequencyCurve, partials, sampleRate);
    phases.moveTo (first);
    int segment = 0;
    ExtractionCancellation::forEachSample (
        end - first,
        [&] (int offset)
        {
            const int k = first + offset;
            while (k >= knots[(size_t) segment + 1])
                ++segment;
            phases.moveTo (k);
            double* cosines = scratch.cosines.data() + (size_t) offset * (size_t) partials;
            double* sines = scratch.sines.data() + (size_t) offset * (size_t) partials;
            phases.evaluate (bandHz, cosines, sines);
            const double left = leftKnotWeight (k, knots[(size_t) segment], knots[(size_t) segment + 1]);
            scratch.leftWeights[(size_t) offset] = left;
            const double right = 1.0 - left;
            const auto half = (size_t) perKnot;
            for (size_t h = 0; h < (size_t) partials; ++h)
            {
                row[2 * h] = left * cosines[h];
                row[2 * h + 1] = left * sines[h];
                row[half + 2 * h] = right * cosines[h];
                row[half + 2 * h + 1] = right * sines[h];
            }
            const double value = target (k);
            const size_t base = (size_t) segment * half;
            for (size_t a = 0; a < 2 * half; ++a)
            {
                const double va = row[a];
                if (va == 0.0)
                    continue;
                coefficients[base + a] += va * value;
                double* out = band.data() + (base + a) * (size_t) stride - a;
                for (size_t b = a; b < 2 * half; ++b)
                    out[b] += va * row[b];
            }
        });

    for (int i = 0; i < unknowns; ++i)
        band[(size_t) i * (size_t) stride] += ridge;
    ExtractionCancellation::throwIfCancelled();
    return solveBandedCholesky (band, unknowns, bandwidth, coefficients);
}

/** The coefficients a[1..order] (a[0] = 1) of the linear predictor x[n] = -sum a[i] x[n - i] that
    fits `x` best forward in time only: a decaying mode is read as decaying. (A predictor fitted
    backwards too, as Burg's method fits it, takes the mirror image's growth as equally likely and
    reads every mode as barely decaying: on an electronic kick its continuation rang on at the
    region's level.) `band` and `rhs` are working space. False when the equations are singular. */
bool forwardPredictor (const std::vector<double>& x, int order, std::vector<double>& a,
                       std::vector<double>& band, std::vector<double>& rhs)
{
    const int n = (int) x.size();
    // R c = -r with R (i, j) = sum x[t - i] x[t - j] and r (i) = sum x[t] x[t - i], t = order .. n - 1:
    // dense, held as a band as wide as the matrix.
    band.assign ((size_t) (order * order), 0.0);
    rhs.assign ((size_t) order, 0.0);
    double energy = 0.0;
    for (int t = order; t < n; ++t)
    {
        energy += x[(size_t) t] * x[(size_t) t];
        for (int i = 1; i <= order; ++i)
        {
            const double xi = x[(size_t) (t - i)];
            rhs[(size_t) i - 1] -= x[(size_t) t] * xi;
            for (int j = i; j <= order; ++j)
                band[(size_t) ((i - 1) * order + (j - i))] += xi * x[(size_t) (t - j)];
        }
    }
    if (!(energy > 0.0))
        return false;
    // A touch of ridge keeps a predictor of more modes than the stretch holds solvable.
    for (int i = 0; i < order; ++i)
        band[(size_t) (i * order)] += predictorRidgeShare * energy;
    if (!solveBandedCholesky (band, order, order - 1, rhs))
        return false;
    a.assign ((size_t) order + 1, 1.0);
    for (int i = 1; i <= order; ++i)
        a[(size_t) i] = rhs[(size_t) i - 1];
    return true;
}

/** How the body goes on past the region: the region's low band at a low rate, `known` samples of it
    up to `last` (its sample `step` apart), then as many predicted; the continuation lasts `length`
    samples past `last`. */
struct Tail
{
    int last = 0;
    int step = 1;
    int known = 0;
    int length = 0;
};

/** Reads the continuation from the region's low band (`lowBand (k)`) over its last stretch: a linear
    predictor fitted there carries every mode on at its own frequency and decay, beating as before,
    whether or not it is a partial of the tracked pitch (a fit of the tracked partials' amplitudes
    over the same stretch, carried on, lost 1 dB: the tracking drifts at the region's end). The
    region rather than the body is read, since the tone's amplitude at the region's end is
    smoothed and decays too slowly. False when the stretch is too short for the predictor. */
template <typename LowBand>
bool readTail (const LowBand& lowBand, int first, int dataEnd, double sampleRate, PartialBodyScratch& scratch,
               const PartialBodyOptions& options, Tail& tail)
{
    tail.step = juce::jmax (1, (int) std::floor (sampleRate / options.tailRateHz));
    const double rate = sampleRate / tail.step;
    tail.last = dataEnd - 1 - (int) std::lround (options.tailEndMarginSeconds * sampleRate);
    if (tail.last <= first)
        return false;
    tail.known = juce::jmin ((tail.last - first) / tail.step + 1,
                             (int) std::lround (options.tailAnalysisSeconds * rate));
    const int order = juce::jmin (options.tailOrder, tail.known / 3);
    if (order < 2)
        return false;

    auto& series = scratch.tailSeries;
    series.resize ((size_t) tail.known);
    for (int j = 0; j < tail.known; ++j)
        series[(size_t) j] = lowBand (tail.last - (tail.known - 1 - j) * tail.step);
    auto& a = scratch.tailCoefficients;
    if (!forwardPredictor (series, order, a, scratch.band, scratch.coefficients))
        return false;
    // Every mode decays at least by the slowest decay more than the stretch shows.
    const double damping
        = std::exp (-options.slowestTailDecayDecibelsPerSecond * std::log (10.0) / 20.0 / rate);
    double gain = 1.0;
    for (int i = 1; i <= order; ++i)
    {
        gain *= damping;
        a[(size_t) i] *= gain;
    }

    // Predicted on up to the longest tail (and the interpolation's reach past it).
    const int longest = (int) std::ceil (options.longestTailSeconds * rate);
    series.resize ((size_t) (tail.known + longest + 2));
    ExtractionCancellation::forEachSample (longest + 2,
                                           [&] (int offset)
                                           {
                                               const int j = tail.known + offset;
                                               double value = 0.0;
                                               for (int i = 1; i <= order; ++i)
                                                   value -= a[(size_t) i] * series[(size_t) (j - i)];
                                               series[(size_t) j] = value;
                                           });

    // It ends where its peak over a window has fallen the depth below the known stretch's last
    // window's.
    const int window = juce::jmax (1, (int) std::lround (tailWindowSeconds * rate));
    const auto peakOver = [&series] (int from, int to)
    {
        double peak = 0.0;
        for (int j = juce::jmax (0, from); j < to; ++j)
            peak = juce::jmax (peak, std::abs (series[(size_t) j]));
        return peak;
    };
    const double reference = peakOver (tail.known - window, tail.known);
    if (!(reference > 0.0) || !std::isfinite (series.back()))
        return false;
    const double floor = reference * std::pow (10.0, -options.tailDepthDecibels / 20.0);
    int steps = longest;
    for (int j = tail.known; j + window <= tail.known + longest; j += window)
        if (peakOver (j, j + window) < floor)
        {
            steps = j + window - tail.known;
            break;
        }
    tail.length = steps * tail.step;
    return true;
}

/** Where the continuation is written into the tone: from `from`, crossfaded from the body up to
    `tail.last`, on to `end`, faded out over its last `fadeLength` samples. */
struct TailPlacement
{
    int from = 0, end = 0, crossfade = 1, fadeLength = 1;
};

TailPlacement placeTail (int first, double sampleRate, const PartialBodyOptions& options, const Tail& tail)
{
    TailPlacement placement;
    placement.fadeLength = juce::jmax (1, (int) std::lround (options.tailFadeShare * tail.length));
    placement.crossfade = juce::jmin (tail.last - first, (tail.known - 2) * tail.step,
                                      (int) std::lround (options.tailCrossfadeSeconds * sampleRate));
    placement.from = tail.last - placement.crossfade;
    placement.end = tail.last + 1 + tail.length;
    return placement;
}

/** Writes the continuation's samples `from` .. `to` - 1 into `out`, whose first value stands for
    sample `base`: what lies before `tail.last` crossfaded from the body already there, what lies
    past it over whatever is there, so that the samples past the fitted ones can be drawn apart
    from the body and before it is done. */
void writeTail (float* out, int base, int from, int to, const PartialBodyScratch& scratch, const Tail& tail,
                const TailPlacement& placement)
{
    const auto& series = scratch.tailSeries;
    ExtractionCancellation::forEachSample (
        to - from,
        [&] (int offset)
        {
            const int k = from + offset;
            // Catmull-Rom between the low-rate samples around k: the modes lie far below that rate.
            const double u = (double) (tail.known - 1) + (double) (k - tail.last) / tail.step;
            const int j = (int) std::floor (u);
            const double t = u - j;
            const double p0 = series[(size_t) j - 1], p1 = series[(size_t) j], p2 = series[(size_t) j + 1],
                         p3 = series[(size_t) j + 2];
            double value = p1
                + 0.5 * t
                    * (p2 - p0 + t * (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3 + t * (3.0 * (p1 - p2) + p3 - p0)));
            if (k < tail.last)
            {
                const double blend
                    = 0.5 - 0.5 * std::cos (pi * (k - placement.from + 0.5) / placement.crossfade);
                value = (1.0 - blend) * out[k - base] + blend * value;
            }
            else if (const int left = placement.end - k; left <= placement.fadeLength)
                value *= 0.5 - 0.5 * std::cos (pi * (left - 0.5) / placement.fadeLength);
            out[k - base] = (float) value;
        });
}

void addPartialBodyWith (juce::AudioBuffer<float>& tone, const juce::AudioBuffer<float>& region,
                         const std::vector<double>& frequencyCurve, int kickStart, double sampleRate,
                         PartialBodyScratch& scratch, const PartialBodyOptions& options)
{
    const int toneLength = juce::jmin (tone.getNumSamples(), (int) frequencyCurve.size());
    const int dataEnd = juce::jmin (toneLength, region.getNumSamples());
    const int first = juce::jmax (0, kickStart);
    const int partials = juce::jlimit (1, maximumPartials, options.partials);
    if (tone.getNumChannels() < 1 || region.getNumChannels() < 1
        || dataEnd - first < 2 * juce::jmax (1.0, options.firstKnotSpacingSeconds * sampleRate))
        return;

    // What the tone leaves of the region, in the band the partials are fitted in.
    auto& residual = scratch.residual;
    meanOfChannels (region, dataEnd, residual);
    const float* synthesised = tone.getReadPointer (0);
    for (int i = 0; i < dataEnd; ++i)
        residual[(size_t) i] -= synthesised[i];
    lowPassWithoutPhaseShift (residual, 0, dataEnd, options.bandHz, sampleRate);

    auto& knots = scratch.knots;
    placeKnots (first, dataEnd, sampleRate, options, knots);
    // The continuation is read from the region's low band, while the tone is still the tone alone.
    Tail tail;
    const bool continues = options.continuePastRegion
        && readTail ([&residual, synthesised] (int k) { return residual[(size_t) k] + synthesised[k]; },
                     first, dataEnd, sampleRate, scratch, options, tail);
    // The continuation past the data depends on nothing the fit makes: on a long enough tail it is
    // drawn on a side task meanwhile, into the scratch, and copied into place once the fit is added.
    TailPlacement placement;
    std::optional<SideTask> tailTask;
    if (continues)
    {
        placement = placeTail (first, sampleRate, options, tail);
        if (placement.end > dataEnd && SideTask::worthStarting (placement.end - dataEnd, sampleRate))
        {
            scratch.continuation.resize ((size_t) (placement.end - dataEnd));
            tailTask.emplace (
                [&] {
                    writeTail (scratch.continuation.data(), dataEnd, dataEnd, placement.end, scratch, tail,
                               placement);
                });
        }
    }
    const double ridge = options.ridgeSeconds * sampleRate;
    auto& coefficients = scratch.coefficients;
    if (!fitPartials ([&residual] (int k) { return residual[(size_t) k]; }, frequencyCurve, knots, partials,
                      options.bandHz, ridge, sampleRate, scratch, coefficients))
        return;

    // The fit, knot by knot as it was solved, and past the data on the last knot's amplitudes,
    // fading out with the tone (and over a little time when the tone ends with the region).
    const int fadeLength = juce::jmin (
        toneLength - first,
        juce::jmax (toneLength - dataEnd, (int) std::ceil (shortestFadeOutSeconds * sampleRate)));
    const int fadeStart = toneLength - fadeLength;
    const int perKnot = 2 * partials;
    const size_t lastBase = (size_t) (knots.size() - 1) * (size_t) perKnot;
    const auto addFit = [&] (int from, int to, bool fading)
    {
        float* out = tone.getWritePointer (0);
        // Past the data the partials are evaluated afresh, into the room after the fitted ones.
        const size_t fitted = (size_t) (dataEnd - first) * (size_t) partials;
        scratch.cosines.resize (fitted + (size_t) partials);
        scratch.sines.resize (fitted + (size_t) partials);
        PartialPhases phases (frequencyCurve, partials, sampleRate);
        int segment = 0;
        ExtractionCancellation::forEachSample (
            to - from,
            [&] (int offset)
            {
                const int k = from + offset;
                const double* cosines = scratch.cosines.data() + fitted;
                const double* sines = scratch.sines.data() + fitted;
                if (k < dataEnd)
                {
                    cosines = scratch.cosines.data() + (size_t) (k - first) * (size_t) partials;
                    sines = scratch.sines.data() + (size_t) (k - first) * (size_t) partials;
                }
                else
                {
                    phases.moveTo (k);
                    phases.evaluate (options.bandHz, scratch.cosines.data() + fitted,
                                     scratch.sines.data() + fitted);
                }
                // Inside the data the two knots around the sample, past it the last knot alone.
                const double* leftCoefficients = coefficients.data() + lastBase;
                const double* rightCoefficients = leftCoefficients;
                double left = 1.0;
                if (k < dataEnd)
                {
                    while (k >= knots[(size_t) segment + 1])
                        ++segment;
                    left = scratch.leftWeights[(size_t) (k - first)];
                    leftCoefficients = coefficients.data() + (size_t) segment * (size_t) perKnot;
                    rightCoefficients = leftCoefficients + perKnot;
                }
                const double right = 1.0 - left;
                double value = 0.0;
                for (int h = 0; h < partials; ++h)
                {
                    const double a = left * leftCoefficients[2 * h] + right * rightCoefficients[2 * h];
                    const double b
                        = left * leftCoefficients[2 * h + 1] + right * rightCoefficients[2 * h + 1];
                    value += a * cosines[h] + b * sines[h];
                }
                if (fading && k >= fadeStart)
                    value *= 0.5 * (1.0 + std::cos (pi * (double) (k - fadeStart) / (double) fadeLength));
                out[k] += (float) value;
            });
    };

    if (!continues)
    {
        addFit (first, toneLength, true);
        return;
    }
    addFit (first, dataEnd, false);
    tone.setSize (1, placement.end, true, true, true);
    if (!tailTask)
    {
        writeTail (tone.getWritePointer (0), 0, placement.from, placement.end, scratch, tail, placement);
        return;
    }
    writeTail (tone.getWritePointer (0), 0, placement.from, dataEnd, scratch, tail, placement);
    tailTask->join();
    std::copy (scratch.continuation.begin(), scratch.continuation.end(), tone.getWritePointer (0, dataEnd));
}
} // namespace

int kickEnergyOnset (const juce::AudioBuffer<float>& region, double sampleRate)
{
    PartialBodyScratch scratch;
    return kickEnergyOnset (region, sampleRate, scratch);
}

int kickEnergyOnset (const juce::AudioBuffer<float>& region, double sampleRate, PartialBodyScratch& scratch)
{
    const int length = region.getNumSamples();
    if (length == 0 || region.getNumChannels() == 0)
        return 0;
    auto& mono = scratch.residual;
    meanOfChannels (region, length, mono);

    // Running sums of the squares: the energy over any window is then one difference.
    auto& sums = scratch.energySums;
    sums.resize ((size_t) length + 1);
    sums[0] = 0.0;
    ExtractionCancellation::forEachSample (
        length,
        [&] (int i) { sums[(size_t) i + 1] = sums[(size_t) i] + mono[(size_t) i] * mono[(size_t) i]; });
    const int half = juce::jmax (1, (int) (energyWindowSeconds * sampleRate) / 2);
    const auto energy = [&] (int i)
    { return sums[(size_t) juce::jmin (length, i + half + 1)] - sums[(size_t) juce::jmax (0, i - half)]; };

    int loudest = 0;
    double peak = 0.0;
    ExtractionCancellation::forEachSample (length,
                                           [&] (int i)
                                           {
                                               if (const double e = energy (i); e > peak)
                                               {
                                                   peak = e;
                                                   loudest = i;
                                               }
                                           });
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
    PartialBodyScratch scratch;
    addPartialBodyWith (tone, region, frequencyCurve, kickStart, sampleRate, scratch, options);
}

void addPartialBody (juce::AudioBuffer<float>& tone, const juce::AudioBuffer<float>& region,
                     const std::vector<double>& frequencyCurve, int kickStart, double sampleRate,
                     ExtractionWorkspace& workspace, const PartialBodyOptions& options)
{
    addPartialBodyWith (tone, region, frequencyCurve, kickStart, sampleRate, workspace.partialBody, options);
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

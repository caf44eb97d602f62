#include "extraction/analysis/BassRemoval.h"

#include "extraction/dsp/RealFft.h"
#include "extraction/job/ExtractionCancellation.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <iterator>
#include <memory>

namespace
{
constexpr double lowestHz = 25.0;
constexpr double highestHz = 350.0;
// The low band is analysed at about this rate: enough for 350 Hz and its neighbours, and few
// enough samples that the fits below cost little at any input rate.
constexpr double analysisRate = 2400.0;
constexpr double outsideSeconds = 0.6;
// A sharp rise of the low band (a hit, a new note) ends the material a side may use: a block
// this many times above the mean of the few before it.
constexpr double blockSeconds = 0.01;
constexpr double onsetRise = 6.0;
constexpr int onsetHistoryBlocks = 5;
constexpr double attackSkipSeconds = 0.03;
// After the region the window starts once the low band no longer falls as a kick's decay does: by
// more than this ratio of energy from one stretch of decayBlocks blocks to the next.
constexpr double decayFall = 2.0;
constexpr int decayBlocks = 5;
// Shorter windows cannot tell a kick's tail from a bass a few hertz away.
constexpr double shortestAfterSeconds = 0.1;
constexpr double shortestBeforeSeconds = 0.08;
constexpr int mostComponents = 6;
// Peaks of the window's spectrum this far below its strongest are left alone (a Hann window's
// side lobes lie lower).
constexpr double peakFloor = 0.05;
// Components quieter than this against the region's peak change nothing worth the risk, unless
// they are found held across the kick, down to the second level.
constexpr double quietestLevel = 0.04;
constexpr double quietestHeldLevel = 0.01;
// A component that falls faster than this after the region dies away as a kick's tail does; a bass
// note goes on.
constexpr double slowestKickDecayDbPerSecond = 20.0;
// Partials at whole multiples of a fundamental (to within this share of the multiple, up to the
// highest multiple the band holds) make a note: three of them, falling no faster than this.
constexpr double harmonicTolerance = 0.01;
constexpr double mostHarmonic = 8.0;
constexpr int shortestSeries = 3;
constexpr double fastestNoteDecayDbPerSecond = 60.0;
// A note held across the kick: the same frequency on both sides, at levels within this ratio of
// each other, in phase across the region to within this fraction of a full match.
constexpr double heldLevelRatio = 2.5;
// A component that is bass only because it is held across must line up closer: a note's release
// before the kick meeting the kick's own tail after it lines up a little.
constexpr double closeHeldCoherence = 0.97;
constexpr double heldCoherence = 0.8;
constexpr double heldSearchHz = 0.15;
// A note modelled from after the region alone is carried back into it at the level it has there, never
// louder: an attack it cannot see is better left than guessed.
constexpr double largestBackwardGain = 1.0;
// Where the region's sound begins, a note that starts with the kick begins: the first sample at this
// fraction of the region's peak, less a lead.
constexpr double soundStartFraction = 0.3;
constexpr double soundStartLeadSeconds = 0.001;
// How long a note that starts with the kick takes to reach the level it is carried back at: sampled
// basses reach it 5 to 60 ms after the kick's first sound. Each of these rises is tried over the
// region's first stretch and the one that leaves the least there is taken: over that stretch the
// kick lines up with none of the note's partials, so what it adds to the residual hardly depends on
// the rise, while a rise too fast or too slow leaves a part of the note.
constexpr double swellChoices[] = { 0.015, 0.03, 0.06 };
constexpr double swellJudgedSeconds = 0.08;

constexpr double twoPi = 2.0 * juce::MathConstants<double>::pi;

enum Side
{
    before = 0,
    after = 1
};

/** A side's low band at the analysis rate: `count` values per channel (the channels' mean last),
    value m lying at material sample firstTime + m * step. */
struct DecimatedSide
{
    int count = 0;
    double firstTime = 0.0;
    size_t offset = 0;
    /** The window the models use: values windowBegin .. windowEnd - 1. */
    int windowBegin = 0;
    int windowEnd = 0;

    int windowLength() const noexcept { return windowEnd - windowBegin; }
};

struct Candidate
{
    double frequencyHz = 0.0;
    std::complex<double> afterStart, afterEnd, beforeEnd;
    double decayDbPerSecond = 0.0;
    bool audible = false;
    bool bass = false;
    bool held = false;
};

/** One sinusoid of the model: its basis spans the after window, or both windows as one line. */
struct Term
{
    double frequencyHz = 0.0;
    bool spansBoth = false;
    /** An exponential fall the linear change rides on, per material sample (natural log of the
        amplitude): a kick's tail is fitted far better so than by a straight line alone. */
    double decayPerSample = 0.0;
};

/** Three running means of `step` samples in a row: its response has nulls on every multiple of the
    analysis rate, where the aliases would land. */
void decimationKernel (int step, std::vector<double>& kernel, std::vector<double>& next)
{
    kernel.assign (1, 1.0);
    for (int pass = 0; pass < 3; ++pass)
    {
        next.assign (kernel.size() + (size_t) step - 1, 0.0);
        for (size_t i = 0; i < kernel.size(); ++i)
            for (int j = 0; j < step; ++j)
                next[i + (size_t) j] += kernel[i] / step;
        kernel.swap (next);
    }
}

double kernelGain (double frequencyHz, int step, double sampleRate)
{
    const double x = juce::MathConstants<double>::pi * frequencyHz / sampleRate;
    const double single
        = std::abs (std::sin (x)) < 1.0e-12 ? 1.0 : std::sin (x * step) / (step * std::sin (x));
    return single * single * single;
}

/** Mean energies of consecutive blocks of a side's channel mean. */
void blockEnergies (const double* mono, int count, int block, std::vector<double>& energies)
{
    energies.assign ((size_t) (count / block), 0.0);
    for (size_t b = 0; b < energies.size(); ++b)
        for (int i = 0; i < block; ++i)
            energies[b] += mono[b * (size_t) block + (size_t) i] * mono[b * (size_t) block + (size_t) i];
}

bool risesSharply (const std::vector<double>& energies, size_t b)
{
    const size_t first = b >= (size_t) onsetHistoryBlocks ? b - (size_t) onsetHistoryBlocks : 0;
    if (b == 0 || energies[b] <= 0.0)
        return false;
    double mean = 0.0;
    for (size_t i = first; i < b; ++i)
        mean += energies[i];
    mean /= (double) (b - first);
    return energies[b] > onsetRise * mean;
}

/** The projection of a side's window on e^{-i 2 pi f t}, t in samples from `reference`, each value
    weighted by `weights` (one per window value) or by 1. */
std::complex<double> project (const double* values, const DecimatedSide& side, double frequencyHz,
                              double step, double reference, double sampleRate, const double* weights)
{
    const double phaseStep = twoPi * frequencyHz * step / sampleRate;
    const std::complex<double> rotation (std::cos (phaseStep), -std::sin (phaseStep));
    const double startPhase
        = twoPi * frequencyHz * (side.firstTime + side.windowBegin * step - reference) / sampleRate;
    std::complex<double> phasor (std::cos (startPhase), -std::sin (startPhase));
    double re = 0.0, im = 0.0;
    const int n = side.windowLength();
    const double* x = values + side.windowBegin;
    for (int m = 0; m < n; ++m)
    {
        const double v = (weights != nullptr ? weights[m] : 1.0) * x[m];
        re += v * phasor.real();
        im += v * phasor.imag();
        phasor *= rotation;
    }
    return { re, im };
}

/** Solves the symmetric positive system g x = r (n unknowns, `columns` right-hand sides, stored
    column after column) in place by Cholesky, with a little damping for near-collinear terms. */
void solve (std::vector<double>& g, std::vector<double>& r, int n, int columns)
{
    double trace = 0.0;
    for (int i = 0; i < n; ++i)
        trace += g[(size_t) (i * n + i)];
    const double damping = 1.0e-9 * trace / std::max (1, n) + 1.0e-30;
    for (int i = 0; i < n; ++i)
        g[(size_t) (i * n + i)] += damping;

    for (int j = 0; j < n; ++j)
    {
        double d = g[(size_t) (j * n + j)];
        for (int k = 0; k < j; ++k)
            d -= g[(size_t) (j * n + k)] * g[(size_t) (j * n + k)];
        d = std::sqrt (std::max (d, 1.0e-300));
        g[(size_t) (j * n + j)] = d;
        for (int i = j + 1; i < n; ++i)
        {
            double s = g[(size_t) (i * n + j)];
            for (int k = 0; k < j; ++k)
                s -= g[(size_t) (i * n + k)] * g[(size_t) (j * n + k)];
            g[(size_t) (i * n + j)] = s / d;
        }
    }
    for (int c = 0; c < columns; ++c)
    {
        double* x = r.data() + (size_t) c * (size_t) n;
        for (int i = 0; i < n; ++i)
        {
            double s = x[i];
            for (int k = 0; k < i; ++k)
                s -= g[(size_t) (i * n + k)] * x[k];
            x[i] = s / g[(size_t) (i * n + i)];
        }
        for (int i = n - 1; i >= 0; --i)
        {
            double s = x[i];
            for (int k = i + 1; k < n; ++k)
                s -= g[(size_t) (k * n + i)] * x[k];
            x[i] = s / g[(size_t) (i * n + i)];
        }
    }
}

struct Analysis
{
    const juce::AudioBuffer<float>& material;
    double sampleRate;
    int step;
    double regionStart, regionEnd;
    int channels;
    DecimatedSide sides[2];
    BassRemovalScratch& scratch;

    const double* values (Side side, int channel) const
    {
        return scratch.decimated.data() + sides[side].offset + (size_t) channel * (size_t) sides[side].count;
    }
    const double* mono (Side side) const { return values (side, channels); }

    /** A Hann window over each side's window, made once both windows are known. */
    void makeHannWindows()
    {
        const int nb = sides[before].windowLength(), na = sides[after].windowLength();
        scratch.hann.resize ((size_t) (std::max (0, nb) + std::max (0, na)));
        for (const Side side : { before, after })
        {
            const int n = sides[side].windowLength();
            double* w = scratch.hann.data() + (side == before ? 0 : (size_t) std::max (0, nb));
            for (int m = 0; m < n; ++m)
                w[m] = 0.5 - 0.5 * std::cos (twoPi * (m + 0.5) / n);
        }
    }
    const double* hann (Side side) const
    {
        return scratch.hann.data()
            + (side == before ? 0 : (size_t) std::max (0, sides[before].windowLength()));
    }

    double timeOf (Side side, int m) const { return sides[side].firstTime + m * (double) step; }
    double windowStartTime (Side side) const { return timeOf (side, sides[side].windowBegin); }
    double windowEndTime (Side side) const { return timeOf (side, sides[side].windowEnd - 1); }

    /** Where a term's straight line runs from 0 to 1: over the after window, or from the start of
        the before window to the end of the after window. */
    std::pair<double, double> lineOf (const Term& term) const
    {
        const double start = term.spansBoth ? windowStartTime (before) : windowStartTime (after);
        return { start, std::max (1.0, windowEndTime (after) - start) };
    }

    /** Least squares of every channel (and their mean, the last column) on the terms, over the
        windows they span: each term a cosine and a sine whose weights change linearly. Returns the
        complex weight at the start and end of each term's line, per column, in term-major order,
        with the decimation's gain taken out. Phases refer to material sample 0. */
    void fit (const std::vector<Term>& terms, bool useBefore, bool useAfter,
              std::vector<std::complex<double>>& result)
    {
        const int unknowns = 4 * (int) terms.size();
        const int columns = channels + 1;
        result.assign ((size_t) (2 * columns) * terms.size(), {});
        if (terms.empty())
            return;

        auto& gram = scratch.gram;
        auto& rhs = scratch.solved;
        auto& row = scratch.basis;
        gram.assign ((size_t) (unknowns * unknowns), 0.0);
        rhs.assign ((size_t) (unknowns * columns), 0.0);
        row.assign ((size_t) unknowns, 0.0);

        for (const Side side : { before, after })
        {
            if ((side == before && !useBefore) || (side == after && !useAfter))
                continue;
            const auto& s = sides[side];
            for (int m = s.windowBegin; m < s.windowEnd; ++m)
            {
                if ((m - s.windowBegin) % 256 == 0)
                    ExtractionCancellation::throwIfCancelled();
                const double t = timeOf (side, m);
                bool any = false;
                for (size_t k = 0; k < terms.size(); ++k)
                {
                    double* b = row.data() + 4 * k;
                    if (side == before && !terms[k].spansBoth)
                    {
                        std::fill (b, b + 4, 0.0);
                        continue;
                    }
                    const auto [lineStart, lineLength] = lineOf (terms[k]);
                    const double tau = (t - lineStart) / lineLength;
                    const double phase = twoPi * terms[k].frequencyHz * t / sampleRate;
                    const double envelope = terms[k].decayPerSample > 0.0
                        ? std::exp (-terms[k].decayPerSample * (t - lineStart))
                        : 1.0;
                    b[0] = envelope * std::cos (phase);
                    b[1] = envelope * std::sin (phase);
                    b[2] = tau * b[0];
                    b[3] = tau * b[1];
                    any = true;
                }
                if (!any)
                    continue;
                for (int i = 0; i < unknowns; ++i)
                {
                    if (row[(size_t) i] == 0.0)
                        continue;
                    for (int j = 0; j <= i; ++j)
                        gram[(size_t) (i * unknowns + j)] += row[(size_t) i] * row[(size_t) j];
                    for (int c = 0; c < columns; ++c)
                        rhs[(size_t) (c * unknowns + i)] += row[(size_t) i] * values (side, c)[m];
                }
            }
        }
        for (int i = 0; i < unknowns; ++i)
            for (int j = i + 1; j < unknowns; ++j)
                gram[(size_t) (i * unknowns + j)] = gram[(size_t) (j * unknowns + i)];

        solve (gram, rhs, unknowns, columns);

        for (size_t k = 0; k < terms.size(); ++k)
        {
            const double gain = kernelGain (terms[k].frequencyHz, step, sampleRate);
            for (int c = 0; c < columns; ++c)
            {
                const double* w = rhs.data() + (size_t) (c * unknowns) + 4 * k;
                // (p + u tau) cos + (q + v tau) sin is the real part of (p - i q + (u - i v) tau) e^{i
                // phase}.
                const std::complex<double> start (w[0], -w[1]);
                const std::complex<double> slope (w[2], -w[3]);
                const double fall = std::exp (-terms[k].decayPerSample * lineOf (terms[k]).second);
                result[(k * (size_t) columns + (size_t) c) * 2] = start / gain;
                result[(k * (size_t) columns + (size_t) c) * 2 + 1] = (start + slope) * fall / gain;
            }
        }
    }

    /** The frequency near `guess` at which the after window's Hann-weighted projection peaks. */
    double refineAfter (double guess, double halfWidth) const
    {
        const auto energy = [&] (double f)
        { return std::norm (project (mono (after), sides[after], f, step, 0.0, sampleRate, hann (after))); };
        double a = guess - halfWidth, b = guess + halfWidth;
        const double ratio = 0.5 * (std::sqrt (5.0) - 1.0);
        double x1 = b - ratio * (b - a), x2 = a + ratio * (b - a);
        double e1 = energy (x1), e2 = energy (x2);
        for (int i = 0; i < 18; ++i)
        {
            if (e1 < e2)
            {
                a = x1;
                x1 = x2;
                e1 = e2;
                x2 = a + ratio * (b - a);
                e2 = energy (x2);
            }
            else
            {
                b = x2;
                x2 = x1;
                e2 = e1;
                x1 = b - ratio * (b - a);
                e1 = energy (x1);
            }
        }
        return 0.5 * (a + b);
    }

    /** The frequency near `guess` at which the two windows line up best, and how well they do: 1
        when the phase carried across the region from before meets the phase after exactly. */
    std::pair<double, double> alignAcross (double guess) const
    {
        double bestFrequency = guess, bestMatch = -1.0;
        constexpr int points = 31;
        for (int i = 0; i < points; ++i)
        {
            const double f = guess - heldSearchHz + 2.0 * heldSearchHz * i / (points - 1);
            const auto b
                = project (mono (before), sides[before], f, step, regionStart, sampleRate, hann (before));
            const auto a
                = project (mono (after), sides[after], f, step, regionStart, sampleRate, hann (after));
            const double scale = std::abs (b) + std::abs (a);
            const double match = scale > 0.0 ? std::abs (b + a) / scale : 0.0;
            if (match > bestMatch)
            {
                bestMatch = match;
                bestFrequency = f;
            }
        }
        return { bestFrequency, bestMatch };
    }
};

/** True if `upper` lies at a whole multiple (2 and up) of `lower`. */
bool isHarmonicOf (double upper, double lower)
{
    if (lower <= 0.0 || upper < 1.5 * lower)
        return false;
    const double ratio = upper / lower;
    const double whole = std::round (ratio);
    return whole <= mostHarmonic && std::abs (ratio - whole) <= harmonicTolerance * whole;
}

void markHarmonicSeries (std::vector<Candidate>& candidates)
{
    for (auto& fundamental : candidates)
    {
        if (!fundamental.audible || fundamental.bass
            || fundamental.decayDbPerSecond > fastestNoteDecayDbPerSecond)
            continue;
        int partials = 0;
        for (const auto& other : candidates)
            if (other.audible && isHarmonicOf (other.frequencyHz, fundamental.frequencyHz))
                ++partials;
        if (partials + 1 >= shortestSeries)
            fundamental.bass = true;
    }
    for (auto& upper : candidates)
        if (upper.audible && !upper.bass)
            for (const auto& lower : candidates)
                if (lower.bass && isHarmonicOf (upper.frequencyHz, lower.frequencyHz))
                    upper.bass = true;
}

} // namespace

/** The working memory whose element types are the stage's own. */
struct BassRemovalScratch::Lists
{
    std::vector<double> kernel, kernelNext, energies, magnitude, frequencies;
    std::vector<char> keep;
    std::vector<std::pair<double, double>> peaks;
    std::vector<Candidate> candidates;
    std::vector<Term> terms, beforeTerms;
    std::vector<std::complex<double>> fitted, beforeLevels, model;
    std::unique_ptr<RealFft> fft;
};

BassRemovalScratch::BassRemovalScratch()
    : lists (std::make_unique<Lists>())
{
}

BassRemovalScratch::~BassRemovalScratch() = default;

namespace
{
/** Peaks of the after window's spectrum between the band's edges, strongest first, into
    lists.frequencies. */
void findPeaks (const Analysis& analysis, BassRemovalScratch& scratch)
{
    auto& lists = *scratch.lists;
    lists.frequencies.clear();
    const auto& side = analysis.sides[after];
    const int n = side.windowLength();
    int size = 512;
    while (size < 4 * n)
        size *= 2;
    // Made again only when the window's length asks for another size.
    if (lists.fft == nullptr || lists.fft->getSize() != size)
        lists.fft = std::make_unique<RealFft> (size);
    auto& data = scratch.spectrum;
    data.assign ((size_t) size + 2, 0.0f);
    const double* x = analysis.mono (after) + side.windowBegin;
    const double* w = analysis.hann (after);
    for (int m = 0; m < n; ++m)
        data[(size_t) m] = (float) (w[m] * x[m]);
    lists.fft->performRealOnlyForwardTransform (data.data());

    const double rate = analysis.sampleRate / analysis.step;
    const double binHz = rate / size;
    const int lowest = std::max (1, (int) std::floor (lowestHz / binHz));
    const int highest = std::min (size / 2 - 1, (int) std::ceil (highestHz / binHz));
    auto& magnitude = lists.magnitude;
    magnitude.resize ((size_t) (size / 2 + 1));
    for (int k = 0; k <= size / 2; ++k)
        magnitude[(size_t) k]
            = std::hypot ((double) data[(size_t) (2 * k)], (double) data[(size_t) (2 * k + 1)]);

    double strongest = 0.0;
    for (int k = lowest; k <= highest; ++k)
        strongest = std::max (strongest, magnitude[(size_t) k]);
    if (strongest <= 0.0)
        return;

    auto& peaks = lists.peaks;
    peaks.clear();
    for (int k = std::max (lowest, 1); k <= highest; ++k)
    {
        const double m = magnitude[(size_t) k];
        if (m < peakFloor * strongest || m <= magnitude[(size_t) k - 1] || m < magnitude[(size_t) k + 1])
            continue;
        const double l = std::log (magnitude[(size_t) k - 1] + 1.0e-30);
        const double c = std::log (m + 1.0e-30);
        const double r = std::log (magnitude[(size_t) k + 1] + 1.0e-30);
        const double curvature = l - 2.0 * c + r;
        const double offset = curvature < 0.0 ? juce::jlimit (-0.5, 0.5, 0.5 * (l - r) / curvature) : 0.0;
        const double f = (k + offset) * binHz;
        if (f >= lowestHz && f <= highestHz)
            peaks.emplace_back (m, f);
    }
    std::sort (peaks.begin(), peaks.end(), [] (const auto& a, const auto& b) { return a.first > b.first; });
    if (peaks.size() > (size_t) mostComponents)
        peaks.resize ((size_t) mostComponents);

    for (const auto& p : peaks)
        lists.frequencies.push_back (analysis.refineAfter (p.second, binHz));
}

/** Where a note that starts in the region starts, and how long it takes to swell to the level it is
    carried back at: a raised cosine from `start` over `length` material samples. */
struct Onset
{
    double start = 0.0;
    double length = 1.0;

    double rampAt (double t) const
    {
        if (t <= start)
            return 0.0;
        if (t >= start + length)
            return 1.0;
        return 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * (t - start) / length);
    }
};

} // namespace

BassRemovalReport removeBass (const juce::AudioBuffer<float>& material, int regionStart, int regionEnd,
                              double sampleRate, juce::AudioBuffer<float>& target, long long targetStart,
                              BassRemovalScratch& scratch)
{
    BassRemovalReport report;
    const int length = material.getNumSamples();
    const int channels = material.getNumChannels();
    regionStart = juce::jlimit (0, length, regionStart);
    regionEnd = juce::jlimit (regionStart, length, regionEnd);
    if (channels == 0 || regionEnd <= regionStart || sampleRate <= 0.0 || material.hasBeenCleared())
        return report;

    const int step = std::max (1, (int) std::lround (sampleRate / analysisRate));
    auto& lists = *scratch.lists;
    decimationKernel (step, lists.kernel, lists.kernelNext);
    const auto& kernel = lists.kernel;
    const int kernelLength = (int) kernel.size();
    const double kernelCentre = 0.5 * (kernelLength - 1);

    Analysis analysis { material,           sampleRate, step, (double) regionStart,
                        (double) regionEnd, channels,   {},   scratch };
    const int outside = (int) (outsideSeconds * sampleRate);

    // Each side's low band at the analysis rate; before the region, the values are placed so that
    // the last one ends on the region's first sample.
    size_t total = 0;
    int spanBegin[2];
    for (const Side side : { before, after })
    {
        const int begin = side == before ? std::max (0, regionStart - outside) : regionEnd;
        const int end = side == before ? regionStart : std::min (length, regionEnd + outside);
        const int span = end - begin;
        auto& s = analysis.sides[side];
        s.count = span >= kernelLength ? (span - kernelLength) / step + 1 : 0;
        spanBegin[side] = side == before && s.count > 0 ? end - kernelLength - (s.count - 1) * step : begin;
        s.firstTime = spanBegin[side] + kernelCentre;
        s.offset = total;
        total += (size_t) s.count * (size_t) (channels + 1);
    }
    scratch.decimated.resize (total);

    for (const Side side : { before, after })
    {
        const auto& s = analysis.sides[side];
        double* monoValues = scratch.decimated.data() + s.offset + (size_t) channels * (size_t) s.count;
        std::fill (monoValues, monoValues + s.count, 0.0);
        for (int c = 0; c < channels; ++c)
        {
            const float* x = material.getReadPointer (c);
            double* out = scratch.decimated.data() + s.offset + (size_t) c * (size_t) s.count;
            ExtractionCancellation::forEachSample (s.count,
                                                   [&] (int m)
                                                   {
                                                       const float* p = x + spanBegin[side] + m * step;
                                                       double sum = 0.0;
                                                       for (int j = 0; j < kernelLength; ++j)
                                                           sum += kernel[(size_t) j] * p[j];
                                                       out[m] = sum;
                                                       monoValues[m] += sum / channels;
                                                   });
        }
    }

    // The windows: after the region up to the next sharp rise of the low band, before it from the
    // last one (past its attack).
    const int block = std::max (1, (int) std::lround (blockSeconds * sampleRate / step));
    {
        auto& s = analysis.sides[after];
        blockEnergies (analysis.mono (after), s.count, block, lists.energies);
        const auto& energies = lists.energies;
        s.windowBegin = 0;
        s.windowEnd = s.count;
        for (size_t b = 1; b < energies.size(); ++b)
            if (risesSharply (energies, b))
            {
                s.windowEnd = (int) b * block;
                break;
            }
        const auto stretch = [&] (size_t first)
        {
            double sum = 0.0;
            for (size_t i = first; i < first + (size_t) decayBlocks; ++i)
                sum += energies[i];
            return sum;
        };
        const int shortest = (int) std::ceil (shortestAfterSeconds * sampleRate / step);
        size_t first = 0;
        while ((int) (first + 1) * block + shortest <= s.windowEnd
               && first + 2 * (size_t) decayBlocks <= energies.size()
               && stretch (first) > decayFall * stretch (first + (size_t) decayBlocks))
            ++first;
        s.windowBegin = (int) first * block;
    }
    {
        auto& s = analysis.sides[before];
        blockEnergies (analysis.mono (before), s.count, block, lists.energies);
        const auto& energies = lists.energies;
        s.windowBegin = 0;
        s.windowEnd = s.count;
        for (size_t b = energies.size(); b-- > 1;)
            if (risesSharply (energies, b))
            {
                s.windowBegin = std::min (
                    s.count, (int) b * block + (int) std::lround (attackSkipSeconds * sampleRate / step));
                break;
            }
    }
    const double analysisSampleRate = sampleRate / step;
    if (analysis.sides[after].windowLength() < shortestAfterSeconds * analysisSampleRate)
        return report;
    const bool beforeUsable
        = analysis.sides[before].windowLength() >= shortestBeforeSeconds * analysisSampleRate;

    ExtractionCancellation::throwIfCancelled();
    analysis.makeHannWindows();
    findPeaks (analysis, scratch);
    const auto& frequencies = lists.frequencies;
    if (frequencies.empty())
        return report;

    auto& candidates = lists.candidates;
    candidates.assign (frequencies.size(), Candidate {});
    auto& terms = lists.terms;
    terms.clear();
    for (size_t k = 0; k < frequencies.size(); ++k)
    {
        candidates[k].frequencyHz = frequencies[k];
        terms.push_back ({ frequencies[k], false });
    }

    // How each component runs on after the region, on the channels' mean.
    float regionPeak = 0.0f;
    for (int c = 0; c < channels; ++c)
        regionPeak = std::max (regionPeak, material.getMagnitude (c, regionStart, regionEnd - regionStart));
    const int monoColumn = channels;
    const double afterSeconds
        = (analysis.windowEndTime (after) - analysis.windowStartTime (after)) / sampleRate;
    // Fitted twice: the second time each term falls as the first fit found it falling, so that a
    // kick's tail is modelled well enough not to leak into a bass beside it.
    for (int pass = 0; pass < 2; ++pass)
    {
        auto& afterFit = lists.fitted;
        analysis.fit (terms, false, true, afterFit);
        for (size_t k = 0; k < candidates.size(); ++k)
        {
            auto& candidate = candidates[k];
            candidate.afterStart = afterFit[(k * (size_t) (channels + 1) + (size_t) monoColumn) * 2];
            candidate.afterEnd = afterFit[(k * (size_t) (channels + 1) + (size_t) monoColumn) * 2 + 1];
            const double startLevel = std::abs (candidate.afterStart);
            const double endLevel = std::max (std::abs (candidate.afterEnd), 1.0e-3 * startLevel);
            candidate.decayDbPerSecond
                = startLevel > 0.0 ? 20.0 * std::log10 (startLevel / endLevel) / afterSeconds : 0.0;
            candidate.audible = startLevel >= quietestLevel * regionPeak;
            candidate.bass = candidate.audible && candidate.decayDbPerSecond <= slowestKickDecayDbPerSecond;
            terms[k].decayPerSample
                = std::max (0.0, candidate.decayDbPerSecond) / 20.0 * std::log (10.0) / sampleRate;
        }
    }

    // A note's partials lie at whole multiples of its fundamental and its upper ones die away faster
    // than it does; a kick's tail rings at one frequency, or at modes that are not multiples of each
    // other. So a harmonic of a bass component is bass, and a series of three or more partials is a
    // note even when it falls faster than a kick's tail may.
    markHarmonicSeries (candidates);

    // Which of the bass components were already there before the region, in phase across it.
    if (beforeUsable)
    {
        auto& beforeTerms = lists.beforeTerms;
        beforeTerms.clear();
        for (auto& t : terms)
            beforeTerms.push_back ({ t.frequencyHz, true, 0.0 });
        // A fit of the before window alone: each term spanning both windows has its line start there.
        auto& beforeLevels = lists.beforeLevels;
        beforeLevels.assign (candidates.size(), {});
        {
            auto& solo = lists.fitted;
            analysis.fit (beforeTerms, true, false, solo);
            for (size_t k = 0; k < candidates.size(); ++k)
            {
                // The line runs over both windows, but only the before window fed it: its value at the
                // before window's end is what the fit found there.
                const auto start = solo[(k * (size_t) (channels + 1) + (size_t) monoColumn) * 2];
                const auto end = solo[(k * (size_t) (channels + 1) + (size_t) monoColumn) * 2 + 1];
                const auto [lineStart, lineLength] = analysis.lineOf (beforeTerms[k]);
                const double tau = (analysis.windowEndTime (before) - lineStart) / lineLength;
                beforeLevels[k] = start + (end - start) * tau;
            }
        }
        // A component that was there before the kick, in phase across it, is no tail of the kick
        // (a tail does not exist before its onset), even when it is quiet or falls faster than a tail
        // may. The second pass takes the partials of a note found held, however quiet.
        for (int pass = 0; pass < 2; ++pass)
            for (size_t k = 0; k < candidates.size(); ++k)
            {
                auto& candidate = candidates[k];
                if (candidate.held)
                    continue;
                bool mayBeHeld = candidate.decayDbPerSecond <= fastestNoteDecayDbPerSecond
                    && std::abs (candidate.afterStart) >= quietestHeldLevel * regionPeak;
                if (pass == 1)
                {
                    mayBeHeld = false;
                    for (const auto& lower : candidates)
                        mayBeHeld = mayBeHeld
                            || (lower.held && isHarmonicOf (candidate.frequencyHz, lower.frequencyHz));
                }
                if ((pass == 1 || !candidate.bass) && !mayBeHeld)
                    continue;
                const double afterLevel = std::abs (candidate.afterStart);
                const double beforeLevel = std::abs (beforeLevels[k]);
                if (beforeLevel < afterLevel / heldLevelRatio || beforeLevel > afterLevel * heldLevelRatio)
                    continue;
                const auto [frequency, match] = analysis.alignAcross (candidate.frequencyHz);
                if (match < (candidate.bass ? heldCoherence : closeHeldCoherence))
                    continue;
                candidate.held = true;
                candidate.bass = true;
                candidate.audible = true;
                candidate.frequencyHz = frequency;
                candidate.beforeEnd = beforeLevels[k];
            }
    }

    // A bass plays one note at a time: beside a note held across the kick, what starts in the region
    // is no second note unless it is a series of partials of its own; alone, it is the kick's.
    bool anyHeldNote = false;
    for (const auto& candidate : candidates)
        anyHeldNote = anyHeldNote || candidate.held;
    if (anyHeldNote)
    {
        const auto startsInRegion = [] (const Candidate& c) { return c.bass && !c.held; };
        // The fundamentals of series among what starts in the region.
        const auto leadsSeries = [&] (const Candidate& fundamental)
        {
            int partials = 1;
            for (const auto& other : candidates)
                partials
                    += startsInRegion (other) && isHarmonicOf (other.frequencyHz, fundamental.frequencyHz)
                    ? 1
                    : 0;
            return partials >= shortestSeries;
        };
        auto& keep = lists.keep;
        keep.assign (candidates.size(), 1);
        for (size_t k = 0; k < candidates.size(); ++k)
        {
            const auto& candidate = candidates[k];
            if (!startsInRegion (candidate))
                continue;
            bool inSeries = leadsSeries (candidate);
            for (const auto& other : candidates)
                inSeries = inSeries
                    || ((other.held || (startsInRegion (other) && leadsSeries (other)))
                        && isHarmonicOf (candidate.frequencyHz, other.frequencyHz));
            keep[k] = inSeries ? 1 : 0;
        }
        for (size_t k = 0; k < candidates.size(); ++k)
            candidates[k].bass = candidates[k].bass && keep[k] != 0;
    }

    bool anyBass = false;
    for (const auto& candidate : candidates)
    {
        if (!candidate.audible)
            continue;
        BassComponent component { candidate.frequencyHz, std::abs (candidate.afterStart), candidate.held };
        if (candidate.held)
            component.level = std::max (component.level, std::abs (candidate.beforeEnd));
        (candidate.bass ? report.removed : report.keptAsKick).push_back (component);
        anyBass = anyBass || candidate.bass;
    }
    if (!anyBass)
        return report;

    // The model of every channel: held notes fitted on both windows at once, the rest on the after
    // window, every component found there taking part so that a kick's tail does not leak into a
    // bass beside it. Each keeps the fall found after the region: a held note falling at 20 dB/s or
    // more is far from a straight line over a second.
    for (size_t k = 0; k < candidates.size(); ++k)
    {
        terms[k].frequencyHz = candidates[k].frequencyHz;
        terms[k].spansBoth = candidates[k].held;
    }
    bool anyHeld = false;
    for (const auto& candidate : candidates)
        anyHeld = anyHeld || candidate.held;
    auto& model = lists.model;
    analysis.fit (terms, anyHeld, true, model);

    // Where the region's sound begins: a note that starts in the region starts there.
    int soundStart = regionStart;
    {
        const float threshold = (float) soundStartFraction * regionPeak;
        bool found = false;
        for (int i = regionStart; i < regionEnd && !found; ++i)
            for (int c = 0; c < channels && !found; ++c)
                if (std::abs (material.getSample (c, i)) >= threshold)
                {
                    soundStart = i;
                    found = true;
                }
        soundStart = std::max (0, soundStart - (int) (soundStartLeadSeconds * sampleRate));
    }
    const double afterStartTime = analysis.windowStartTime (after);

    // A note that starts with the kick swells in: sampled basses open with a few ms of near silence
    // or rise over tens of ms, and a note carried back at its full level from the kick's first sample
    // puts into the kick's attack what was not there.
    const int targetLength = target.getNumSamples();
    const int targetChannels = std::min (target.getNumChannels(), channels);
    const auto startOf
        = [&] (size_t k, int c) { return model[(k * (size_t) (channels + 1) + (size_t) c) * 2]; };
    const auto endOf
        = [&] (size_t k, int c) { return model[(k * (size_t) (channels + 1) + (size_t) c) * 2 + 1]; };
    // The complex weight of component k on channel c at material time t, for a note starting in the
    // region that swells in as `onset` says.
    const auto weightAt = [&] (size_t k, int c, double t, const Onset& onset)
    {
        const auto& candidate = candidates[k];
        if (candidate.held || t >= afterStartTime)
        {
            const auto line = analysis.lineOf (terms[k]);
            const double decay = terms[k].decayPerSample;
            const double fromStart = t - line.first;
            const auto start = startOf (k, c);
            return (start
                    + (endOf (k, c) * std::exp (decay * line.second) - start) * (fromStart / line.second))
                * std::exp (-decay * fromStart);
        }
        if (t <= onset.start)
            return std::complex<double> {};
        const double backwardDecay = candidate.decayDbPerSecond / 20.0 * std::log (10.0) / sampleRate;
        const double gain = std::min (largestBackwardGain, std::exp (backwardDecay * (afterStartTime - t)));
        return startOf (k, c) * gain * onset.rampAt (t);
    };

    // A note that starts with the kick swells in: sampled basses open with a few ms of near silence
    // or rise over tens of ms, and a note carried back at its full level from the kick's first sample
    // puts into the kick's attack what was not there. Of a few rises, the one that leaves the least
    // in the region's first stretch is taken.
    Onset onset { (double) soundStart, std::max (1.0, swellChoices[0] * sampleRate) };
    bool anyStarting = false;
    for (const auto& candidate : candidates)
        anyStarting = anyStarting || (candidate.bass && !candidate.held);
    if (anyStarting)
    {
        constexpr int rises = (int) std::size (swellChoices);
        double left[rises] = {};
        const int from = soundStart;
        const int to = std::min (
            { regionEnd, soundStart + (int) (swellJudgedSeconds * sampleRate), (int) afterStartTime });
        // One per component: findPeaks keeps no more.
        jassert (candidates.size() <= (size_t) mostComponents);
        std::complex<double> phasors[mostComponents], rotations[mostComponents];
        for (int c = 0; c < channels; ++c)
        {
            for (size_t k = 0; k < candidates.size(); ++k)
            {
                const double phaseStep = twoPi * candidates[k].frequencyHz / sampleRate;
                phasors[k] = std::polar (1.0, phaseStep * from);
                rotations[k] = std::polar (1.0, phaseStep);
            }
            const float* x = material.getReadPointer (c);
            for (int i = from; i < to; ++i)
            {
                double residual[rises];
                for (int r = 0; r < rises; ++r)
                    residual[r] = x[i];
                for (size_t k = 0; k < candidates.size(); ++k)
                {
                    if (candidates[k].bass)
                        for (int r = 0; r < rises; ++r)
                            residual[r] -= (weightAt (k, c, i, { onset.start, swellChoices[r] * sampleRate })
                                            * phasors[k])
                                               .real();
                    phasors[k] *= rotations[k];
                }
                for (int r = 0; r < rises; ++r)
                    left[r] += residual[r] * residual[r];
            }
            ExtractionCancellation::throwIfCancelled();
        }
        int best = 0;
        for (int r = 1; r < rises; ++r)
            if (left[r] < left[best])
                best = r;
        onset.length = std::max (1.0, swellChoices[best] * sampleRate);
    }

    for (size_t k = 0; k < candidates.size(); ++k)
    {
        if (!candidates[k].bass)
            continue;
        const double phaseStep = twoPi * candidates[k].frequencyHz / sampleRate;
        for (int c = 0; c < targetChannels; ++c)
        {
            float* y = target.getWritePointer (c);
            const double firstTime = (double) targetStart;
            std::complex<double> phasor = std::polar (1.0, phaseStep * firstTime);
            const std::complex<double> rotation = std::polar (1.0, phaseStep);
            ExtractionCancellation::forEachSample (
                targetLength,
                [&] (int j)
                {
                    y[j] -= (float) (weightAt (k, c, firstTime + j, onset) * phasor).real();
                    phasor *= rotation;
                    // The rotation's rounding would slowly change the
                    // phasor's length.
                    if ((j & 4095) == 4095)
                        phasor /= std::abs (phasor);
                });
        }
    }
    return report;
}

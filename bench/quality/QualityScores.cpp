/*
 * Scores an estimated kick against the clean kick. score places each channel of the estimate in
 * the clean kick's timeline and shifts it by the lag bestLag finds. It then passes the padded
 * windows to siSdr, spectralDistance and the zero-phase Butterworth filters, and averages each
 * score over the channels. bestLag and spectralDistance both use RealFft's packed real transform,
 * whose buffers hold size + 2 floats as real and imaginary pairs for bins 0 to size / 2. median
 * reduces the per-case scores to one figure and drops the NaN that a reference with no energy
 * yields.
 */
#include "QualityScores.h"

#include "extraction/dsp/RealFft.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace QualityScores
{
namespace
{
// One channel of a placed estimate, from timeline sample `from` for `count` samples.
std::vector<double> placedChannel (const juce::AudioBuffer<float>& audio, int channel, int position, int from,
                                   int count)
{
    // Timeline samples the estimate does not cover stay 0; a buffer with no channels gives silence
    // throughout.
    std::vector<double> out ((size_t) count, 0.0);
    if (audio.getNumChannels() == 0)
        return out;
    // A channel past the estimate's last falls back to that last one, so a mono estimate serves
    // every channel of a stereo clean kick.
    const float* data = audio.getReadPointer (std::min (channel, audio.getNumChannels() - 1));
    for (int i = 0; i < count; ++i)
    {
        // Timeline sample from + i is the estimate's sample from + i - position: with position 100
        // and from 90, i = 0 reads index -10 and stays silent, while i = 10 reads index 0.
        const int at = from + i - position;
        if (at >= 0 && at < audio.getNumSamples())
            out[(size_t) i] = data[at];
    }
    return out;
}

struct Biquad
{
    double b0, b1, b2, a1, a2;

    void run (std::vector<double>& x, bool backwards) const
    {
        // State starts at zero on each call, so each pass starts from rest; x1 keeps the input,
        // not the output written back over v.
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        const auto n = (long) x.size();
        for (long k = 0; k < n; ++k)
        {
            // Backwards runs the same recursion from the last sample to the first, which is what
            // cancels the forward pass's phase.
            auto& v = x[(size_t) (backwards ? n - 1 - k : k)];
            const double y = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = v;
            y2 = y1;
            y1 = y;
            v = y;
        }
    }
};

// One section of a Butterworth response by the bilinear transform, warped at the cutoff.
Biquad section (double cutoff, double q, bool highPass, double sampleRate)
{
    const double w = 2.0 * juce::MathConstants<double>::pi * cutoff / sampleRate;
    const double cosine = std::cos (w), alpha = std::sin (w) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    // Low-pass numerator is (1 - cos w) / 2, 1 - cos w, (1 - cos w) / 2; high-pass is (1 + cos w)
    // / 2, -(1 + cos w), (1 + cos w) / 2; in both, b2 equals b0.
    const double b0 = (highPass ? 1.0 + cosine : 1.0 - cosine) / 2.0;
    const double b1 = highPass ? -(1.0 + cosine) : 1.0 - cosine;
    return { b0 / a0, b1 / a0, b0 / a0, -2.0 * cosine / a0, (1.0 - alpha) / a0 };
}

int samplesOf (double seconds, double sampleRate)
{
    // Rounds to nearest, halves away from zero: 0.3 s at 44100 Hz is 13230 samples, and 5 ms is
    // 220.5, so 221.
    return (int) std::lround (seconds * sampleRate);
}

double decibels (double ratio)
{
    // A ratio of zero or less gives minus infinity rather than the log of a non-positive number.
    return ratio > 0.0 ? 10.0 * std::log10 (ratio) : -std::numeric_limits<double>::infinity();
}
} // namespace

// Running both directions squares the magnitude response, so the pair is 6 dB down at the cutoff
// instead of 3 dB and falls twice as steeply.
void zeroPhaseButterworth (std::vector<double>& signal, double cutoff, bool highPass, double sampleRate)
{
    // The poles of a 4th-order Butterworth in two pairs, Q = 1 / (2 sin ((2k - 1) pi / 8)).
    for (bool backwards : { false, true })
        for (double q : { 0.54119610014619701, 1.3065629648763764 })
            section (cutoff, q, highPass, sampleRate).run (signal, backwards);
}

// Needs from + count within both vectors. The estimate is projected onto the reference, and that
// projection is the target while the remainder is the error. An estimate of exactly 2 × reference
// gives scale 2, error 0 and +infinity; a silent reference gives NaN.
double siSdr (const std::vector<double>& estimate, const std::vector<double>& reference, size_t from,
              size_t count)
{
    double dot = 0.0, referenceEnergy = 0.0;
    for (size_t i = from; i < from + count; ++i)
    {
        dot += estimate[i] * reference[i];
        referenceEnergy += reference[i] * reference[i];
    }
    if (referenceEnergy <= 0.0)
        return std::numeric_limits<double>::quiet_NaN();
    const double scale = dot / referenceEnergy;
    double target = 0.0, error = 0.0;
    for (size_t i = from; i < from + count; ++i)
    {
        const double t = scale * reference[i];
        target += t * t;
        error += (estimate[i] - t) * (estimate[i] - t);
    }
    // An estimate with nothing of the kick in it (silence too) scores far below any real one.
    if (target <= 0.0)
        return -300.0;
    return error > 0.0 ? 10.0 * std::log10 (target / error) : std::numeric_limits<double>::infinity();
}

double spectralDistance (const std::vector<double>& estimate, const std::vector<double>& reference,
                         size_t from, size_t count)
{
    // For each size, only frames that fit wholly in the window are used: 14400 samples (300 ms at
    // 48 kHz) give 53 frames of 1024 and 11 of 4096. A size longer than count gives no frames and
    // adds 0.
    double total = 0.0;
    const int sizes[] = { 256, 1024, 4096 };
    for (int size : sizes)
    {
        RealFft fft (size);
        const int hop = size / 4;
        std::vector<float> window ((size_t) size), a ((size_t) size + 2), b ((size_t) size + 2);
        double windowSum = 0.0;
        for (int i = 0; i < size; ++i)
        {
            // Periodic Hann (divided by size, not size - 1), so windowSum comes to size / 2.
            window[(size_t) i]
                = (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / size));
            windowSum += window[(size_t) i];
        }

        double differenceSquares = 0.0, referenceSquares = 0.0, logDifference = 0.0;
        long bins = 0;
        for (size_t start = from; start + (size_t) size <= from + count; start += (size_t) hop)
        {
            for (int i = 0; i < size; ++i)
            {
                a[(size_t) i] = (float) estimate[start + (size_t) i] * window[(size_t) i];
                b[(size_t) i] = (float) reference[start + (size_t) i] * window[(size_t) i];
            }
            fft.performRealOnlyForwardTransform (a.data());
            fft.performRealOnlyForwardTransform (b.data());
            for (int k = 0; k <= size / 2; ++k)
            {
                const double me
                    = std::hypot ((double) a[(size_t) (2 * k)], (double) a[(size_t) (2 * k + 1)]) / windowSum;
                const double mr
                    = std::hypot ((double) b[(size_t) (2 * k)], (double) b[(size_t) (2 * k + 1)]) / windowSum;
                differenceSquares += (mr - me) * (mr - me);
                referenceSquares += mr * mr;
                // The 1e-5 floor keeps empty bins finite: a bin silent in the estimate but at 1e-3
                // in the reference adds about ln(101), roughly 4.6.
                logDifference += std::abs (std::log (mr + 1.0e-5) - std::log (me + 1.0e-5));
                ++bins;
            }
        }
        // Convergence pools every frame of this size before the root, so loud frames weigh more
        // than quiet ones; a silent reference gives 0.
        const double convergence
            = referenceSquares > 0.0 ? std::sqrt (differenceSquares / referenceSquares) : 0.0;
        total += convergence + (bins > 0 ? logDifference / (double) bins : 0.0);
    }
    return total / (double) std::size (sizes);
}

int bestLag (const juce::AudioBuffer<float>& clean, int kickStart, const juce::AudioBuffer<float>& estimate,
             int position, double sampleRate)
{
    // At 48 kHz, n = 14400 and reach = 240, so size grows to 16384, the first power of two
    // covering the 14880 shifted samples. Lags 0 to 2 × reach then never wrap around in the
    // circular correlation.
    const int n = samplesOf (scoredSeconds, sampleRate);
    const int reach = samplesOf (largestLagSeconds, sampleRate);
    int size = 1;
    while (size < n + 2 * reach)
        size *= 2;
    RealFft fft (size);

    // The cross-correlation of each channel at every lag from one transform pair, and the estimate's
    // energy in the window at each lag from running sums.
    std::vector<double> correlation ((size_t) (2 * reach + 1), 0.0), energy ((size_t) (2 * reach + 1), 0.0);
    std::vector<float> e ((size_t) size + 2), s ((size_t) size + 2);
    for (int c = 0; c < clean.getNumChannels(); ++c)
    {
        // The estimate's window starts reach samples early, so correlation index j compares the
        // estimate at kickStart + i + (j - reach) with the clean kick at kickStart + i.
        const auto shifted = placedChannel (estimate, c, position, kickStart - reach, n + 2 * reach);
        const auto reference = placedChannel (clean, c, 0, kickStart, n);
        std::fill (e.begin(), e.end(), 0.0f);
        std::fill (s.begin(), s.end(), 0.0f);
        for (size_t i = 0; i < shifted.size(); ++i)
            e[i] = (float) shifted[i];
        for (size_t i = 0; i < reference.size(); ++i)
            s[i] = (float) reference[i];
        fft.performRealOnlyForwardTransform (e.data());
        fft.performRealOnlyForwardTransform (s.data());
        for (int k = 0; k <= size / 2; ++k)
        {
            // e times the conjugate of s: the correlation of the estimate against the reference.
            const float re = e[(size_t) (2 * k)] * s[(size_t) (2 * k)]
                + e[(size_t) (2 * k + 1)] * s[(size_t) (2 * k + 1)];
            const float im = e[(size_t) (2 * k + 1)] * s[(size_t) (2 * k)]
                - e[(size_t) (2 * k)] * s[(size_t) (2 * k + 1)];
            e[(size_t) (2 * k)] = re;
            e[(size_t) (2 * k + 1)] = im;
        }
        // Any constant scale the inverse transform applies is the same at every lag, so it cannot
        // change which lag wins.
        fft.performRealOnlyInverseTransform (e.data());

        // Prefix sums of squares: running[j + n] - running[j] is the shifted estimate's energy
        // under the n-sample window at index j.
        std::vector<double> running (shifted.size() + 1, 0.0);
        for (size_t i = 0; i < shifted.size(); ++i)
            running[i + 1] = running[i] + shifted[i] * shifted[i];
        for (int j = 0; j <= 2 * reach; ++j)
        {
            // Correlation and energy add up over the channels before normalising, so all channels
            // share one lag.
            correlation[(size_t) j] += e[(size_t) j];
            energy[(size_t) j] += running[(size_t) (j + n)] - running[(size_t) j];
        }
    }

    // The lag of the highest normalised correlation; either polarity counts, as SI-SDR's does.
    int best = 0;
    double bestMatch = -1.0;
    for (int j = 0; j <= 2 * reach; ++j)
    {
        // Dividing by the estimate's energy at each lag stops a louder stretch from winning on
        // level alone. The clean kick's energy is the same at every lag, so it is left out.
        const double match = energy[(size_t) j] > 0.0
            ? std::abs (correlation[(size_t) j]) / std::sqrt (energy[(size_t) j])
            : 0.0;
        // Ties go to the smaller absolute lag. A silent estimate scores 0 everywhere, so it takes
        // -reach first, then each nearer lag, and ends at 0.
        if (match > bestMatch || (match == bestMatch && std::abs (j - reach) < std::abs (best)))
        {
            bestMatch = match;
            best = j - reach;
        }
    }
    return best;
}

Scores score (const juce::AudioBuffer<float>& clean, int kickStart, const juce::AudioBuffer<float>& estimate,
              int position, double sampleRate)
{
    const int n = samplesOf (scoredSeconds, sampleRate);
    // The zero-phase filters run over a margin on each side, so their start and end do not fall
    // inside the scored window.
    const int margin = samplesOf (0.1, sampleRate);
    const int lag = bestLag (clean, kickStart, estimate, position, sampleRate);

    Scores scores;
    // A lag of 48 samples at 48 kHz reports 1 ms.
    scores.lagMilliseconds = 1000.0 * lag / sampleRate;
    const int channels = clean.getNumChannels();
    for (int c = 0; c < channels; ++c)
    {
        // Both windows are n + 2 × margin samples long, and the estimate's is moved by lag, so its
        // index margin lines up with the clean kick's kickStart.
        auto e = placedChannel (estimate, c, position, kickStart + lag - margin, n + 2 * margin);
        auto s = placedChannel (clean, c, 0, kickStart - margin, n + 2 * margin);
        const auto from = (size_t) margin, count = (size_t) n;
        // SI-SDR and spectral distance must read e and s before the low-pass below overwrites them
        // in place.
        scores.siSdr += siSdr (e, s, from, count);
        scores.spectralDistance += spectralDistance (e, s, from, count);

        // The difference is copied first for the same reason. It is high-passed over the whole
        // padded length but summed only inside the window.
        auto difference = e;
        for (size_t i = 0; i < difference.size(); ++i)
            difference[i] -= s[i];
        double kickEnergy = 0.0;
        for (size_t i = from; i < from + count; ++i)
            kickEnergy += s[i] * s[i];
        zeroPhaseButterworth (difference, 1000.0, true, sampleRate);
        double bleedEnergy = 0.0;
        for (size_t i = from; i < from + count; ++i)
            bleedEnergy += difference[i] * difference[i];
        // A clean channel with no energy gives ratio 0, so minus infinity dB.
        scores.bleed += decibels (kickEnergy > 0.0 ? bleedEnergy / kickEnergy : 0.0);

        zeroPhaseButterworth (e, 200.0, false, sampleRate);
        zeroPhaseButterworth (s, 200.0, false, sampleRate);
        scores.body += siSdr (e, s, from, count);
    }
    // A NaN from any channel makes the average NaN, which median later leaves out.
    scores.siSdr /= channels;
    scores.spectralDistance /= channels;
    scores.body /= channels;
    scores.bleed /= channels;
    return scores;
}

// Takes a copy, so sorting leaves the caller's order alone. {3, NaN, 1, 2, 5} keeps 1, 2, 3, 5 and
// gives 2.5; infinities count as numbers.
double median (std::vector<double> values)
{
    values.erase (std::remove_if (values.begin(), values.end(), [] (double v) { return std::isnan (v); }),
                  values.end());
    if (values.empty())
        return std::nan ("");
    std::sort (values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}
} // namespace QualityScores

#include "extraction/analysis/ConsensusKick.h"

#include "extraction/job/ExtractionCancellation.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace
{
// Onsets from the finder are good to a millisecond or two; alignment looks a little further.
constexpr double maximumShiftSeconds = 0.005;
// The attack and the first cycles of the body decide the alignment: there the kick outweighs a bass
// note that happens to sound, and later on the pitch of a kick played harder or softer drifts.
constexpr double alignBeforeSeconds = 0.002;
constexpr double alignAfterSeconds = 0.03;
// Whether two hits are the same drum is judged on the attack and the body's first 100 ms.
constexpr double compareAfterSeconds = 0.1;
// Above a bass's fundamental and below the hats: the band where a kick's attack stands out.
constexpr double bandLowHz = 70.0;
constexpr double bandHighHz = 1500.0;
// Filtered material on each side of what is used, so the filters have settled there.
constexpr double paddingSeconds = 0.03;
// The reference hit is the one most like the others among at most this many, spread over the hits.
constexpr int hitsSampledForReference = 16;
// A hit is the same drum when it matches the reference at least this well, absolutely and as a
// share of how well the typical hit does: a snare or a tom matches a kick far worse.
constexpr double lowestSimilarity = 0.3;
constexpr double shareOfTypicalSimilarity = 0.6;
// The lag search looks at every fourth lag first, then around the best one.
constexpr int coarseLagStep = 4;
// Up to this many bytes of the hits' windows are kept between the passes over them; past it (the
// thousands of hits of an hour-long file) each pass reads its windows again.
constexpr size_t largestKeptWindowBytes = (size_t) 32 << 20;
// The hits' samples held at once while the weighted median is taken (16 M floats: 64 MB): thousands
// of hits of an hour-long file are taken a stretch of the region at a time.
constexpr size_t largestHeldSamples = (size_t) 1 << 24;
// Where the default combination hands over from the mean to the median: below lie the kick's body
// and a bass line's notes, above the kick's click and the hats and snares that come and go.
constexpr double splitHz = 300.0;
// Samples read on each side of a stretch, for the interpolation between its samples.
constexpr int interpolationMargin = 3;

// A second-order Butterworth section (Q 1/sqrt 2), run forward then backward: fourth order, no delay.
void zeroPhase (std::vector<double>& x, double cutoff, bool highPass, double sampleRate)
{
    const double w = 2.0 * juce::MathConstants<double>::pi * cutoff / sampleRate;
    const double alpha = std::sin (w) / juce::MathConstants<double>::sqrt2;
    const double cosW = std::cos (w);
    const double a0 = 1.0 + alpha;
    const double b0 = (highPass ? (1.0 + cosW) : (1.0 - cosW)) / 2.0 / a0;
    const double b1 = (highPass ? -(1.0 + cosW) : (1.0 - cosW)) / a0;
    const double b2 = b0;
    const double a1 = -2.0 * cosW / a0;
    const double a2 = (1.0 - alpha) / a0;
    const auto pass = [&] (auto begin, auto end)
    {
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
        for (auto it = begin; it != end; ++it)
        {
            const double in = *it;
            const double out = b0 * in + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = in;
            y2 = y1;
            y1 = out;
            *it = out;
        }
    };
    pass (x.begin(), x.end());
    pass (x.rbegin(), x.rend());
}

// A hit's mono window in the comparison band, its onset at `origin`.
struct HitWindow
{
    std::vector<double> band;
    int origin = 0;
};

struct Layout
{
    int before = 0, alignAfter = 0, compareAfter = 0, maximumShift = 0, padding = 0;
};

HitWindow windowOf (const ConsensusKick::HitReader& read, int onset, const Layout& layout, double sampleRate,
                    juce::AudioBuffer<float>& scratch)
{
    HitWindow window;
    const int headroom = layout.before + layout.maximumShift + layout.padding;
    const int length = headroom + layout.compareAfter + layout.maximumShift + layout.padding + 2;
    window.origin = headroom;
    scratch.setSize (2, length, false, false, true);
    read ((juce::int64) onset - headroom, scratch);
    // Both channels' mean: a mono input is read into both, and its mean is itself.
    window.band.resize ((size_t) length);
    const float* left = scratch.getReadPointer (0);
    const float* right = scratch.getReadPointer (1);
    for (int i = 0; i < length; ++i)
        window.band[(size_t) i] = (double) (left[i] / 2.0f) + (double) (right[i] / 2.0f);
    zeroPhase (window.band, bandLowHz, true, sampleRate);
    zeroPhase (window.band, bandHighHz, false, sampleRate);
    return window;
}

double cubicAt (const double* x, int n, double position)
{
    const auto i = (int) std::floor (position);
    const double t = position - i;
    const auto at = [x, n] (int k) { return k >= 0 && k < n ? x[k] : 0.0; };
    const double p0 = at (i - 1), p1 = at (i), p2 = at (i + 1), p3 = at (i + 2);
    if (t == 0.0)
        return p1;
    return p1
        + 0.5 * t * (p2 - p0 + t * (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3 + t * (3.0 * (p1 - p2) + p3 - p0)));
}

// `position` is in the input; `x` holds its `n` samples from `base` on.
float cubicAt (const float* x, int n, juce::int64 base, double position)
{
    const auto i = (juce::int64) std::floor (position);
    const double t = position - (double) i;
    const auto at = [x, n, base] (juce::int64 k)
    {
        k -= base;
        return k >= 0 && k < n ? (double) x[k] : 0.0;
    };
    if (t == 0.0)
        return (float) at (i);
    const double p0 = at (i - 1), p1 = at (i), p2 = at (i + 1), p3 = at (i + 2);
    return (float) (p1
                    + 0.5 * t
                        * (p2 - p0
                           + t * (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3 + t * (3.0 * (p1 - p2) + p3 - p0))));
}

// Reads what the interpolation needs of the input for positions `start` to `start + count - 1` into
// `held`, and returns the input sample its first sample is.
juce::int64 readStretch (const ConsensusKick::HitReader& read, double start, int count,
                         juce::AudioBuffer<float>& held)
{
    const auto base = (juce::int64) std::floor (start) - interpolationMargin;
    held.setSize (2, count + 2 * interpolationMargin + 1, false, false, true);
    read (base, held);
    return base;
}

struct Match
{
    double shift = 0.0;
    double similarity = 0.0;
};

// The shift of `hit` that lines it up with `reference`, to a fraction of a sample, and how well the
// two then match over the comparison span.
Match match (const HitWindow& reference, const HitWindow& hit, const Layout& layout)
{
    const auto score = [&] (int lag)
    {
        double sum = 0.0;
        const double* r = reference.band.data() + reference.origin;
        const double* h = hit.band.data() + hit.origin + lag;
        for (int i = -layout.before; i < layout.alignAfter; ++i)
            sum += r[i] * h[i];
        return sum;
    };
    const int s = layout.maximumShift;
    int best = 0;
    double bestScore = score (0);
    for (int lag = -s; lag <= s; lag += coarseLagStep)
        if (const double v = score (lag); v > bestScore)
        {
            bestScore = v;
            best = lag;
        }
    const int coarse = best;
    for (int lag = juce::jmax (-s, coarse - coarseLagStep + 1);
         lag <= juce::jmin (s, coarse + coarseLagStep - 1); ++lag)
        if (const double v = score (lag); v > bestScore)
        {
            bestScore = v;
            best = lag;
        }

    Match m;
    m.shift = best;
    if (best > -s && best < s)
    {
        const double left = score (best - 1), right = score (best + 1);
        const double curvature = left - 2.0 * bestScore + right;
        if (curvature < 0.0)
            m.shift += juce::jlimit (-0.5, 0.5, 0.5 * (left - right) / curvature);
    }

    double cross = 0.0, referenceEnergy = 0.0, hitEnergy = 0.0;
    const double* h = hit.band.data();
    const int hn = (int) hit.band.size();
    for (int i = -layout.before; i < layout.compareAfter; ++i)
    {
        const double r = reference.band[(size_t) (reference.origin + i)];
        const double v = cubicAt (h, hn, hit.origin + m.shift + i);
        cross += r * v;
        referenceEnergy += r * r;
        hitEnergy += v * v;
    }
    m.similarity
        = referenceEnergy > 0.0 && hitEnergy > 0.0 ? cross / std::sqrt (referenceEnergy * hitEnergy) : 0.0;
    return m;
}

double medianOf (std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    const auto middle = values.begin() + (long) (values.size() / 2);
    std::nth_element (values.begin(), middle, values.end());
    return *middle;
}

// The value that half the weight lies on either side of; between the two values where the halves
// meet exactly, their mean (the plain median when all weights are equal).
float weightedMedian (std::vector<std::pair<float, double>>& values, double totalWeight)
{
    std::sort (values.begin(), values.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
    const double half = 0.5 * totalWeight;
    double sum = 0.0;
    for (size_t k = 0; k < values.size(); ++k)
    {
        sum += values[k].second;
        if (std::abs (sum - half) <= 1.0e-9 * totalWeight && k + 1 < values.size())
            return 0.5f * (values[k].first + values[k + 1].first);
        if (sum > half)
            return values[k].first;
    }
    return values.empty() ? 0.0f : values.back().first;
}
} // namespace

namespace ConsensusKick
{
int alignmentShift (const std::vector<double>& band, int referenceOnset, int hitOnset, int maximumShift,
                    int windowBefore, int windowAfter)
{
    const auto n = (long long) band.size();
    const auto at = [&] (long long i) { return i >= 0 && i < n ? band[(size_t) i] : 0.0; };
    int best = 0;
    double bestScore = -1.0e300;
    for (int shift = -maximumShift; shift <= maximumShift; ++shift)
    {
        double score = 0.0;
        for (int i = -windowBefore; i < windowAfter; ++i)
            score += at ((long long) referenceOnset + i) * at ((long long) hitOnset + shift + i);
        // The smaller shift wins a tie, so that identical hits are not moved.
        if (score > bestScore || (score == bestScore && std::abs (shift) < std::abs (best)))
        {
            bestScore = score;
            best = shift;
        }
    }
    return best;
}

Consensus build (const juce::AudioBuffer<float>& audio, const std::vector<int>& onsets, int lead, int length,
                 double sampleRate, Combination combination, const Selection& selection)
{
    if (audio.getNumChannels() == 0)
        return {};
    const auto read = [&audio] (juce::int64 start, juce::AudioBuffer<float>& destination)
    {
        destination.clear();
        const auto n = (juce::int64) audio.getNumSamples();
        const auto from = juce::jlimit<juce::int64> (0, n, start);
        const auto to = juce::jlimit<juce::int64> (0, n, start + destination.getNumSamples());
        if (to <= from)
            return;
        for (int c = 0; c < destination.getNumChannels(); ++c)
            destination.copyFrom (c, (int) (from - start), audio, juce::jmin (c, audio.getNumChannels() - 1),
                                  (int) from, (int) (to - from));
    };
    return build (read, onsets, lead, length, sampleRate, combination, selection);
}

Consensus build (const HitReader& read, const std::vector<int>& onsets, int lead, int length,
                 double sampleRate, Combination combination, const Selection& selection)
{
    Consensus consensus;
    if (onsets.empty() || length <= 0)
        return consensus;

    const auto samples = [sampleRate] (double seconds) { return (int) std::lround (seconds * sampleRate); };
    Layout layout;
    layout.before = samples (alignBeforeSeconds);
    layout.alignAfter = samples (alignAfterSeconds);
    layout.compareAfter = samples (compareAfterSeconds);
    layout.maximumShift = samples (maximumShiftSeconds);
    layout.padding = samples (paddingSeconds);

    // The selection and the alignment pass over the hits' windows three times. A few hundred are
    // kept from the first pass on; more are read again each time, only one held at once.
    const size_t hits = onsets.size();
    const auto windowBytes = sizeof (double)
        * (size_t) (2 * (layout.before + layout.maximumShift + layout.padding) + layout.compareAfter + 2);
    const bool keepWindows = hits * windowBytes <= largestKeptWindowBytes;
    std::vector<HitWindow> keptWindows;
    juce::AudioBuffer<float> scratch;
    HitWindow current;
    const auto windowFor = [&] (size_t h) -> const HitWindow&
    {
        ExtractionCancellation::throwIfCancelled();
        if (keepWindows)
        {
            if (keptWindows.empty())
                for (const int onset : onsets)
                    keptWindows.push_back (windowOf (read, onset, layout, sampleRate, scratch));
            return keptWindows[h];
        }
        current = windowOf (read, onsets[h], layout, sampleRate, scratch);
        return current;
    };

    const bool given = selection.reference < hits;
    // The reference: of hits spread over the file, the one whose typical match with the others is best.
    std::vector<size_t> sampled;
    const size_t sampledCount = given ? 0 : juce::jmin (hits, (size_t) hitsSampledForReference);
    for (size_t k = 0; k < sampledCount; ++k)
        sampled.push_back (k * hits / sampledCount);
    std::vector<HitWindow> sampledWindows;
    for (const size_t h : sampled)
        sampledWindows.push_back (windowFor (h));
    size_t referenceIndex = 0;
    double referenceScore = -2.0;
    for (size_t a = 0; a < sampledCount; ++a)
    {
        ExtractionCancellation::throwIfCancelled();
        std::vector<double> similarities;
        for (size_t b = 0; b < sampledCount; ++b)
            if (a != b)
                similarities.push_back (match (sampledWindows[a], sampledWindows[b], layout).similarity);
        const double score = similarities.empty() ? 1.0 : medianOf (similarities);
        if (score > referenceScore)
        {
            referenceScore = score;
            referenceIndex = a;
        }
    }
    const size_t reference = given ? selection.reference : sampled[referenceIndex];
    const HitWindow referenceWindow
        = given ? windowFor (reference) : std::move (sampledWindows[referenceIndex]);
    std::vector<HitWindow>().swap (sampledWindows);

    consensus.fractionalShifts.assign (hits, 0.0);
    consensus.similarities.assign (hits, 1.0);
    for (size_t h = 0; h < hits; ++h)
    {
        if (h != reference)
        {
            const auto m = match (referenceWindow, windowFor (h), layout);
            consensus.fractionalShifts[h] = m.shift;
            consensus.similarities[h] = m.similarity;
        }
    }
    std::vector<double> others;
    for (size_t h = 0; h < hits; ++h)
        if (h != reference)
            others.push_back (consensus.similarities[h]);
    // A marked hit may be of a drum that plays less often than another: what it is like is told by
    // its best match, not by the typical one.
    const double typical = given ? (others.empty() ? 1.0 : *std::max_element (others.begin(), others.end()))
                                 : medianOf (others);
    const double threshold = juce::jmax (lowestSimilarity, shareOfTypicalSimilarity * typical);
    std::vector<bool> sameDrum (hits);
    for (size_t h = 0; h < hits; ++h)
        sameDrum[h] = h == reference || consensus.similarities[h] >= threshold;
    if (selection.mostHits > 0)
    {
        std::vector<size_t> alike;
        for (size_t h = 0; h < hits; ++h)
            if (sameDrum[h] && h != reference)
                alike.push_back (h);
        if (alike.size() + 1 > selection.mostHits)
        {
            std::sort (alike.begin(), alike.end(),
                       [&] (size_t a, size_t b)
                       { return consensus.similarities[a] > consensus.similarities[b]; });
            for (size_t k = selection.mostHits - 1; k < alike.size(); ++k)
                sameDrum[alike[k]] = false;
        }
    }

    // Aligned again against the mean of the kept hits, which carries less of any one hit's bleed
    // than the reference hit alone.
    HitWindow mean;
    mean.origin = referenceWindow.origin;
    mean.band.assign (referenceWindow.band.size(), 0.0);
    double meanWeight = 0.0;
    for (size_t h = 0; h < hits; ++h)
    {
        if (!sameDrum[h])
            continue;
        const double w = consensus.similarities[h];
        const auto& window = windowFor (h);
        for (size_t i = 0; i < mean.band.size(); ++i)
            mean.band[i] += w
                * cubicAt (window.band.data(), (int) window.band.size(),
                           (double) i + consensus.fractionalShifts[h]);
        meanWeight += w;
    }
    for (auto& v : mean.band)
        v /= meanWeight;
    consensus.weights.assign (hits, 0.0);
    for (size_t h = 0; h < hits; ++h)
    {
        if (!sameDrum[h])
            continue;
        const auto m = match (mean, windowFor (h), layout);
        consensus.fractionalShifts[h] = m.shift;
        consensus.similarities[h] = m.similarity;
        consensus.weights[h] = juce::jmax (0.0, m.similarity) * juce::jmax (0.0, m.similarity);
    }
    std::vector<HitWindow>().swap (keptWindows);

    // Shifts relative to the first hit kept (or the reference given), whose onset is the consensus kick's.
    size_t first = given ? reference : 0;
    while (!sameDrum[first])
        ++first;
    const double origin = consensus.fractionalShifts[first];
    for (size_t h = 0; h < hits; ++h)
    {
        consensus.fractionalShifts[h] -= origin;
        consensus.shifts.push_back ((int) std::lround (consensus.fractionalShifts[h]));
    }
    double totalWeight = std::accumulate (consensus.weights.begin(), consensus.weights.end(), 0.0);
    if (totalWeight <= 0.0)
    {
        consensus.weights[first] = 1.0;
        totalWeight = 1.0;
    }
    std::vector<size_t> weighted;
    for (size_t h = 0; h < hits; ++h)
        if (consensus.weights[h] > 0.0)
            weighted.push_back (h);
    const auto startOf = [&] (size_t h) { return (double) onsets[h] + consensus.fractionalShifts[h] - lead; };

    consensus.region.setSize (2, length);
    consensus.region.clear();
    juce::AudioBuffer<float> held;
    if (combination != Combination::weightedMedian)
    {
        // Hit by hit, each read once.
        for (const size_t h : weighted)
        {
            ExtractionCancellation::throwIfCancelled();
            const auto w = (float) (consensus.weights[h] / totalWeight);
            const double start = startOf (h);
            const auto base = readStretch (read, start, length, held);
            for (int c = 0; c < 2; ++c)
            {
                const float* x = held.getReadPointer (c);
                float* out = consensus.region.getWritePointer (c);
                for (int i = 0; i < length; ++i)
                    out[i] += w * cubicAt (x, held.getNumSamples(), base, start + i);
            }
        }
        if (combination == Combination::weightedMean)
            return consensus;
    }
    const bool split = combination == Combination::meanLowMedianHigh;
    juce::AudioBuffer<float> meanRegion;
    if (split)
    {
        meanRegion.makeCopyOf (consensus.region);
        consensus.region.clear();
    }

    // The median needs every hit's value at a sample at once: a stretch of the region at a time.
    const size_t count = weighted.size();
    const int chunk = (int) juce::jlimit<size_t> (1, (size_t) length, largestHeldSamples / (2 * count));
    std::vector<float> samplesOfHits ((size_t) 2 * count * (size_t) chunk);
    std::vector<std::pair<float, double>> values;
    for (int from = 0; from < length; from += chunk)
    {
        const int stretch = juce::jmin (chunk, length - from);
        for (size_t k = 0; k < count; ++k)
        {
            ExtractionCancellation::throwIfCancelled();
            const double start = startOf (weighted[k]);
            const auto base = readStretch (read, start + from, stretch, held);
            for (int c = 0; c < 2; ++c)
            {
                const float* x = held.getReadPointer (c);
                float* to = samplesOfHits.data() + ((size_t) c * count + k) * (size_t) chunk;
                for (int i = 0; i < stretch; ++i)
                    to[i] = cubicAt (x, held.getNumSamples(), base, start + (from + i));
            }
        }
        for (int c = 0; c < 2; ++c)
        {
            float* out = consensus.region.getWritePointer (c, from);
            for (int i = 0; i < stretch; ++i)
            {
                if (i % ExtractionCancellation::samplesPerCheck == 0)
                    ExtractionCancellation::throwIfCancelled();
                values.clear();
                for (size_t k = 0; k < count; ++k)
                    values.emplace_back (
                        samplesOfHits[((size_t) c * count + k) * (size_t) chunk + (size_t) i],
                        consensus.weights[weighted[k]]);
                out[i] = weightedMedian (values, totalWeight);
            }
        }
    }
    if (split)
    {
        // The median plus what the mean has below the split and the median lacks: a complementary
        // pair without delay, so the two halves meet where they should.
        std::vector<double> difference ((size_t) length);
        for (int c = 0; c < 2; ++c)
        {
            ExtractionCancellation::throwIfCancelled();
            for (int i = 0; i < length; ++i)
                difference[(size_t) i]
                    = (double) meanRegion.getSample (c, i) - consensus.region.getSample (c, i);
            zeroPhase (difference, splitHz, false, sampleRate);
            for (int i = 0; i < length; ++i)
                consensus.region.addSample (c, i, (float) difference[(size_t) i]);
        }
    }
    return consensus;
}
} // namespace ConsensusKick

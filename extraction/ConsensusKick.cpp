#include "extraction/ConsensusKick.h"

#include "extraction/KickFinder.h"

#include <algorithm>

namespace
{
// Onsets from the finder are good to a millisecond or two; alignment looks a little further.
constexpr double maximumShiftSeconds = 0.005;
// The attack and the first cycles of the body decide the alignment; later on, the pitch of a
// kick played harder or softer drifts and would pull it.
constexpr double windowBeforeSeconds = 0.005;
constexpr double windowAfterSeconds = 0.06;
constexpr double alignmentCutoffHz = 300.0;
constexpr double filterSettleSeconds = 0.05;
// The hits' samples held at once while the median is taken (16 M floats: 64 MB): thousands of hits
// of an hour-long file are taken a stretch of the region at a time.
constexpr size_t largestHeldSamples = (size_t) 1 << 24;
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
                 double sampleRate)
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
    return build (read, onsets, lead, length, sampleRate);
}

Consensus build (const HitReader& read, const std::vector<int>& onsets, int lead, int length,
                 double sampleRate)
{
    Consensus consensus;
    if (onsets.empty() || length <= 0)
        return consensus;

    const auto samples = [sampleRate] (double seconds) { return (int) std::lround (seconds * sampleRate); };
    const int maximumShift = samples (maximumShiftSeconds);
    const int before = samples (windowBeforeSeconds);
    const int after = samples (windowAfterSeconds);
    // Each hit's band is that of a window around it, wide enough that the zero-phase filter's
    // start-up has died away (to far below a float's resolution) where the alignment reads it.
    const int margin = maximumShift + samples (filterSettleSeconds);
    const int windowLength = margin + before + after + margin;
    juce::AudioBuffer<float> window (2, windowLength);
    const auto bandAround = [&] (int onset)
    {
        read ((juce::int64) onset - before - margin, window);
        // Both channels' mean: a mono input is read into both, and its mean is itself.
        std::vector<double> band ((size_t) windowLength);
        for (int i = 0; i < windowLength; ++i)
            band[(size_t) i] = ((double) window.getSample (0, i) + (double) window.getSample (1, i)) / 2.0;
        KickFinder::zeroPhaseLowPass (band, alignmentCutoffHz, sampleRate);
        return band;
    };
    const auto reference = bandAround (onsets.front());
    const int offset = before + margin;
    for (const int onset : onsets)
    {
        auto both = reference;
        const auto hit = bandAround (onset);
        both.insert (both.end(), hit.begin(), hit.end());
        consensus.shifts.push_back (
            alignmentShift (both, offset, windowLength + offset, maximumShift, before, after));
    }

    consensus.region.setSize (2, length);
    const auto hits = onsets.size();
    const int chunk = (int) juce::jlimit<size_t> (1, (size_t) length, largestHeldSamples / (2 * hits));
    juce::AudioBuffer<float> held (2, chunk);
    std::vector<float> samplesOfHits ((size_t) 2 * hits * (size_t) chunk);
    std::vector<float> values (hits);
    for (int from = 0; from < length; from += chunk)
    {
        const int count = juce::jmin (chunk, length - from);
        held.setSize (2, count, false, false, true);
        for (size_t h = 0; h < hits; ++h)
        {
            read ((juce::int64) onsets[h] + consensus.shifts[h] - lead + from, held);
            for (int c = 0; c < 2; ++c)
                std::copy (held.getReadPointer (c), held.getReadPointer (c) + count,
                           samplesOfHits.begin() + (long) (((size_t) c * hits + h) * (size_t) chunk));
        }
        for (int c = 0; c < 2; ++c)
        {
            float* out = consensus.region.getWritePointer (c, from);
            for (int i = 0; i < count; ++i)
            {
                for (size_t h = 0; h < hits; ++h)
                    values[h] = samplesOfHits[((size_t) c * hits + h) * (size_t) chunk + (size_t) i];
                // The median: a value that one hit in three has and the others lack is gone entirely.
                const auto middle = values.begin() + (long) (values.size() / 2);
                std::nth_element (values.begin(), middle, values.end());
                float median = *middle;
                if (values.size() % 2 == 0)
                    median = 0.5f * (median + *std::max_element (values.begin(), middle));
                out[i] = median;
            }
        }
    }
    return consensus;
}
} // namespace ConsensusKick

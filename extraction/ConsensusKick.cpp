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
    Consensus consensus;
    if (onsets.empty() || length <= 0 || audio.getNumChannels() == 0)
        return consensus;

    const auto band = KickFinder::lowBand (audio, alignmentCutoffHz, sampleRate);
    const auto samples = [sampleRate] (double seconds) { return (int) std::lround (seconds * sampleRate); };
    for (const int onset : onsets)
        consensus.shifts.push_back (
            alignmentShift (band, onsets.front(), onset, samples (maximumShiftSeconds),
                            samples (windowBeforeSeconds), samples (windowAfterSeconds)));

    consensus.region.setSize (2, length);
    const int n = audio.getNumSamples();
    std::vector<float> values (onsets.size());
    for (int c = 0; c < 2; ++c)
    {
        // A mono file gives the same hits in both channels.
        const float* x = audio.getReadPointer (juce::jmin (c, audio.getNumChannels() - 1));
        float* out = consensus.region.getWritePointer (c);
        for (int i = 0; i < length; ++i)
        {
            for (size_t h = 0; h < onsets.size(); ++h)
            {
                const long long at = (long long) onsets[h] + consensus.shifts[h] - lead + i;
                values[h] = at >= 0 && at < n ? x[at] : 0.0f;
            }
            // The median: a value that one hit in three has and the others lack is gone entirely.
            const auto middle = values.begin() + (long) (values.size() / 2);
            std::nth_element (values.begin(), middle, values.end());
            float median = *middle;
            if (values.size() % 2 == 0)
                median = 0.5f * (median + *std::max_element (values.begin(), middle));
            out[i] = median;
        }
    }
    return consensus;
}
} // namespace ConsensusKick

#include "extraction/stages/RepeatRemoval.h"

#include "extraction/job/ExtractionCancellation.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double highCutoffHz = 1000.0;
// Below this another kick shows itself: a hit whose low band jumps is not a template.
constexpr double lowCutoffHz = 150.0;
// A hat's energy arrives within a millisecond; frames this long see it as one step.
constexpr double frameSeconds = 0.001;
// An onset: the energy of two frames at least this many times that of the frames just before.
constexpr double onsetRise = 6.0;
constexpr double onsetFloorBelowLoudest = 1.0e-4;
constexpr double onsetSpacingSeconds = 0.03;
// Templates start a little before their hit's onset, so that its attack is whole.
constexpr double templateLeadSeconds = 0.002;
constexpr double shortestTemplateSeconds = 0.02;
// The kick itself and its own click or ring are never a template.
constexpr double kickGuardBeforeSeconds = 0.01;
constexpr double kickGuardAfterSeconds = 0.06;
constexpr double lowJumpSpanSeconds = 0.03;
constexpr double lowJumpRatio = 4.0;
constexpr double lowJumpShareOfKick = 0.05;
// Onsets found in frames are a frame or two off; the template is slid this far around them, judged
// on its first milliseconds, where a hit differs most from what surrounds it.
constexpr double largestLagSeconds = 0.003;
constexpr double lagWindowSeconds = 0.02;
constexpr double matchingCorrelation = 0.5;
constexpr float largestGain = 2.0f;
constexpr double attackSeconds = 0.01;

// A fourth-order Butterworth (two second-order sections) run forward and backward: no phase shift,
// so what a subtraction of the high band leaves is the low band, as a plain difference with a
// causal filter's output would not be near the cutoff.
void filter (float* x, int n, double cutoff, bool highPass, double sampleRate)
{
    for (int direction = 0; direction < 2; ++direction)
    {
        std::reverse (x, x + n);
        for (const double q : { 0.5411961, 1.3065630 })
        {
            juce::IIRFilter section;
            section.setCoefficients (highPass ? juce::IIRCoefficients::makeHighPass (sampleRate, cutoff, q)
                                              : juce::IIRCoefficients::makeLowPass (sampleRate, cutoff, q));
            for (int from = 0; from < n; from += ExtractionCancellation::samplesPerCheck)
            {
                ExtractionCancellation::throwIfCancelled();
                section.processSamples (x + from,
                                        juce::jmin (ExtractionCancellation::samplesPerCheck, n - from));
            }
        }
    }
}

// Energy per frame of x.
std::vector<float> frameEnergies (const std::vector<float>& x, int hop)
{
    std::vector<float> energies ((x.size() + (size_t) hop - 1) / (size_t) hop, 0.0f);
    for (size_t i = 0; i < x.size(); ++i)
        energies[i / (size_t) hop] += x[i] * x[i];
    return energies;
}

// Sample positions where the frame energy rises steeply, at least `spacing` frames apart.
std::vector<int> onsetsOf (const std::vector<float>& energies, int hop, int spacing)
{
    std::vector<int> onsets;
    const float loudest = energies.empty() ? 0.0f : *std::max_element (energies.begin(), energies.end());
    const float floor = (float) onsetFloorBelowLoudest * loudest;
    const int frames = (int) energies.size();
    for (int f = 6; f + 1 < frames; ++f)
    {
        const float before = (energies[(size_t) f - 6] + energies[(size_t) f - 5] + energies[(size_t) f - 4]
                              + energies[(size_t) f - 3])
            / 4.0f;
        const float after = 0.5f * (energies[(size_t) f] + energies[(size_t) f + 1]);
        if (after > floor && after > (float) onsetRise * before)
        {
            onsets.push_back (f * hop);
            f += spacing - 1;
        }
    }
    return onsets;
}

double dot (const float* a, const float* b, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += (double) a[i] * (double) b[i];
    return sum;
}

struct Template
{
    int start = 0;
    int length = 0;
};
} // namespace

namespace RepeatRemoval
{
Removal remove (juce::AudioBuffer<float>& region, const juce::AudioBuffer<float>& surroundings,
                int regionStart, double sampleRate, Scratch& scratch)
{
    Removal removal;
    const int regionLength = region.getNumSamples();
    const int channels = region.getNumChannels();
    if (surroundings.getNumChannels() == 0 || channels == 0 || regionLength == 0 || regionStart < 0
        || regionStart + regionLength > surroundings.getNumSamples())
        return removal;

    const auto samples = [sampleRate] (double seconds) { return (int) std::lround (seconds * sampleRate); };
    // Only what lies within reach of the region is looked at, however much the caller holds.
    const int reach = samples (searchSeconds + longestTemplateSeconds);
    const int first = juce::jmax (0, regionStart - reach);
    const int n = juce::jmin (surroundings.getNumSamples(), regionStart + regionLength + reach) - first;
    regionStart -= first;

    // The high band per channel of the region, and the mono sum both bands are judged on.
    scratch.highBand.setSize (channels, n, false, false, true);
    scratch.mono.assign ((size_t) n, 0.0f);
    scratch.lowBand.assign ((size_t) n, 0.0f);
    const int sourceChannels = surroundings.getNumChannels();
    for (int c = 0; c < channels; ++c)
    {
        const float* source = surroundings.getReadPointer (juce::jmin (c, sourceChannels - 1)) + first;
        float* high = scratch.highBand.getWritePointer (c);
        std::copy (source, source + n, high);
        for (int i = 0; i < n; ++i)
            scratch.lowBand[(size_t) i] += source[i] / (float) channels;
        filter (high, n, highCutoffHz, true, sampleRate);
        for (int i = 0; i < n; ++i)
            scratch.mono[(size_t) i] += high[i] / (float) channels;
    }
    filter (scratch.lowBand.data(), n, lowCutoffHz, false, sampleRate);

    const int hop = juce::jmax (1, samples (frameSeconds));
    const auto onsets = onsetsOf (frameEnergies (scratch.mono, hop), hop,
                                  juce::jmax (1, samples (onsetSpacingSeconds) / hop));
    ExtractionCancellation::throwIfCancelled();

    const auto lowEnergy = [&] (int from, int to)
    {
        from = juce::jlimit (0, n, from);
        to = juce::jlimit (0, n, to);
        return to > from ? dot (scratch.lowBand.data() + from, scratch.lowBand.data() + from, to - from)
                         : 0.0;
    };
    const int jumpSpan = samples (lowJumpSpanSeconds);
    const double kickLow = lowEnergy (regionStart, regionStart + jumpSpan + samples (kickGuardBeforeSeconds));

    // Templates: every hit that is not a kick, from its onset to the next one.
    const int lead = samples (templateLeadSeconds);
    std::vector<Template> templates;
    for (size_t k = 0; k < onsets.size(); ++k)
    {
        const int onset = onsets[k];
        if (onset >= regionStart - samples (kickGuardBeforeSeconds)
            && onset < regionStart + samples (kickGuardAfterSeconds))
            continue;
        const double after = lowEnergy (onset, onset + jumpSpan);
        if (after > lowJumpRatio * lowEnergy (onset - jumpSpan, onset)
            && after > lowJumpShareOfKick * kickLow)
            continue;
        Template t;
        t.start = juce::jmax (0, onset - lead);
        const int end = k + 1 < onsets.size() ? onsets[k + 1] - lead : n;
        t.length = juce::jmin (end - t.start, samples (longestTemplateSeconds), n - t.start);
        if (t.length >= samples (shortestTemplateSeconds))
            templates.push_back (t);
    }

    // The region's high band as it is after each subtraction, per channel and mono.
    scratch.remaining.setSize (channels, regionLength, false, false, true);
    for (int c = 0; c < channels; ++c)
        scratch.remaining.copyFrom (c, 0, scratch.highBand, c, regionStart, regionLength);
    auto& remaining = scratch.remainingMono;
    remaining.assign (scratch.mono.begin() + regionStart, scratch.mono.begin() + regionStart + regionLength);
    const int largestLag = samples (largestLagSeconds);
    const int lagWindow = samples (lagWindowSeconds);
    for (const int onset : onsets)
    {
        if (onset < regionStart - lead || onset >= regionStart + regionLength)
            continue;

        double bestCorrelation = matchingCorrelation;
        const Template* best = nullptr;
        int bestPosition = 0;
        for (const auto& t : templates)
        {
            ExtractionCancellation::throwIfCancelled();
            const float* shape = scratch.mono.data() + t.start;
            // The lag first, on the template's opening milliseconds.
            int position = -1;
            double bestScore = -1.0e300;
            for (int lag = -largestLag; lag <= largestLag; ++lag)
            {
                const int at = onset - lead + lag - regionStart;
                const int from = juce::jmax (0, -at);
                const int count = juce::jmin (lagWindow, t.length, regionLength - at) - from;
                if (count <= 0)
                    continue;
                const double score = dot (shape + from, remaining.data() + at + from, count);
                if (score > bestScore)
                {
                    bestScore = score;
                    position = at;
                }
            }
            if (position < -lead || position >= regionLength)
                continue;
            // Then how well the whole template matches there.
            const int from = juce::jmax (0, -position);
            const int count = juce::jmin (t.length, regionLength - position) - from;
            if (count <= 0)
                continue;
            const double cross = dot (shape + from, remaining.data() + position + from, count);
            const double energies = dot (shape + from, shape + from, count)
                * dot (remaining.data() + position + from, remaining.data() + position + from, count);
            const double correlation = energies > 0.0 ? cross / std::sqrt (energies) : 0.0;
            if (correlation > bestCorrelation)
            {
                bestCorrelation = correlation;
                best = &t;
                bestPosition = position;
            }
        }
        if (best == nullptr)
            continue;

        // Scaled per channel by least squares against what is left there, so a softer or louder
        // copy of the hit comes out at its own level. The scale is read past the hit's attack where
        // that leaves enough: a hat on the kick starts with the kick's click, which would pull it up.
        const int from = juce::jmax (0, -bestPosition);
        const int count = juce::jmin (best->length, regionLength - bestPosition) - from;
        int scaleFrom = juce::jmax (0, lead + samples (attackSeconds) - from);
        if (count - scaleFrom < samples (shortestTemplateSeconds))
            scaleFrom = 0;
        for (int c = 0; c < channels; ++c)
        {
            const float* shape = scratch.highBand.getReadPointer (c) + best->start + from;
            float* left = scratch.remaining.getWritePointer (c) + bestPosition + from;
            const double shapeEnergy = dot (shape + scaleFrom, shape + scaleFrom, count - scaleFrom);
            const float gain = shapeEnergy > 0.0
                ? juce::jlimit (
                    0.0f, largestGain,
                    (float) (dot (shape + scaleFrom, left + scaleFrom, count - scaleFrom) / shapeEnergy))
                : 0.0f;
            float* out = region.getWritePointer (c) + bestPosition + from;
            for (int i = 0; i < count; ++i)
            {
                out[i] -= gain * shape[i];
                left[i] -= gain * shape[i];
                remaining[(size_t) (bestPosition + from + i)] -= gain * shape[i] / (float) channels;
            }
        }
        removal.positions.push_back (bestPosition);
        removal.correlations.push_back (bestCorrelation);
    }
    return removal;
}

void keepHighBand (juce::AudioBuffer<float>& kick, const juce::AudioBuffer<float>& region, double sampleRate,
                   Scratch& scratch)
{
    const int length = juce::jmin (kick.getNumSamples(), region.getNumSamples());
    if (length == 0 || region.getNumChannels() == 0)
        return;
    // The kick plus the high band of what it lacks: its own high band goes, the region's comes in.
    auto& difference = scratch.lowBand;
    const int regionChannels = region.getNumChannels();
    for (int c = 0; c < kick.getNumChannels(); ++c)
    {
        difference.assign ((size_t) length, 0.0f);
        // A mono kick takes the region's channels' mean.
        const int first = kick.getNumChannels() == 1 ? 0 : juce::jmin (c, regionChannels - 1);
        const int count = kick.getNumChannels() == 1 ? regionChannels : 1;
        for (int s = first; s < first + count; ++s)
        {
            const float* r = region.getReadPointer (s);
            for (int i = 0; i < length; ++i)
                difference[(size_t) i] += r[i] / (float) count;
        }
        float* out = kick.getWritePointer (c);
        for (int i = 0; i < length; ++i)
            difference[(size_t) i] -= out[i];
        filter (difference.data(), length, highCutoffHz, true, sampleRate);
        for (int i = 0; i < length; ++i)
            out[i] += difference[(size_t) i];
    }
}
} // namespace RepeatRemoval

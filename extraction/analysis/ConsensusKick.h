#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <vector>

/** One kick made from several hits of the same drum, so that what differs from hit to hit (a hat
    here and not there, a bass note that changes, a room tail) falls away and what every hit
    shares, the kick, stays. Hits that are not the same drum (a snare taken for a kick) are dropped
    first: each hit is compared with the one most like all the others. The rest are aligned on the
    band where a kick's attack stands out (above a bass's fundamental, below the hats), to a
    fraction of a sample, and combined, each weighted by how closely it matches. Any thread;
    allocates. */
namespace ConsensusKick
{
/** How the aligned hits become one. The default takes the weighted mean below 300 Hz and the weighted
    median above: once the hits are aligned to a fraction of a sample the mean keeps the kick's body
    as whole as the mean of hits cut at their true starts, where the median's sample-by-sample picking
    roughens the waveform under a changing bass; above, the median drops the hats and snares that
    sound over some hits only, where the mean keeps a share of each, so the consensus comes out
    cleaner than even the cleanest single hit. */
enum class Combination
{
    /** The weighted mean below 300 Hz, the weighted median above (a zero-phase split). */
    meanLowMedianHigh,
    /** The weighted mean: a hit's bleed falls by the number of hits; the kick's own variation
        (a harder or softer hit) is averaged rather than picked. */
    weightedMean,
    /** The weighted median, sample by sample: what one hit in three has and the others lack is gone
        entirely, at the price of a rougher waveform where the hits disagree. */
    weightedMedian
};

struct Consensus
{
    /** `length` samples, two channels, the kick's onset at sample `lead`. Empty without hits. */
    juce::AudioBuffer<float> region;
    /** Per hit, the shift in samples that aligned it with the first hit kept (rounded). */
    std::vector<int> shifts;
    /** Per hit, the same shift to a fraction of a sample. */
    std::vector<double> fractionalShifts;
    /** Per hit, its similarity to the others (normalised correlation of its aligned attack and
        body with theirs), and its weight in the combination: 0 for a hit that was dropped. */
    std::vector<double> similarities;
    std::vector<double> weights;
};

/** Which hits go in. By default every hit that is the same drum as the most typical one, with the
    first of them giving the consensus its onset. With a reference, the hits that are the same drum
    as that one (a hit the user marked), judged against how closely its best match resembles it, and
    the reference gives the onset; with mostHits, only so many go in: the reference and the most
    alike. */
struct Selection
{
    static constexpr size_t noReference = (size_t) -1;
    size_t reference = noReference;
    size_t mostHits = 0;
};

/** Fills the destination's two channels with the input from `start` on (a mono input in both),
    silence outside the input. */
using HitReader = std::function<void (juce::int64 start, juce::AudioBuffer<float>& destination)>;

/** The hits are onsets in `audio`; each contributes `length` samples from `lead` before its onset
    (after alignment), silence where that runs past the buffer. */
Consensus build (const juce::AudioBuffer<float>& audio, const std::vector<int>& onsets, int lead, int length,
                 double sampleRate, Combination combination = Combination::meanLowMedianHigh,
                 const Selection& selection = {});

/** The same, reading only the hits' windows through `read`: what is held at once is a short window
    per hit for the selection and the alignment, a hit's stretch at a time for the weighted mean, and
    for the weighted median at most some tens of megabytes of the hits' samples, the region being
    built in as many passes as that takes. */
Consensus build (const HitReader& read, const std::vector<int>& onsets, int lead, int length,
                 double sampleRate, Combination combination = Combination::meanLowMedianHigh,
                 const Selection& selection = {});

/** The whole-sample shift (within +-maximumShift) that best lines up `hit` with `reference` at their
    onsets, by the cross-correlation of the windows around them. */
int alignmentShift (const std::vector<double>& band, int referenceOnset, int hitOnset, int maximumShift,
                    int windowBefore, int windowAfter);
} // namespace ConsensusKick

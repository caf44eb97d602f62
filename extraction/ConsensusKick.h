#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <vector>

/** One kick made from several hits of the same drum: the hits are aligned on their low band and
    their sample-wise median taken, so that what differs from hit to hit (a hat here and not there,
    a bass note that changes, a room tail) falls away and what every hit shares, the kick, stays.
    Any thread; allocates. */
namespace ConsensusKick
{
struct Consensus
{
    /** `length` samples, two channels, the kick's onset at sample `lead`. Empty without hits. */
    juce::AudioBuffer<float> region;
    /** Per hit, the shift in samples that aligned it with the first hit. */
    std::vector<int> shifts;
};

/** Fills the destination's two channels with the input from `start` on (a mono input in both),
    silence outside the input. */
using HitReader = std::function<void (juce::int64 start, juce::AudioBuffer<float>& destination)>;

/** The hits are onsets in `audio`; each contributes `length` samples from `lead` before its onset
    (after alignment), silence where that runs past the buffer. */
Consensus build (const juce::AudioBuffer<float>& audio, const std::vector<int>& onsets, int lead, int length,
                 double sampleRate);

/** The same, reading only the hits' windows through `read`: what is held at once is a window per
    hit for the alignment, and for the median at most some tens of megabytes of the hits' samples,
    the region being built in as many passes as that takes. */
Consensus build (const HitReader& read, const std::vector<int>& onsets, int lead, int length,
                 double sampleRate);

/** The shift (within +-maximumShift) that best lines up `hit` with `reference` at their onsets, by
    the cross-correlation of the windows around them. */
int alignmentShift (const std::vector<double>& band, int referenceOnset, int hitOnset, int maximumShift,
                    int windowBefore, int windowAfter);
} // namespace ConsensusKick

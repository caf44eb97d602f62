#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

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

/** The hits are onsets in `audio`; each contributes `length` samples from `lead` before its onset
    (after alignment), silence where that runs past the buffer. */
Consensus build (const juce::AudioBuffer<float>& audio, const std::vector<int>& onsets, int lead, int length,
                 double sampleRate);

/** The shift (within +-maximumShift) that best lines up `hit` with `reference` at their onsets, by
    the cross-correlation of the windows around them. */
int alignmentShift (const std::vector<double>& band, int referenceOnset, int hitOnset, int maximumShift,
                    int windowBefore, int windowAfter);
} // namespace ConsensusKick

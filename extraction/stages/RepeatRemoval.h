#pragma once

#include "extraction/dsp/RealFft.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

/** Takes out of a kick's region what repeats elsewhere in the file above about 1 kHz: a hat, a
    shaker or a snare's ring that lands on the kick sounds the same a beat later, where the kick is
    not. Each hit found near the region (up to a second away, outside the region, skipping other
    kicks) is a template of what may lie on the kick; wherever one matches the region's high band
    (normalised correlation at least 0.5) it is subtracted, aligned and scaled. The rest of the
    region's high band stays where it is the kick's own: other hits of the same kick nearby carry its
    click too, while a bass or whatever else plays on the kick differs from hit to hit, so the part of
    the region's high band that the kick's other hits share is kept and the rest faded out. Stateless. */
namespace RepeatRemoval
{
/** A stretch of the file read around the region, in its samples. */
struct Span
{
    int start = 0;
    int length = 0;
};

/** What was taken out, for tests and diagnostics. */
struct Removal
{
    /** Where in the region each subtracted copy starts, and its normalised correlation. */
    std::vector<int> positions;
    std::vector<double> correlations;
    /** Other hits of the region's kick that the kept high band was judged against. */
    int kickHits = 0;
};

/** Working memory kept from one request to the next (ExtractionWorkspace). */
struct Scratch
{
    /** The surroundings above the cutoff, one row per region channel. */
    juce::AudioBuffer<float> highBand;
    /** The region's high band less what has been taken out so far. */
    juce::AudioBuffer<float> remaining;
    /** What the kick lacks of the region, per kick channel, on its way to its high band. */
    juce::AudioBuffer<float> differences;
    std::vector<float> mono, lowBand, remainingMono, energies;
    /** How much of the cleaned region's high band the kick keeps, per region sample. */
    std::vector<float> keptShare;
    std::vector<double> segmentCross, segmentWeight, segmentNoise;
    std::vector<int> onsets, kickHits;
    std::vector<double> kickHitLevels, attackLikenesses, lowLikenesses, lowLevels;
    std::vector<Span> templates;
    /** The alignment search: its transform, the templates' openings transformed, one after the
        other, and the stretch of the region they are slid along. */
    std::unique_ptr<RealFft> fft;
    std::vector<float> templateSpectra, stretch, products;
    std::vector<double> templateEnergies;
    Removal removal;
};

/** How far around the region the templates are looked for, and so how much of the file to read. */
constexpr double searchSeconds = 1.0;
/** The longest template: a hat's ring beyond this is buried in whatever follows it. */
constexpr double longestTemplateSeconds = 0.5;

/** `region` (two channels) is samples regionStart .. regionStart + its length - 1 of `surroundings`
    (one or two channels), whose other samples are the file around it. The region's kick starts near
    its beginning. Changes `region` in place and leaves in `scratch` what keepHighBand needs; the
    result lives in `scratch` too. Checks cancellation inside its loops. */
const Removal& remove (juce::AudioBuffer<float>& region, const juce::AudioBuffer<float>& surroundings,
                       int regionStart, double sampleRate, Scratch& scratch);

/** Gives `kick` (one or two channels, sample 0 at the region's) the high band of `region`, once the
    repeats are out of it (after remove() on the same region and scratch): what is left there is the
    kick's own click, which the tone and the low-passed region would otherwise lose or blur. Where the
    kick's other hits show the high band is not the kick's, the kick keeps its own. */
void keepHighBand (juce::AudioBuffer<float>& kick, const juce::AudioBuffer<float>& region, double sampleRate,
                   Scratch& scratch);
} // namespace RepeatRemoval

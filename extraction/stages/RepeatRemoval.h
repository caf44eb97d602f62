#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** Takes out of a kick's region what repeats elsewhere in the file above about 1 kHz: a hat, a
    shaker or a snare's ring that lands on the kick sounds the same a beat later, where the kick is
    not. Each hit found near the region (up to a second away, skipping hits whose low band jumps:
    other kicks) is a template of what may lie on the kick; wherever one matches the region's high
    band (normalised correlation at least 0.5) it is subtracted, aligned and scaled. The rest of the
    region's high band stays: the kick's own click repeats nowhere without the kick. Stateless. */
namespace RepeatRemoval
{
/** Working memory kept from one request to the next (ExtractionWorkspace). */
struct Scratch
{
    /** The surroundings above the cutoff, one row per region channel. */
    juce::AudioBuffer<float> highBand;
    /** The region's high band less what has been taken out so far. */
    juce::AudioBuffer<float> remaining;
    std::vector<float> mono, lowBand, remainingMono;
};

/** How far around the region the templates are looked for, and so how much of the file to read. */
constexpr double searchSeconds = 1.0;
/** The longest template: a hat's ring beyond this is buried in whatever follows it. */
constexpr double longestTemplateSeconds = 0.5;

/** What was taken out, for tests and diagnostics. */
struct Removal
{
    /** Where in the region each subtracted copy starts, and its normalised correlation. */
    std::vector<int> positions;
    std::vector<double> correlations;
};

/** `region` (two channels) is samples regionStart .. regionStart + its length - 1 of `surroundings`
    (one or two channels), whose other samples are the file around it. The region's kick starts near
    its beginning. Changes `region` in place. Checks cancellation inside its loops. */
Removal remove (juce::AudioBuffer<float>& region, const juce::AudioBuffer<float>& surroundings,
                int regionStart, double sampleRate, Scratch& scratch);

/** Gives `kick` (one or two channels, sample 0 at the region's) the high band of `region`, once the
    repeats are out of it: what is left there is the kick's own click, which the tone and the
    low-passed region would otherwise lose or blur. */
void keepHighBand (juce::AudioBuffer<float>& kick, const juce::AudioBuffer<float>& region, double sampleRate,
                   Scratch& scratch);
} // namespace RepeatRemoval

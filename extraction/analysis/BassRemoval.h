#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

/** One low tonal component found around a region. */
struct BassComponent
{
    double frequencyHz = 0.0;
    /** Its amplitude where it meets the region (the larger edge for a note held across it). */
    double level = 0.0;
    /** Found before the region as well, in phase with what follows it: a note held across the kick.
        Otherwise it starts in the region and was modelled from after it alone. */
    bool heldAcross = false;
};

/** What a bass removal did: the components it took out, and those it left because they die away
    after the region as a kick's own tail does. */
struct BassRemovalReport
{
    std::vector<BassComponent> removed;
    std::vector<BassComponent> keptAsKick;

    bool changedAnything() const noexcept { return !removed.empty(); }
};

/** Working memory of the bass removal, kept by the job between requests (a few tens of kB), so that a
    request allocates only where it needs more than an earlier one did. */
struct BassRemovalScratch
{
    BassRemovalScratch();
    ~BassRemovalScratch();
    BassRemovalScratch (const BassRemovalScratch&) = delete;
    BassRemovalScratch& operator= (const BassRemovalScratch&) = delete;

    std::vector<double> decimated, hann, basis, gram, solved;
    std::vector<float> spectrum;
    /** The components, fits and transform of the analysis, in the stage's own types. */
    struct Lists;
    std::unique_ptr<Lists> lists;
};

/** Finds what plays on in the low band (about 25 .. 350 Hz) around a region and subtracts it.

    `material` is the input around the region, every channel of it; the region is its samples
    regionStart .. regionEnd - 1. What lies before and after (up to 0.6 s of each) is looked at, each
    side only from the last sharp rise of its low band before the region and up to the first one
    after it, so that a neighbouring hit or a change of note does not reach the model.

    A component found after the region is bass when it is also there before it and in phase across
    (a note held over the kick, even a quiet one), or when it goes on after the region at a nearly
    steady level (a note that starts with the kick); one that dies away is the kick's own tail and
    stays, and so does one that starts in the region beside a held note, unless it is a series of
    partials of its own. Each bass component is a sinusoid of its own frequency and phase, with an
    amplitude that falls as found after the region and changes linearly over the windows it was
    fitted on, per channel; into the region it is carried on from both sides or, for a note that
    starts in it, back from after it, swelling in from the point where the region's sound begins.

    `target` has the channels of `material`; its sample j is material sample j + targetStart. Every
    sample of it is written when something is bass, and none otherwise, so a region with no bass
    stays bit-identical. Extraction thread; checks for cancellation in its loops; allocates only
    when scratch or the report grow. */
BassRemovalReport removeBass (const juce::AudioBuffer<float>& material, int regionStart, int regionEnd,
                              double sampleRate, juce::AudioBuffer<float>& target, long long targetStart,
                              BassRemovalScratch& scratch);

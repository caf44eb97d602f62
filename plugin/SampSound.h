#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** The one sound of the kick sampler: every note on every channel plays the kick. */
class SampSound : public juce::SynthesiserSound
{
public:
    bool appliesToNote (int midiNoteNumber) override;
    bool appliesToChannel (int midiChannel) override;
};

#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** Plays the extracted kick once from its start, sample for sample: no pitch, velocity, envelope
    or looping. The kick is already at the host's rate, so rendering is a plain copy.

    The voice never clears its current note, so the synthesiser counts it busy for good and, with
    note stealing on, hands every new note to it. */
class SampVoice : public juce::SynthesiserVoice
{
public:
    /** Message thread. `sample` (not owned) is read in place; it must outlive the voice and is
        replaced only while the audio thread is kept out. */
    explicit SampVoice (juce::AudioBuffer<float>& sample);

    bool canPlaySound (juce::SynthesiserSound* sound) override;

    /** Audio thread (from MIDI) or message thread under the synthesiser's lock. */
    void startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound* sound,
                    int currentPitchWheelPosition) override;

    /** Stops at once; there is no tail-off. */
    void stopNote (float velocity, bool allowTailOff) override;

    void pitchWheelMoved (int newPitchWheelValue) override;
    void controllerMoved (int controllerNumber, int newControllerValue) override;

    /** Audio thread. Overwrites the region where the kick sounds and leaves the rest; does not
        allocate. */
    void renderNextBlock (juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples) override;
    using juce::SynthesiserVoice::renderNextBlock;

    /** Any thread, for tests and views: whether the kick is still sounding. */
    bool isFinished() const noexcept { return finished; }

private:
    int position = 0;
    bool finished = true;
    juce::AudioBuffer<float>* sample;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampVoice)
};

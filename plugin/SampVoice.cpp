/*
 * Plays the shared kick buffer from its start. startNote rewinds, renderNextBlock copies the kick
 * into the output until its end, and stopNote or reaching the end sets `finished`. After that,
 * nothing is written.
 */
#include "plugin/SampVoice.h"

#include "plugin/SampSound.h"

SampVoice::SampVoice (juce::AudioBuffer<float>& sampleToPlay)
    : sample (&sampleToPlay)
{
}

bool SampVoice::canPlaySound (juce::SynthesiserSound* sound)
{
    // Only the kick sampler's sound can play on this voice.
    return dynamic_cast<SampSound*> (sound) != nullptr;
}

void SampVoice::startNote (int, float, juce::SynthesiserSound*, int)
{
    position = 0;
    finished = false;
}

void SampVoice::stopNote (float, bool)
{
    finished = true;
    position = 0;
}

void SampVoice::pitchWheelMoved (int) { }

void SampVoice::controllerMoved (int, int) { }

void SampVoice::renderNextBlock (juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples)
{
    if (numSamples <= 0)
        return;

    const int length = sample->getNumSamples();
    const int kickChannels = sample->getNumChannels();

    while (!finished && numSamples > 0)
    {
        // Copies whatever is less, the kick that remains or the block: with 100 samples left in a
        // 512-sample block, 100 are copied and the kick ends.
        const int count = juce::jmin (length - position, numSamples);

        if (count > 0)
        {
            if (kickChannels > 0)
            {
                for (int channel = 0; channel < outputBuffer.getNumChannels(); ++channel)
                    outputBuffer.copyFrom (channel, startSample, *sample,
                                           juce::jmin (channel, kickChannels - 1), position, count);
            }

            position += count;
            startSample += count;
        }

        // Ending here also stops the loop when nothing could be copied, as for an empty kick, so
        // the loop cannot spin.
        if (position >= length)
            finished = true;

        // A count that is not positive subtracts nothing; the loop then ends through `finished`.
        numSamples -= juce::jmax (count, 0);
    }
}

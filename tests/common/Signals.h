#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <random>
#include <vector>

/** Small test signals shared by the engine tests. */
namespace Signals
{
inline juce::AudioBuffer<float> sine (double frequency, double sampleRate, int numSamples,
                                      float amplitude = 1.0f, int numChannels = 1)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i,
                              amplitude
                                  * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi
                                                                  * frequency * i / sampleRate)));
    return buffer;
}

/** One channel of alternating half-cycles of constant +1 and -1, the first one positive. */
inline juce::AudioBuffer<float> halfCycles (const std::vector<int>& lengths)
{
    int total = 0;
    for (const int length : lengths)
        total += length;

    juce::AudioBuffer<float> buffer (1, total);
    int position = 0;
    float sign = 1.0f;
    for (const int length : lengths)
    {
        for (int i = 0; i < length; ++i)
            buffer.setSample (0, position++, sign);
        sign = -sign;
    }
    return buffer;
}

inline juce::AudioBuffer<float> noise (int numChannels, int numSamples, float amplitude, unsigned seed = 1)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> distribution (-amplitude, amplitude);
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, distribution (generator));
    return buffer;
}

/** The largest magnitude of one channel over [start, end). */
inline float peak (const juce::AudioBuffer<float>& buffer, int channel, int start, int end)
{
    return buffer.getMagnitude (channel, start, end - start);
}

/** Sample indices i where the sign changes between i - 1 and i, within [start, end). */
inline std::vector<int> signChanges (const juce::AudioBuffer<float>& buffer, int channel, int start, int end)
{
    std::vector<int> changes;
    const float* x = buffer.getReadPointer (channel);
    for (int i = std::max (start, 1); i < end; ++i)
        if ((x[i] >= 0.0f) != (x[i - 1] >= 0.0f))
            changes.push_back (i);
    return changes;
}

/** True when both buffers have the same shape and every sample is bit-identical. */
inline bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (!std::equal (a.getReadPointer (c), a.getReadPointer (c) + a.getNumSamples(),
                         b.getReadPointer (c)))
            return false;
    return true;
}

/** A curve of runs: `count` samples of `value` for each (count, value). */
inline std::vector<double> stepCurve (const std::vector<std::pair<int, double>>& runs)
{
    std::vector<double> curve;
    for (const auto& [count, value] : runs)
        curve.insert (curve.end(), (size_t) count, value);
    return curve;
}
} // namespace Signals

#include "extraction/dsp/SignalFunctions.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

void SignalFunctions::applyLimiter (juce::AudioBuffer<float>& buffer, int channel, double sampleRate)
{
    if (channel < 0 || channel >= buffer.getNumChannels())
        throw std::out_of_range ("applyLimiter: no such channel");

    const int numSamples = buffer.getNumSamples();

    if (numSamples == 0)
        return;

    const int window = static_cast<int> (2048.0 * sampleRate / 44100.0);
    const int hop = window / 4;

    // A hop of zero would never advance through the buffer.
    if (!(hop >= 1))
        throw std::invalid_argument ("applyLimiter: sample rate too low for the look-ahead window");

    const double coefficient = std::exp (-1.0 / (0.01 * sampleRate));
    const double complement = 1.0 - coefficient;

    float* samples = buffer.getWritePointer (channel);
    double smoothed = 0.0;

    // Each hop position owns the samples up to the next one; its gain comes from the peak of the
    // whole window that starts there, so the gain drops before a transient arrives.
    for (int start = 0; start < numSamples; start += hop)
    {
        const int windowLength = std::min (window, numSamples - start);
        const double peak = static_cast<double> (buffer.getMagnitude (channel, start, windowLength));
        const double p = std::max (peak, 2.220446049250313e-16);
        const double gain = std::pow (10.0, -std::max (20.0 * std::log10 (p), 0.0) / 20.0);

        const int end = std::min (start + hop, numSamples);

        for (int t = start; t < end; ++t)
        {
            smoothed = (t == 0) ? gain : smoothed * coefficient + gain * complement;
            samples[t] = static_cast<float> (static_cast<double> (samples[t]) * smoothed);
        }
    }
}

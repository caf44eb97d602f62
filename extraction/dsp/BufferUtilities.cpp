#include "extraction/dsp/SignalFunctions.h"

#include "extraction/job/ExtractionCancellation.h"

#include <algorithm>
#include <stdexcept>

namespace
{
// Binary searches written so that the compiler can pick without branching: on a window of noisy
// magnitudes the branches of std::lower_bound are mispredicted about half the time, which costs
// more than the rest of a median step.
size_t firstNotBelow (const float* sorted, size_t size, float value) noexcept
{
    const float* base = sorted;
    while (size > 1)
    {
        const size_t half = size / 2;
        base = (base[half] < value) ? base + half : base;
        size -= half;
    }
    return static_cast<size_t> (base - sorted) + (*base < value ? 1 : 0);
}

size_t firstAbove (const float* sorted, size_t size, float value) noexcept
{
    const float* base = sorted;
    while (size > 1)
    {
        const size_t half = size / 2;
        base = (value < base[half]) ? base : base + half;
        size -= half;
    }
    return static_cast<size_t> (base - sorted) + (value < *base ? 0 : 1);
}
} // namespace

void SignalFunctions::bufferToMono (const juce::AudioBuffer<float>& source,
                                    juce::AudioBuffer<float>& destination)
{
    const int sourceChannels = source.getNumChannels();

    if (sourceChannels == 0 || source.getNumSamples() == 0)
        return;

    destination.clear();

    // A destination longer than the source keeps zeros past the source's end rather than reading
    // beyond it.
    const int numSamples = std::min (destination.getNumSamples(), source.getNumSamples());
    const float gain = 1.0f / static_cast<float> (sourceChannels);

    for (int d = 0; d < destination.getNumChannels(); ++d)
        for (int s = 0; s < sourceChannels; ++s)
            destination.addFrom (d, 0, source, s, 0, numSamples, gain);
}

void SignalFunctions::subtractBuffers (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b,
                                       juce::AudioBuffer<float>& out, int numSamples)
{
    if (numSamples < 0 || numSamples > a.getNumSamples() || numSamples > b.getNumSamples())
        throw std::out_of_range ("subtractBuffers: sample count outside the operands");

    const int numChannels = std::min (a.getNumChannels(), b.getNumChannels());

    if (out.getNumChannels() != numChannels || out.getNumSamples() != numSamples)
        out.setSize (numChannels, numSamples);

    for (int c = 0; c < numChannels; ++c)
        juce::FloatVectorOperations::subtract (out.getWritePointer (c), a.getReadPointer (c),
                                               b.getReadPointer (c), numSamples);
}

std::vector<double> SignalFunctions::padBufferWithValue (const std::vector<double>& values, int length,
                                                         double value)
{
    std::vector<double> padded;
    padded.reserve (std::max (values.size(), static_cast<size_t> (std::max (length, 0))));
    padded = values;

    if (static_cast<long long> (padded.size()) < length)
        padded.resize (static_cast<size_t> (length), value);

    return padded;
}

std::vector<double> SignalFunctions::resampleVectorCubic (const std::vector<double>& values,
                                                          unsigned long newSize)
{
    const double* v = values.data();
    return resampleCubicFrom ([v] (long long i) { return v[i]; }, static_cast<long long> (values.size()),
                              newSize);
}

void SignalFunctions::medianFilter (const std::vector<float>& input, std::vector<float>& output,
                                    int windowSize)
{
    const auto n = static_cast<long long> (input.size());
    output.resize (input.size(), 0.0f);

    if (n == 0)
        return;

    const long long w = std::min (n - 1, static_cast<long long> (windowSize));

    if (w <= 0)
        throw std::length_error ("medianFilter: window shorter than one value");

    const long long length = (w % 2 == 1) ? w : w - 1;
    const long long half = (length - 1) / 2;

    // When output aliases input, the values still to be read must not be the filtered ones.
    const std::vector<float> copy = (&input == &output) ? input : std::vector<float> {};
    const float* in = (&input == &output) ? copy.data() : input.data();
    const auto valueAt = [in, n] (long long index) { return (index >= 0 && index < n) ? in[index] : 0.0f; };

    // The window is kept sorted while it slides: one value leaves and one enters per step, so each
    // output costs a binary search and a short move instead of a selection over the whole window.
    // The median of a window does not depend on how it is found.
    std::vector<float> sorted (static_cast<size_t> (length));
    for (long long k = 0; k < length; ++k)
        sorted[static_cast<size_t> (k)] = valueAt (k - half);
    std::sort (sorted.begin(), sorted.end());

    for (long long i = 0;; ++i)
    {
        output[static_cast<size_t> (i)] = sorted[static_cast<size_t> (half)];

        if (i + 1 == n)
            break;

        const float leaving = valueAt (i - half);
        const float entering = valueAt (i + 1 + half);

        const size_t size = sorted.size();
        // Past the end only with NaN in the data, where no order holds anyway.
        auto gone = sorted.begin()
            + static_cast<long> (std::min (firstNotBelow (sorted.data(), size, leaving), size - 1));
        auto slot = sorted.begin() + static_cast<long> (firstAbove (sorted.data(), size, entering));

        if (slot > gone)
        {
            std::move (gone + 1, slot, gone);
            *(slot - 1) = entering;
        }
        else
        {
            std::move_backward (slot, gone, gone + 1);
            *slot = entering;
        }
    }
}

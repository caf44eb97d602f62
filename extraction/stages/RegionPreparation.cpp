#include "extraction/stages/RegionPreparation.h"

#include "extraction/dsp/SignalFunctions.h"
#include "extraction/job/ExtractionCancellation.h"

#include <cmath>
#include <stdexcept>

namespace
{
bool isNegative (float sample)
{
    return sample < 0.0f;
}

// Half a step of 24-bit audio: the smallest swing through zero that counts as one.
constexpr float smallestCrossingSwing = 1.0f / (float) (1 << 24);

// Which of the two refusals for non-finite samples applies to input, or none.
const char* nonFiniteRefusal (const juce::AudioBuffer<float>& input, long long startOffset,
                              long long endOffset)
{
    bool inside = false, around = false;
    for (int c = 0; c < input.getNumChannels(); ++c)
    {
        const float* x = input.getReadPointer (c);
        ExtractionCancellation::forEachSample (input.getNumSamples(),
                                               [&] (int i)
                                               {
                                                   if (std::isfinite (x[i]))
                                                       return;
                                                   if (i >= startOffset && i <= endOffset)
                                                       inside = true;
                                                   else
                                                       around = true;
                                               });
    }
    if (inside)
        return RegionRefusal::notANumberInside;
    return around ? RegionRefusal::notANumberAround : nullptr;
}

// The end is snapped on a copy whose tail is pulled toward its low-passed body from 90 ms after the
// start, so that noise late in the region does not scatter the crossings the end may land on.
constexpr double tailFilterStartSeconds = 0.09;
constexpr double tailFilterFadeSeconds = 0.02;
} // namespace

int snapToZeroCrossing (const float* x, int n, long long p)
{
    long long backward = 0;
    for (long long i = juce::jmin (p, (long long) n - 1); i >= 1; --i)
    {
        if (isNegative (x[i]) != isNegative (x[i - 1]))
        {
            backward = i - 1;
            break;
        }
    }

    long long forward = n;
    for (long long j = juce::jmax (p + 1, 1LL); j < n; ++j)
    {
        if (isNegative (x[j]) != isNegative (x[j - 1]))
        {
            forward = j;
            break;
        }
    }

    return (int) (forward - p >= p - backward ? forward : backward);
}

bool hasRealZeroCrossing (const float* x, long long first, long long last)
{
    for (long long i = first + 1; i <= last; ++i)
        if (isNegative (x[i]) != isNegative (x[i - 1]) && std::abs (x[i] - x[i - 1]) >= smallestCrossingSwing)
            return true;
    return false;
}

int minimumKickLength (double sampleRate)
{
    return (int) (sampleRate * 8.0 / 1000.0);
}

PreparedRegion prepareRegionStart (const juce::AudioBuffer<float>& input, long long startOffset,
                                   long long endOffset, bool exactStart, double sampleRate)
{
    const int n = input.getNumSamples();
    if (startOffset < 0 || endOffset < 0 || startOffset >= n || endOffset >= n)
        throw std::out_of_range ("region markers outside the input");

    PreparedRegion prepared;
    if (const auto refusal = nonFiniteRefusal (input, startOffset, endOffset))
    {
        prepared.refusal = refusal;
        return prepared;
    }

    prepared.monoInput.setSize (1, n);
    SignalFunctions::bufferToMono (input, prepared.monoInput);
    if (input.getNumChannels() == 0 || n == 0)
        prepared.monoInput.clear();

    ExtractionCancellation::throwIfCancelled();
    const float* mono = prepared.monoInput.getReadPointer (0);
    if (!hasRealZeroCrossing (mono, startOffset, endOffset))
    {
        // Marks a few samples apart say too little to be read as anything but too short.
        const bool shortMarks = endOffset - startOffset + 1 < minimumKickLength (sampleRate);
        prepared.refusal = shortMarks ? RegionRefusal::tooShort : RegionRefusal::noZeroCrossing;
        return prepared;
    }
    prepared.start = exactStart ? (int) startOffset : snapToZeroCrossing (mono, n, startOffset);

    // A start snapped past the marked end leaves an empty region rather than a negative size.
    const int regionLength = (int) juce::jmax (0LL, endOffset - (long long) prepared.start);
    prepared.region.setSize (2, regionLength);
    prepared.region.clear();
    if (regionLength > 0 && input.getNumChannels() > 0 && !input.hasBeenCleared())
    {
        prepared.region.copyFrom (0, 0, input, 0, prepared.start, regionLength);
        // One-channel material: the second channel repeats the first, so a stereo kick built from
        // it is centred rather than panned hard left.
        const int secondSource = input.getNumChannels() >= 2 ? 1 : 0;
        prepared.region.copyFrom (1, 0, input, secondSource, prepared.start, regionLength);
    }
    return prepared;
}

void snapRegionEnd (PreparedRegion& prepared, long long endOffset, double sampleRate)
{
    const int n = prepared.monoInput.getNumSamples();
    juce::AudioBuffer<float> tailFiltered (prepared.monoInput);
    const int rate = (int) sampleRate;
    SignalFunctions::applyTailFiltering (&tailFiltered, sampleRate,
                                         (long) prepared.start + (long) (tailFilterStartSeconds * rate),
                                         (long) (tailFilterFadeSeconds * rate));
    prepared.snappedEnd = snapToZeroCrossing (tailFiltered.getReadPointer (0), n, endOffset);

    if (prepared.snappedEnd - prepared.start < minimumKickLength (sampleRate))
    {
        prepared.refusal = RegionRefusal::tooShort;
        return;
    }

    prepared.longEnough = true;
    prepared.kickLength = prepared.snappedEnd - prepared.start;
}

PreparedRegion prepareRegion (const juce::AudioBuffer<float>& input, long long startOffset,
                              long long endOffset, bool exactStart, double sampleRate)
{
    auto prepared = prepareRegionStart (input, startOffset, endOffset, exactStart, sampleRate);
    if (prepared.refusal.isNotEmpty())
        return prepared;
    snapRegionEnd (prepared, endOffset, sampleRate);
    // A refused kick leaves no region, as before any was read.
    if (prepared.refusal.isNotEmpty())
        prepared.region = juce::AudioBuffer<float>();
    return prepared;
}

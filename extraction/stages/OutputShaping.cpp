#include "extraction/stages/OutputShaping.h"

#include "extraction/io/Resampler.h"
#include "extraction/job/ExtractionCancellation.h"
#include "extraction/job/SideTask.h"

#include <cmath>
#include <optional>

namespace
{
constexpr int minimumOutputMilliseconds = 180;
constexpr int resamplerBlockSize = 1024;
// The converter needs some silence after the kick to flush its filter; a whole second of it is far
// more than any latency, and bounds the loop should the converter ever stop producing.
constexpr double flushAllowanceSeconds = 1.0;
// The converter's very-high-quality filter makes each block cost a few tens of microseconds.
constexpr int blocksPerCancellationCheck = 16;

float largestMagnitude (const juce::AudioBuffer<float>& buffer)
{
    float peak = 0.0f;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        peak = juce::jmax (peak, buffer.getMagnitude (c, 0, buffer.getNumSamples()));
    return peak;
}
} // namespace

void applyFadeIn (juce::AudioBuffer<float>& kick, int onsetIndex)
{
    const int length = juce::jmin (kick.getNumSamples(), onsetIndex);
    if (length <= 0)
        return;

    for (int c = 0; c < kick.getNumChannels(); ++c)
    {
        float* samples = kick.getWritePointer (c);
        for (int i = 0; i < length; ++i)
            samples[i]
                *= (1.0f - std::cos (juce::MathConstants<float>::pi * (float) i / (float) length)) * 0.5f;
    }
}

int minimumOutputLength (double sampleRate)
{
    return (int) (long) (sampleRate * minimumOutputMilliseconds / 1000);
}

void padToMinimumLength (juce::AudioBuffer<float>& kick, double sampleRate)
{
    const int length = kick.getNumSamples();
    const int minimum = minimumOutputLength (sampleRate);
    if (length >= minimum)
        return;

    kick.setSize (kick.getNumChannels(), minimum, true, true, true);
    for (int c = 0; c < kick.getNumChannels(); ++c)
        juce::FloatVectorOperations::clear (kick.getWritePointer (c, length), minimum - length);
}

juce::AudioBuffer<float> convertToHostRate (const juce::AudioBuffer<float>& kick, double inputSampleRate,
                                            double hostSampleRate)
{
    if (inputSampleRate == hostSampleRate)
        return kick;

    const int length = kick.getNumSamples();
    const int channels = kick.getNumChannels();
    const auto outLength = (int) (long) ((double) length * hostSampleRate / inputSampleRate);

    juce::AudioBuffer<float> converted (channels, juce::jmax (0, outLength));
    converted.clear();
    if (outLength <= 0 || channels == 0)
        return converted;

    const int convertedChannels = juce::jmin (channels, 2);

    // Taken before any work starts: taking a write pointer marks the buffer as not clear, which two
    // threads must not do at once.
    float* destinations[2]
        = { converted.getWritePointer (0), convertedChannels > 1 ? converted.getWritePointer (1) : nullptr };

    // Each channel has its own converter, which sees the same blocks and so releases the same counts
    // as the other: the channels are converted one beside the other, each with the block loop both
    // would share. Each thread designs its own converter's filter, much of a short kick's cost.
    const auto inputLimit = (long long) length + (long long) (flushAllowanceSeconds * inputSampleRate);
    const auto convertChannel = [&] (int c)
    {
        r8b::CDSPResampler24 resampler (inputSampleRate, hostSampleRate, resamplerBlockSize);
        std::vector<double> block ((size_t) resamplerBlockSize);
        const float* source = kick.getReadPointer (c);
        float* destination = destinations[c];
        long long inPos = 0;
        int outPos = 0;
        for (int blockIndex = 0; outPos < outLength && inPos < inputLimit; ++blockIndex)
        {
            if (blockIndex % blocksPerCancellationCheck == 0)
                ExtractionCancellation::throwIfCancelled();

            for (int i = 0; i < resamplerBlockSize; ++i)
            {
                const long long position = inPos + i;
                block[(size_t) i] = position < length ? (double) source[position] : 0.0;
            }

            double* output = nullptr;
            const int produced = resampler.process (block.data(), resamplerBlockSize, output);
            for (int j = 0; j < produced && outPos + j < outLength; ++j)
                destination[outPos + j] = (float) output[j];
            outPos += produced;
            inPos += resamplerBlockSize;
        }
    };

    std::optional<SideTask> side;
    if (convertedChannels > 1 && SideTask::worthStarting (length, inputSampleRate))
        side.emplace ([&] { convertChannel (1); });
    else if (convertedChannels > 1)
        convertChannel (1);
    convertChannel (0);
    if (side)
        side->join();
    return converted;
}

void keepWithinFullScale (juce::AudioBuffer<float>& kick, double sampleRate)
{
    if (kick.hasBeenCleared() || largestMagnitude (kick) <= 1.0f)
        return;

    for (int c = 0; c < kick.getNumChannels(); ++c)
        SignalFunctions::applyLimiter (kick, c, sampleRate);

    const float peak = largestMagnitude (kick);
    if (peak > 1.0f)
        kick.applyGain (1.0f / peak);
}

juce::AudioBuffer<float> shapeKick (juce::AudioBuffer<float>& kick, int onsetIndex, double inputSampleRate,
                                    double hostSampleRate)
{
    applyFadeIn (kick, onsetIndex);
    padToMinimumLength (kick, inputSampleRate);
    auto hostRateKick = convertToHostRate (kick, inputSampleRate, hostSampleRate);
    keepWithinFullScale (kick, inputSampleRate);
    return hostRateKick;
}

#include "extraction/stages/OutputShaping.h"

#include "extraction/io/Resampler.h"
#include "extraction/job/ExtractionCancellation.h"
#include "extraction/job/SideTask.h"

#include <cmath>
#include <memory>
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

void HostRateConverters::design (double inputRate, double hostRate, int channelCount)
{
    inputSampleRate = inputRate;
    hostSampleRate = hostRate;
    for (int c = 0; c < 2; ++c)
        channels[c].reset();
    if (inputRate == hostRate)
        return;
    try
    {
        for (int c = 0; c < juce::jmin (channelCount, 2); ++c)
            channels[c] = std::make_unique<Resampler> (inputRate, hostRate, resamplerBlockSize);
    }
    catch (const std::exception&)
    {
        for (int c = 0; c < 2; ++c)
            channels[c].reset();
    }
}

std::unique_ptr<Resampler> HostRateConverters::take (int c, double inputRate, double hostRate)
{
    if (c < 0 || c >= 2 || inputRate != inputSampleRate || hostRate != hostSampleRate)
        return nullptr;
    return std::move (channels[c]);
}

juce::AudioBuffer<float> convertToHostRate (const juce::AudioBuffer<float>& kick, double inputSampleRate,
                                            double hostSampleRate, HostRateConverters* designed)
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
    // would share. A channel without a converter designed ahead has its thread design its own, much
    // of a short kick's cost. Taken before any work starts, as the write pointers.
    std::unique_ptr<Resampler> converters[2];
    for (int c = 0; c < convertedChannels && designed != nullptr; ++c)
        converters[c] = designed->take (c, inputSampleRate, hostSampleRate);
    const auto inputLimit = (long long) length + (long long) (flushAllowanceSeconds * inputSampleRate);
    const auto convertChannel = [&] (int c)
    {
        if (converters[c] == nullptr)
            converters[c] = std::make_unique<Resampler> (inputSampleRate, hostSampleRate, resamplerBlockSize);
        auto& resampler = *converters[c];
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
        // Let go on the thread that used it, beside the other channel's work.
        converters[c].reset();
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
                                    double hostSampleRate, HostRateConverters* designed)
{
    applyFadeIn (kick, onsetIndex);
    padToMinimumLength (kick, inputSampleRate);
    auto hostRateKick = convertToHostRate (kick, inputSampleRate, hostSampleRate, designed);
    keepWithinFullScale (kick, inputSampleRate);
    return hostRateKick;
}

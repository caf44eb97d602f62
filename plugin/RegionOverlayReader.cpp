/*
 * Reads the wrapped source as usual, then, under the overlay's lock, overwrites the part of the
 * requested range that falls inside the overlay's stretch. Each float is converted to the source's
 * sample format. The Overlay's set and clear build or drop their buffers outside the lock and only
 * swap inside it. A reader waiting on the lock therefore waits only for a swap, never for an
 * allocation or a free.
 */
#include "plugin/RegionOverlayReader.h"

#include <cstring>

void RegionOverlayReader::Overlay::set (juce::int64 newStart, const juce::AudioBuffer<float>& newSamples)
{
    // The copy is made before locking, so the allocation happens outside the lock. After the swap
    // `copy` holds the old samples; it is declared before the lock, so it is freed after the lock
    // is released.
    juce::AudioBuffer<float> copy;
    copy.makeCopyOf (newSamples);
    const juce::ScopedLock scope (lock);
    start = newStart;
    std::swap (samples, copy);
}

void RegionOverlayReader::Overlay::clear()
{
    // Declared before the lock, so the old buffer is freed once the lock is released, not while a
    // reader waits on it.
    juce::AudioBuffer<float> old;
    const juce::ScopedLock scope (lock);
    std::swap (samples, old);
}

bool RegionOverlayReader::Overlay::isSet() const
{
    const juce::ScopedLock scope (lock);
    return samples.getNumSamples() > 0;
}

RegionOverlayReader::RegionOverlayReader (std::unique_ptr<juce::AudioFormatReader> sourceToUse,
                                          std::shared_ptr<Overlay> overlayToUse)
    : juce::AudioFormatReader (nullptr, sourceToUse->getFormatName())
    , source (std::move (sourceToUse))
    , overlay (std::move (overlayToUse))
{
    // The base class was given no stream, so every read goes through `source`; copying its format
    // makes callers see the same rate, length and channels.
    sampleRate = source->sampleRate;
    bitsPerSample = source->bitsPerSample;
    lengthInSamples = source->lengthInSamples;
    numChannels = source->numChannels;
    usesFloatingPointData = source->usesFloatingPointData;
    metadataValues = source->metadataValues;
}

bool RegionOverlayReader::readSamples (int* const* destChannels, int numDestChannels,
                                       int startOffsetInDestBuffer, juce::int64 startSampleInFile,
                                       int numSamples)
{
    // The file's own samples are read in full first, the overlay then overwrites part of them, and
    // the source's own result is returned.
    const bool read = source->readSamples (destChannels, numDestChannels, startOffsetInDestBuffer,
                                           startSampleInFile, numSamples);

    const juce::ScopedLock scope (overlay->lock);
    const auto& samples = overlay->samples;
    if (samples.getNumSamples() == 0 || samples.getNumChannels() == 0)
        return read;

    // The intersection of the request and the stretch: a request for 1000..1512 with a 100-sample
    // stretch from 1200 gives 1200..1300. With no overlap, from >= to and nothing is written.
    const auto from = juce::jmax (startSampleInFile, overlay->start);
    const auto to = juce::jmin (startSampleInFile + numSamples, overlay->start + samples.getNumSamples());
    for (int c = 0; c < numDestChannels; ++c)
    {
        int* dest = destChannels[c];
        if (dest == nullptr)
            continue;
        // A destination channel past the overlay's last channel reads that last channel, so a mono
        // stretch fills every channel.
        const float* values = samples.getReadPointer (juce::jmin (c, samples.getNumChannels() - 1));
        for (auto at = from; at < to; ++at)
        {
            const float value = values[at - overlay->start];
            // `at` is a file position, so the read's start is subtracted to find the slot in the
            // destination.
            int& out = dest[startOffsetInDestBuffer + (at - startSampleInFile)];
            // The same sample format the source hands out: float bits, or full-scale integers.
            if (usesFloatingPointData)
                std::memcpy (&out, &value, sizeof (float));
            else
                out = (int) (juce::jlimit (-1.0, 1.0, (double) value) * (double) 0x7fffffff);
        }
    }
    return read;
}

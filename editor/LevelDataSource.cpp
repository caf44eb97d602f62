#include "editor/LevelDataSource.h"

#include "editor/SmoothAudioThumbnail.h"

LevelDataSource::LevelDataSource (SmoothAudioThumbnail& thumbnail, juce::InputSource* newSource)
    : hashCode (newSource->hashCode())
    , owner (thumbnail)
    , source (newSource)
{
}

LevelDataSource::LevelDataSource (SmoothAudioThumbnail& thumbnail, juce::AudioFormatReader* newReader,
                                  juce::int64 hash)
    : hashCode (hash)
    , owner (thumbnail)
    , reader (newReader)
{
}

LevelDataSource::~LevelDataSource()
{
    // Waits for a slice in progress, which may still hand levels to the thumbnail.
    owner.cache.getTimeSliceThread().removeTimeSliceClient (this);
}

void LevelDataSource::openReader()
{
    if (reader == nullptr && source != nullptr)
        if (auto* stream = source->createInputStream())
            reader.reset (
                owner.formatManagerToUse.createReaderFor (std::unique_ptr<juce::InputStream> (stream)));
}

void LevelDataSource::initialise (juce::int64 samplesFinished)
{
    const juce::ScopedLock sl (readerLock);
    numSamplesFinished = samplesFinished;
    openReader();

    if (reader == nullptr)
        return;

    lengthInSamples = reader->lengthInSamples;
    numChannels = (int) reader->numChannels;
    sampleRate = reader->sampleRate;
    lastReaderUse = juce::Time::getMillisecondCounter();

    if (lengthInSamples <= 0 || numChannels <= 0 || isFullyLoaded())
    {
        if (source != nullptr)
            reader.reset();
    }
    else
    {
        owner.cache.getTimeSliceThread().addTimeSliceClient (this);
    }
}

bool LevelDataSource::readSamples (juce::int64 start, int numSamples, juce::AudioBuffer<float>& dest)
{
    const juce::ScopedLock sl (readerLock);

    if (reader == nullptr)
    {
        openReader();

        // The reopened reader is closed again by the time slices once it has been idle long enough.
        if (reader != nullptr && isFullyLoaded())
            owner.cache.getTimeSliceThread().addTimeSliceClient (this);
    }

    if (reader == nullptr || numSamples <= 0)
        return false;

    dest.setSize ((int) reader->numChannels, numSamples, false, false, true);
    // What a reader leaves unfilled reads as silence, not as the samples dest held before.
    dest.clear();
    lastReaderUse = juce::Time::getMillisecondCounter();
    return reader->read (dest.getArrayOfWritePointers(), dest.getNumChannels(), start, numSamples);
}

int LevelDataSource::useTimeSlice()
{
    if (isFullyLoaded())
    {
        const juce::ScopedLock sl (readerLock);

        // A reader handed over by the owner cannot be reopened, so it stays open.
        if (reader == nullptr || source == nullptr)
            return -1;

        if (juce::Time::getMillisecondCounter() - lastReaderUse < readerIdleMilliseconds)
            return 200;

        reader.reset();
        return -1;
    }

    bool finished = false;

    {
        const juce::ScopedLock sl (readerLock);
        openReader();

        if (reader == nullptr)
            return 200; // the file may come back (a drive mounted again); try later

        finished = readNextSlice();
    }

    if (finished)
    {
        owner.cache.storeThumb (owner, hashCode);
        return 200;
    }

    // The thread rests a millisecond after every round before it calls again; a long file read in
    // many slices would spend a good share of its time in those rests, so they are skipped while
    // there is more to read.
    owner.cache.getTimeSliceThread().notify();
    return 0;
}

bool LevelDataSource::readNextSlice()
{
    const int perEntry = owner.samplesPerThumbSample;
    const juce::int64 start = numSamplesFinished;
    const int count = (int) juce::jmin ((juce::int64) entriesPerSlice * perEntry, lengthInSamples - start);
    const int channelCount = numChannels;

    if (count <= 0)
        return true;

    // Cleared before every read: a reader may report success yet fill nothing (a sample layout it
    // cannot decode) or only part (a file cut short), and the buffer holds the previous slice, or
    // whatever the memory held before, which would be drawn as this file's levels.
    sliceBuffer.setSize (channelCount, count, false, false, true);
    sliceBuffer.clear();

    // One long read per slice: reading block by block would cost a seek and a small read per block.
    if (!reader->read (sliceBuffer.getArrayOfWritePointers(), channelCount, start, count))
        sliceBuffer.clear();

    // Slices start on block boundaries; the last block of the file may be short.
    const int firstEntry = (int) (start / perEntry);
    const int numEntries = (count + perEntry - 1) / perEntry;
    std::vector<std::vector<MinMaxValue>> levels ((size_t) channelCount,
                                                  std::vector<MinMaxValue> ((size_t) numEntries));

    for (int channel = 0; channel < channelCount; ++channel)
    {
        const float* data = sliceBuffer.getReadPointer (channel);

        for (int entry = 0; entry < numEntries; ++entry)
        {
            const int offset = entry * perEntry;
            const int length = juce::jmin (perEntry, count - offset);
            levels[(size_t) channel][(size_t) entry].setFloat (
                juce::FloatVectorOperations::findMinAndMax (data + offset, length));
        }
    }

    const juce::int64 end = start + count;

    {
        // The owner takes its own lock; the reader's is released first, so that the message thread,
        // which may hold the owner's lock while it reads through this source, is never waited on in turn.
        const juce::ScopedUnlock su (readerLock);
        owner.setLevels (levels, firstEntry, end);
    }

    numSamplesFinished = end;
    lastReaderUse = juce::Time::getMillisecondCounter();
    return isFullyLoaded();
}

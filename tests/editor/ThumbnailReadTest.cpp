// What the thumbnail reads when a reader fills less than it was asked for, and how its cache's
// background thread is stopped.
#include "editor/SmoothAudioThumbnail.h"
#include "tests/common/MessageLoop.h"
#include "tests/common/ThreadKillWatch.h"

#include <gtest/gtest.h>

namespace
{
// A reader of a two-channel file of `length` frames that reports success on every read but fills
// only what lies before `filledUpTo` (full scale, changing sign every sample): as the framework's
// readers do for a sample layout they cannot decode, or for a file that has shrunk since it was
// opened.
struct PartialReader : juce::AudioFormatReader
{
    PartialReader (juce::int64 length, juce::int64 filled)
        : juce::AudioFormatReader (nullptr, "partial")
        , filledUpTo (filled)
    {
        sampleRate = 44100.0;
        lengthInSamples = length;
        numChannels = 2;
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }

    bool readSamples (int* const* dest, int numDestChannels, int startOffset, juce::int64 startSample,
                      int numSamples) override
    {
        for (int c = 0; c < numDestChannels; ++c)
            if (dest[c] != nullptr)
                for (int i = 0; i < numSamples && startSample + i < filledUpTo; ++i)
                    reinterpret_cast<float*> (dest[c])[startOffset + i] = (i % 2 == 0 ? 1.0f : -1.0f);
        return true;
    }

    juce::int64 filledUpTo;
};
} // namespace

TEST (ThumbnailRead, SamplesAReaderNeverGaveShowAsSilence)
{
    juce::AudioFormatManager formats;
    ThumbnailCache cache (5);
    SmoothAudioThumbnail thumbnail (512, formats, cache);

    // Three slices of the background thread; only the first is filled.
    constexpr int perSlice = 512 * LevelDataSource::entriesPerSlice;
    thumbnail.setReader (new PartialReader (3 * perSlice, perSlice), 1234);
    ASSERT_TRUE (pumpUntil ([&] { return thumbnail.isFullyLoaded(); }));

    {
        const juce::ScopedLock lock (thumbnail.getLock());
        const auto& levels = *thumbnail.getChannels().at (0);
        ASSERT_GE (levels.size(), 3 * LevelDataSource::entriesPerSlice);
        EXPECT_GE (levels[0].getPeak(), 127);
        EXPECT_GE (levels[LevelDataSource::entriesPerSlice - 1].getPeak(), 127);
        for (int entry = LevelDataSource::entriesPerSlice; entry < levels.size(); ++entry)
            ASSERT_FALSE (levels[entry].hasContent()) << "entry " << entry << " shows levels never read";
    }

    // The window's own reads, zoomed in, into a buffer that held other samples.
    juce::AudioBuffer<float> samples (2, 1000);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (samples.getWritePointer (c), 0.75f, 1000);
    ASSERT_TRUE (thumbnail.getLevelSource()->readSamples (perSlice - 500, 1000, samples));
    EXPECT_EQ (samples.getMagnitude (0, 0, 500), 1.0f);
    EXPECT_EQ (samples.getMagnitude (500, 500), 0.0f);
}

// The framework's cache stops its thread with a 2 s time-out and kills it once that runs out; a
// slice that takes longer, as a slow disk or a loaded machine can make it, must be waited for.
TEST (ThumbnailRead, TheCacheWaitsForASliceLongerThanTheFrameworksTimeOut)
{
    struct SlowClient : juce::TimeSliceClient
    {
        int useTimeSlice() override
        {
            started = true;
            juce::Thread::sleep (2500);
            finished = true;
            return -1;
        }
        std::atomic<bool> started { false }, finished { false };
    } client;

    ThreadKillWatch kills;
    {
        ThumbnailCache cache (5);
        cache.getTimeSliceThread().addTimeSliceClient (&client);
        ASSERT_TRUE (pumpUntil ([&] { return client.started.load(); }));
    }
    EXPECT_TRUE (client.finished) << "the slice was killed before it ended";
    EXPECT_EQ (kills.kills(), 0);
}

/*
 * Tests SmoothAudioThumbnail end to end. A 16-bit WAV written to a temporary folder is loaded
 * through the format manager and cache, the message loop is pumped until loading ends, and each
 * channel's entries, one MinMaxValue per 512 samples, are compared with references built from the
 * same signal. Further tests push audio directly, save and reload the byte record, feed it damaged
 * records, refill the drawing window at two zoom levels and check the empty states. expectedEntry
 * quantises like a 16-bit round trip, so its entries match what a file read gives.
 */
#include "editor/SmoothAudioThumbnail.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using Signal = std::function<float (int channel, int sample)>;

juce::AudioBuffer<float> makeBuffer (int channels, int length, const Signal& signal)
{
    juce::AudioBuffer<float> buffer (channels, length);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample (c, i, signal (c, i));

    return buffer;
}

/** A 16-bit WAV file in a folder of its own, removed with the test. */
class TestFile
{
public:
    // A fresh Uuid gives each instance its own folder, so files of the same name in different
    // tests never meet, and the destructor removes the folder with its contents.
    TestFile (const juce::String& name, int channels, int length, double rate, const Signal& signal)
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("velmora-thumbnail-" + juce::Uuid().toString()))
        , file (folder.getChildFile (name))
    {
        folder.createDirectory();
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        // The writer is destroyed when the constructor ends, which flushes and closes the file
        // before any test reads it.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (stream.get(), rate, (unsigned int) channels, 16, {}, 0));
        EXPECT_NE (writer, nullptr);
        // Once the writer exists it owns the stream, so the unique_ptr lets go of it here instead
        // of deleting it a second time.
        stream.release();
        writer->writeFromAudioSampleBuffer (makeBuffer (channels, length, signal), 0, length);
    }

    ~TestFile() { folder.deleteRecursively(); }

    // Each call makes a new source for the same file, so one TestFile can be handed to several
    // thumbnails.
    juce::InputSource* source() const { return new juce::FileInputSource (file); }

    const juce::File folder, file;
};

struct ChangeCounter : juce::ChangeListener
{
    int count = 0;
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
};

/** A thumbnail as the input view sets it up: 512 samples per entry, basic formats, a cache of 5. */
struct Fixture
{
    // formats and cache come before thumbnail, which is built from them; members are constructed
    // in declaration order.
    juce::AudioFormatManager formats;
    juce::AudioThumbnailCache cache { 5 };
    SmoothAudioThumbnail thumbnail { 512, formats, cache };
    ChangeCounter changes;

    Fixture()
    {
        // Without the registered formats the WAV files could not be opened.
        formats.registerBasicFormats();
        thumbnail.addChangeListener (&changes);
    }

    ~Fixture() { thumbnail.removeChangeListener (&changes); }

    bool waitUntilLoaded (SmoothAudioThumbnail& t)
    {
        // Loading runs in the background and reports through change messages, so the message
        // thread is pumped in 5 ms slices for at most 30 s.
        const auto deadline = juce::Time::getMillisecondCounter() + 30000;

        while (!t.isFullyLoaded() && juce::Time::getMillisecondCounter() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5); // deliver the last change message
        return t.isFullyLoaded();
    }

    bool load (const TestFile& file, SmoothAudioThumbnail* t = nullptr)
    {
        auto& target = t != nullptr ? *t : thumbnail;
        // A refused source returns false at once, without waiting.
        return target.setSource (file.source()) && waitUntilLoaded (target);
    }

    std::vector<MinMaxValue> entries (int channel)
    {
        // Copied under the thumbnail's lock; at() throws for a channel that does not exist.
        const juce::ScopedLock sl (thumbnail.getLock());
        std::vector<MinMaxValue> result;
        const auto& data = *thumbnail.getChannels().at ((size_t) channel);

        for (int i = 0; i < data.size(); ++i)
            result.push_back (data[i]);

        return result;
    }
};

/** The entry for a block of the signal, as read back from a 16-bit file or, with asWritten, as pushed in. */
MinMaxValue expectedEntry (const Signal& signal, int channel, int first, int count, bool asWritten = false)
{
    auto quantised = [&] (int i)
    {
        const float value = signal (channel, i);
        // The 16-bit round trip: 0.25 is written as round(0.25 * 32767) = 8192 and read back as
        // 8192 / 32768 = 0.25. asWritten skips it for audio pushed with addBlock.
        return asWritten ? value : (float) juce::roundToInt (value * 32767.0f) / 32768.0f;
    };
    // Seeded with the block's first value, not zero, so an all-positive block keeps a positive
    // minimum.
    juce::Range<float> range (quantised (first), quantised (first));

    for (int i = first; i < first + count; ++i)
        range = range.getUnionWith (quantised (i));

    MinMaxValue value;
    value.setFloat (range);
    return value;
}

// Every block a different level, with a sign that alternates: entries that are easy to tell apart.
const Signal ramps = [] (int, int i)
{
    // Block k of 512 samples has level (k % 97) / 100, so neighbouring entries differ; even
    // samples carry +level and odd ones -level / 2, so block 3 spans -0.015 .. 0.03.
    const float level = (float) ((i / 512) % 97) / 100.0f;
    return (i % 2 == 0 ? level : -0.5f * level);
};
} // namespace

TEST (MinMaxValue, QuantisesToSignedBytesAndKeepsQuietBlocksVisible)
{
    struct Case
    {
        float low, high;
        int expectedMin, expectedMax;
        bool content;
    };

    // Values scale by 128, so 0.5 gives 64. Beyond ±1 they clamp to -128 .. 127; a non-zero range
    // within one step is widened by a step, downwards at the top; only an exact zero range has no
    // content.
    const Case cases[] = {
        { -0.5f, 0.5f, -64, 64, true }, { -2.0f, 2.0f, -128, 127, true }, // limited
        { 0.001f, 0.002f, 0, 1, true }, // quiet: widened by a step
        { 1.0f, 1.0f, 126, 127, true }, // at the top: widened downwards
        { 0.0f, 0.0f, 0, 0, false }, // digital silence: nothing to draw
    };

    for (const auto& c : cases)
    {
        MinMaxValue value;
        value.setFloat ({ c.low, c.high });
        EXPECT_EQ (value.minValue, c.expectedMin) << c.low << " .. " << c.high;
        EXPECT_EQ (value.maxValue, c.expectedMax) << c.low << " .. " << c.high;
        EXPECT_EQ (value.hasContent(), c.content) << c.low << " .. " << c.high;
    }
}

TEST (SmoothAudioThumbnail, ReadsTheFileInTheBackgroundIntoOneEntryPerBlock)
{
    Fixture f;
    // 1000000 samples at 512 per entry make 1953 full blocks and one of 64: 1954 entries.
    TestFile file ("ramps.wav", 1, 1000000, 44100.0, ramps);

    ASSERT_TRUE (f.load (file));
    EXPECT_EQ (f.thumbnail.getNumChannels(), 1);
    EXPECT_EQ (f.thumbnail.getNumSamplesFinished(), 1000000);
    EXPECT_DOUBLE_EQ (f.thumbnail.getTotalLength(), 1000000 / 44100.0);
    EXPECT_EQ (f.thumbnail.getHashCode(), juce::FileInputSource (file.file).hashCode());
    EXPECT_GT (f.changes.count, 0) << "the view hears of new levels";

    const auto entries = f.entries (0);
    ASSERT_EQ (entries.size(), 1954u) << "1 + 1000000 / 512";

    // First, somewhere in the middle, across a slice boundary, and the short last block (64 samples).
    for (int index : { 0, 1, 255, 256, 1000, 1952 })
        EXPECT_EQ (entries[(size_t) index], expectedEntry (ramps, 0, index * 512, 512)) << "entry " << index;

    EXPECT_EQ (entries[1953], expectedEntry (ramps, 0, 1953 * 512, 64))
        << "the file's last 64 samples show too";
}

TEST (SmoothAudioThumbnail, ApproximateLevelsOfAKnownSignal)
{
    Fixture f;
    const double rate = 48000.0;
    // left: a sine at 0.5 for a second, then at 0.9; right: a constant 0.25
    const Signal signal = [rate] (int channel, int i)
    {
        if (channel == 1)
            return 0.25f;

        const float amplitude = i < (int) rate ? 0.5f : 0.9f;
        return amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 100.0 * i / rate);
    };
    TestFile file ("known.wav", 2, 2 * (int) rate, rate, signal);
    ASSERT_TRUE (f.load (file));

    struct Case
    {
        double start, end;
        int channel;
        float low, high;
    };

    // A level of 0.5 is 64 of 128 steps, and each case allows one step either way. The constant
    // 0.25 is 32 steps, widened to 33. A range past the file's end or a missing channel gives 0 ..
    // 0.
    const Case cases[] = {
        { 0.0, 0.9, 0, -64 / 128.0f, 64 / 128.0f },
        { 1.2, 1.8, 0, -114 / 128.0f, 114 / 128.0f },
        { 0.5, 1.5, 0, -114 / 128.0f, 114 / 128.0f }, // spans both halves
        { 0.0, 2.0, 1, 32 / 128.0f, 33 / 128.0f }, // constant: widened by a step
        { 5.0, 6.0, 0, 0.0f, 0.0f }, // past the end: nothing
        { 0.0, 1.0, 2, 0.0f, 0.0f }, // no such channel
    };

    for (const auto& c : cases)
    {
        // Started at -1 so that a query which wrote nothing would fail.
        float low = -1.0f, high = -1.0f;
        f.thumbnail.getApproximateMinMax (c.start, c.end, c.channel, low, high);
        EXPECT_NEAR (low, c.low, 1.0f / 128.0f) << c.start << " .. " << c.end << " s, channel " << c.channel;
        EXPECT_NEAR (high, c.high, 1.0f / 128.0f)
            << c.start << " .. " << c.end << " s, channel " << c.channel;
    }

    EXPECT_NEAR (f.thumbnail.getApproximatePeak(), 114 / 127.0f, 1.0f / 127.0f);

    // Drawn in two strips of 50 pixels: the left channel's waveform reaches half its strip's
    // half-height in the first second and nearly all of it in the second.
    juce::Image image (juce::Image::RGB, 200, 100, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);
    f.thumbnail.drawChannels (g, image.getBounds(), 0.0, 2.0, 1.0f);
    EXPECT_EQ (image.getPixelAt (50, 25).getBrightness(), 1.0f) << "centre of the first second";
    EXPECT_EQ (image.getPixelAt (50, 8).getBrightness(), 0.0f) << "above half level in the first second";
    EXPECT_EQ (image.getPixelAt (150, 8).getBrightness(), 1.0f) << "above half level in the second second";
}

TEST (SmoothAudioThumbnail, SilentFileHasNoContentAndDrawsNothing)
{
    Fixture f;
    TestFile file ("silence.wav", 2, 100000, 44100.0, [] (int, int) { return 0.0f; });
    ASSERT_TRUE (f.load (file));

    for (int channel : { 0, 1 })
        for (const auto& entry : f.entries (channel))
            ASSERT_FALSE (entry.hasContent());

    {
        const juce::ScopedLock sl (f.thumbnail.getLock());
        // The window is filled and read under the lock; a 300-column window over a silent file
        // still succeeds, with nothing in any column.
        ASSERT_TRUE (f.thumbnail.refillWindow (300, 0.0, f.thumbnail.getTotalLength()));

        for (int x = 0; x < 300; ++x)
            ASSERT_FALSE (f.thumbnail.getWindow().getEntry (0, x).hasContent()) << "pixel " << x;
    }

    juce::Image image (juce::Image::RGB, 300, 100, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);
    f.thumbnail.drawChannels (g, image.getBounds(), 0.0, f.thumbnail.getTotalLength(), 1.0f);

    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 300; ++x)
            ASSERT_EQ (image.getPixelAt (x, y).getBrightness(), 0.0f) << x << ", " << y;
}

TEST (SmoothAudioThumbnail, SecondLoadOfAFileComesFromTheCacheWithoutReadingIt)
{
    Fixture f;
    TestFile file ("cached.wav", 2, 300000, 44100.0, ramps);
    ASSERT_TRUE (f.load (file));
    const auto firstLoad = f.entries (1);

    // Gone from the disk, the file can only come from the cache; and it arrives at once.
    ASSERT_TRUE (file.file.deleteFile());
    SmoothAudioThumbnail second (512, f.formats, f.cache);
    ASSERT_TRUE (second.setSource (file.source()));
    // Cached data needs no background read: the thumbnail is complete right after setSource,
    // without pumping the message loop.
    EXPECT_TRUE (second.isFullyLoaded());
    EXPECT_EQ (second.getNumChannels(), 2);
    EXPECT_EQ (second.getNumSamplesFinished(), 300000);

    {
        const juce::ScopedLock sl (second.getLock());
        const auto& data = *second.getChannels().at (1);
        ASSERT_EQ ((size_t) data.size(), firstLoad.size());

        for (int i = 0; i < data.size(); ++i)
            ASSERT_EQ (data[i], firstLoad[(size_t) i]) << "entry " << i;
    }

    // A cache of two forgets the oldest of three files.
    juce::AudioThumbnailCache small (2);
    // Each load records its file in the two-entry cache, so after the third load the first is
    // gone.
    SmoothAudioThumbnail third (512, f.formats, small);
    std::vector<std::unique_ptr<TestFile>> files;

    for (int i = 0; i < 3; ++i)
    {
        files.push_back (
            std::make_unique<TestFile> ("f" + juce::String (i) + ".wav", 1, 20000, 44100.0, ramps));
        ASSERT_TRUE (f.load (*files.back(), &third));
    }

    for (auto& each : files)
        ASSERT_TRUE (each->file.deleteFile());

    EXPECT_TRUE (third.setSource (files[2]->source()));
    EXPECT_TRUE (third.setSource (files[1]->source()));
    EXPECT_FALSE (third.setSource (files[0]->source())) << "evicted, and not on the disk any more";
}

TEST (SmoothAudioThumbnail, SavedRecordHasTheCacheLayoutAndLoadsBack)
{
    // Built from pushed audio, as a writer would: two blocks, the second not on an entry boundary's end.
    Fixture f;
    const auto audio = makeBuffer (2, 5000, ramps);
    // The rate 44100.5 checks that the record keeps whole hertz. 4096 + 904 = 5000 samples, the
    // second block starting in entry 8, so entry 9 covers samples 4608 .. 4999, 392 of them.
    f.thumbnail.reset (2, 44100.5, 5000);
    f.thumbnail.addBlock (0, audio, 0, 4096);
    f.thumbnail.addBlock (4096, audio, 4096, 904);
    ASSERT_TRUE (f.thumbnail.isFullyLoaded());
    EXPECT_EQ (f.entries (0)[9], expectedEntry (ramps, 0, 9 * 512, 392, true)) << "the short last block";

    juce::MemoryOutputStream saved;
    f.thumbnail.saveTo (saved);
    const auto* bytes = static_cast<const char*> (saved.getData());
    // 1 + 5000 / 512 = 10 entries, so the record is 52 header bytes plus 10 entries × 2 channels ×
    // 2 bytes = 92.
    const int entries = 1 + 5000 / 512;

    ASSERT_EQ ((int) saved.getDataSize(), 52 + 2 * entries * 2);
    EXPECT_EQ (juce::String (bytes, 4), "jatm");
    EXPECT_EQ ((int) juce::ByteOrder::littleEndianInt (bytes + 4), 512);
    EXPECT_EQ ((juce::int64) juce::ByteOrder::littleEndianInt64 (bytes + 8), 5000);
    EXPECT_EQ ((juce::int64) juce::ByteOrder::littleEndianInt64 (bytes + 16), 5000);
    EXPECT_EQ ((int) juce::ByteOrder::littleEndianInt (bytes + 24), entries);
    EXPECT_EQ ((int) juce::ByteOrder::littleEndianInt (bytes + 28), 2);
    EXPECT_EQ ((int) juce::ByteOrder::littleEndianInt (bytes + 32), 44100) << "whole hertz";

    for (int i = 36; i < 52; ++i)
        EXPECT_EQ (bytes[i], 0) << "reserved byte " << i;

    // levels: entry by entry, each channel's minimum and maximum
    const auto second = expectedEntry (ramps, 1, 512, 512, true);
    // Levels are ordered by entry, then channel, two bytes each: entry 1, channel 1 starts at 52 +
    // 2 * (1 * 2 + 1) = 58.
    EXPECT_EQ (bytes[52 + 2 * (1 * 2 + 1)], second.minValue);
    EXPECT_EQ (bytes[52 + 2 * (1 * 2 + 1) + 1], second.maxValue);

    SmoothAudioThumbnail loaded (512, f.formats, f.cache);
    juce::MemoryInputStream in (saved.getData(), saved.getDataSize(), false);
    ASSERT_TRUE (loaded.loadFrom (in));
    EXPECT_EQ (loaded.getNumChannels(), 2);
    EXPECT_TRUE (loaded.isFullyLoaded());
    // The length comes back as 5000 / 44100, since only whole hertz were stored.
    EXPECT_DOUBLE_EQ (loaded.getTotalLength(), 5000 / 44100.0);

    juce::MemoryOutputStream again;
    loaded.saveTo (again);
    EXPECT_EQ (again.getMemoryBlock(), saved.getMemoryBlock()) << "saved again, byte for byte the same";
}

TEST (SmoothAudioThumbnail, DamagedRecordsAreRefusedAndLeaveItEmpty)
{
    Fixture f;
    f.thumbnail.reset (1, 44100.0, 5000);
    f.thumbnail.addBlock (0, makeBuffer (1, 5000, ramps), 0, 5000);
    juce::MemoryOutputStream saved;
    f.thumbnail.saveTo (saved);
    const auto good = saved.getMemoryBlock();

    auto damaged = [&] (std::function<void (juce::MemoryBlock&)> change)
    {
        auto block = good;
        change (block);
        return block;
    };

    // The counts are little-endian 32-bit at offsets 24 (entries) and 28 (channels), so bytes 27
    // and 31 are their top bytes: 0x80 makes the entry count negative and 0x7f the channel count
    // huge. Bytes 4 .. 7 hold samples per entry.
    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        { "cut in the levels", damaged ([] (auto& b) { b.setSize (b.getSize() - 3); }) },
        { "cut in the header", damaged ([] (auto& b) { b.setSize (20); }) },
        { "negative entry count", damaged ([] (auto& b) { b[27] = (char) 0x80; }) },
        { "absurd channel count", damaged ([] (auto& b) { b[31] = (char) 0x7f; }) },
        { "no samples per entry", damaged ([] (auto& b) { b[4] = b[5] = b[6] = b[7] = 0; }) },
    };

    for (const auto& [label, block] : cases)
    {
        // A fresh thumbnail for each case, so each refusal is seen to leave no channels and no
        // length.
        SmoothAudioThumbnail thumbnail (512, f.formats, f.cache);
        juce::MemoryInputStream in (block, false);
        EXPECT_FALSE (thumbnail.loadFrom (in)) << label;
        EXPECT_EQ (thumbnail.getNumChannels(), 0) << label;
        EXPECT_DOUBLE_EQ (thumbnail.getTotalLength(), 0.0) << label;
    }

    SmoothAudioThumbnail thumbnail (512, f.formats, f.cache);
    // A WAV header in place of a record is refused as well.
    juce::MemoryInputStream notARecord ("RIFF....WAVE", 12, false);
    EXPECT_FALSE (thumbnail.loadFrom (notARecord));
}

TEST (SmoothAudioThumbnail, DamagedCacheRecordIsPassedOverAndTheFileRead)
{
    Fixture f;
    TestFile file ("recached.wav", 1, 50000, 44100.0, ramps);

    // A cache that holds, under this file's hash, a record cut off after its magic.
    juce::MemoryOutputStream stored;
    // Built as the cache reads a stream: a magic word, a count of one record, the file's hash, a
    // payload length of 4, and only the 4 bytes of the record's magic.
    stored.writeInt ((int) juce::ByteOrder::littleEndianInt ("ThmC"));
    stored.writeInt (1);
    stored.writeInt64 (juce::FileInputSource (file.file).hashCode());
    stored.writeInt64 (4);
    stored.write ("jatm", 4);
    juce::MemoryInputStream in (stored.getData(), stored.getDataSize(), false);
    ASSERT_TRUE (f.cache.readFromStream (in));

    ASSERT_TRUE (f.load (file)) << "read from the file instead of showing an empty file as complete";
    EXPECT_EQ (f.thumbnail.getNumChannels(), 1);
    EXPECT_EQ (f.thumbnail.getNumSamplesFinished(), 50000);
    EXPECT_EQ (f.entries (0)[7], expectedEntry (ramps, 0, 7 * 512, 512));
}

TEST (SmoothAudioThumbnail, WindowReadsTheFileWhenZoomedInAndTheEntriesWhenZoomedOut)
{
    Fixture f;
    const double rate = 44100.0;
    const int spike = 100003;
    TestFile file ("spike.wav", 1, 200000, rate, [=] (int, int i) { return i == spike ? 0.8f : 0.0f; });
    ASSERT_TRUE (f.load (file));

    const juce::ScopedLock sl (f.thumbnail.getLock());
    const auto& window = f.thumbnail.getWindow();

    auto pixelsWithContent = [&]
    {
        std::vector<int> pixels;

        for (int x = 0; x < window.getNumPixels(); ++x)
            if (window.getEntry (0, x).hasContent())
                pixels.push_back (x);

        return pixels;
    };

    // 10 samples per pixel: read from the file, the spike lands in exactly one column, at its own level.
    const double start = 99000 / rate;
    ASSERT_TRUE (f.thumbnail.refillWindow (200, start, start + 2000 / rate));
    const auto zoomedIn = pixelsWithContent();
    ASSERT_EQ (zoomedIn.size(), 1u);
    EXPECT_NEAR (zoomedIn[0], (spike - 99000) / 10, 1);
    EXPECT_NEAR (window.getEntry (0, zoomedIn[0]).maxValue, 102, 1);

    // The whole file in 200 columns (1000 samples each): from the entries.
    ASSERT_TRUE (f.thumbnail.refillWindow (200, 0.0, 200000 / rate));
    const auto zoomedOut = pixelsWithContent();
    ASSERT_FALSE (zoomedOut.empty());
    EXPECT_LE (zoomedOut.size(), 2u) << "columns share their edge entries";
    EXPECT_NEAR (zoomedOut[0], spike / 1000, 1);

    // Nothing to show: no width, an empty range.
    EXPECT_FALSE (f.thumbnail.refillWindow (0, 0.0, 1.0));
    EXPECT_FALSE (f.thumbnail.refillWindow (100, 1.0, 1.0));
}

TEST (SmoothAudioThumbnail, ClearedOrSourceLessThumbnailIsEmpty)
{
    Fixture f;
    EXPECT_FALSE (f.thumbnail.setSource (nullptr));
    EXPECT_EQ (f.thumbnail.getNumChannels(), 0);
    EXPECT_DOUBLE_EQ (f.thumbnail.getTotalLength(), 0.0);
    EXPECT_EQ (f.thumbnail.getHashCode(), 0);

    // Started at 1 so that the zeroes must come from the query.
    float low = 1.0f, high = 1.0f;
    f.thumbnail.getApproximateMinMax (0.0, 1.0, 0, low, high);
    EXPECT_EQ (low, 0.0f);
    EXPECT_EQ (high, 0.0f);

    TestFile notAudio ("notes.wav", 1, 10, 44100.0, ramps);
    // A .wav file whose contents are text is refused and leaves the thumbnail without channels.
    notAudio.file.replaceWithText ("not a sound");
    EXPECT_FALSE (f.thumbnail.setSource (notAudio.source()));
    EXPECT_EQ (f.thumbnail.getNumChannels(), 0);
}

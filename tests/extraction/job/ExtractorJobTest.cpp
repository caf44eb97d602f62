#include "extraction/job/Extractor.h"
#include "extraction/job/KickDefaults.h"
#include "tests/common/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace
{
// Test files hold sample index / 2^24 on the left channel and its negative on the right: a float
// holds every such value exactly, so a read buffer tells where in the file it came from.
constexpr double rampScale = 16777216.0;

juce::File writeRampFile (const juce::File& file, double sampleRate, int length)
{
    juce::AudioBuffer<float> ramp (2, length);
    for (int i = 0; i < length; ++i)
    {
        ramp.setSample (0, i, static_cast<float> (i / rampScale));
        ramp.setSample (1, i, static_cast<float> (-i / rampScale));
    }

    juce::WavAudioFormat wav;
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        throw std::runtime_error ("cannot write test file");
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, 2, 32, {}, 0));
    if (writer == nullptr)
        throw std::runtime_error ("cannot write test file");
    stream.release();
    writer->writeFromAudioSampleBuffer (ramp, 0, length);
    return file;
}

int fileIndexOf (float rampValue)
{
    return static_cast<int> (std::lround (rampValue * rampScale));
}

struct MessageCounter : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    std::atomic<int> count { 0 };
};

// An extractor whose requests can be held between reading the region and the pipeline, or made to
// fail there as a pipeline fault would.
class HeldExtractor : public Extractor
{
public:
    HeldExtractor()
        : Extractor (DeferredStart {})
    {
        startThread (juce::Thread::Priority::normal);
    }

    ~HeldExtractor() override
    {
        release();
        signalThreadShouldExit();
        notify();
        waitForThreadToExit (-1);
    }

    void hold()
    {
        gate.reset();
        holding = true;
    }

    void release()
    {
        holding = false;
        gate.signal();
    }

    bool waitUntilHeld() { return arrived.wait (30000); }

    /** What the latest request read, and the figures of where: kept as it reached the pipeline. */
    ExtractionDiagnostics lastFigures()
    {
        const std::lock_guard<std::mutex> lock (readLock);
        return figures;
    }
    juce::AudioBuffer<float> lastRead()
    {
        const std::lock_guard<std::mutex> lock (readLock);
        return read;
    }

    /** The figures of the latest published result (none: all unset). */
    ExtractionDiagnostics getDiagnostics()
    {
        const auto result = getLatestResult();
        return result != nullptr ? result->diagnostics : ExtractionDiagnostics {};
    }

    std::atomic<bool> failAfterReading { false };
    std::atomic<int> regionsRead { 0 };

protected:
    void regionRead (const juce::AudioBuffer<float>& material, const ExtractionDiagnostics& where) override
    {
        {
            const std::lock_guard<std::mutex> lock (readLock);
            read.makeCopyOf (material);
            figures = where;
        }
        ++regionsRead;
        if (holding)
        {
            arrived.signal();
            gate.wait (30000);
        }
        if (failAfterReading)
            throw std::runtime_error ("pipeline fault");
    }

private:
    std::mutex readLock;
    juce::AudioBuffer<float> read;
    ExtractionDiagnostics figures;
    std::atomic<bool> holding { false };
    juce::WaitableEvent arrived;
    juce::WaitableEvent gate { true };
};

class ExtractorJob : public testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("velmora-job-" + juce::Uuid().toString());
        ASSERT_TRUE (folder.createDirectory());
        extractor.addChangeListener (&messages);
    }

    void TearDown() override { folder.deleteRecursively(); }

    juce::File ramp (const juce::String& name, double sampleRate, int length)
    {
        return writeRampFile (folder.getChildFile (name), sampleRate, length);
    }

    void request (int startSample, int endSample)
    {
        extractor.requestExtraction (
            KickDefaults::request (startSample, endSample, extractor.getInputSampleRate()));
    }

    // Requests and waits for its one change message.
    void extractAndWait (int startSample, int endSample)
    {
        const int before = messages.count;
        request (startSample, endSample);
        ASSERT_TRUE (pumpUntil ([&] { return messages.count > before; }));
    }

    // The change messages of every request so far, counted once all of them have arrived, without
    // waiting for time to pass: the thread takes a further request only after the previous one has
    // sent its message, so once a further request is held at the pipeline, the messages queued
    // before it are all that will ever come. That request (1000 .. 4000, on the input loaded) then
    // goes on; it counts one more region read and its own message, which arrives before this
    // returns. Coalesces with a request not yet taken: wait for that to be taken first.
    int settledMessageCount()
    {
        extractor.hold();
        request (1000, 4000);
        EXPECT_TRUE (extractor.waitUntilHeld());
        EXPECT_TRUE (deliverQueuedMessages());
        const int settled = messages.count;
        extractor.release();
        EXPECT_TRUE (pumpUntil ([&] { return messages.count > settled; }));
        return settled;
    }

    juce::File folder;
    MessageCounter messages;
    HeldExtractor extractor;
};
} // namespace

TEST_F (ExtractorJob, ReadsTheRegionWithItsContextWithinTheFile)
{
    constexpr int length = 4 * 48000;
    ASSERT_TRUE (extractor.replaceInput (ramp ("ramp48k.wav", 48000.0, length)));

    struct Case
    {
        const char* what;
        int start, end;
        juce::int64 usedEnd, readStart, readCount;
        long long startOffset, endOffset;
    };
    const Case cases[] = {
        { "3 s region is cut to 1.5 s", 48000, 48000 + 3 * 48000, 120000, 45600, 76800, 2400, 74399 },
        { "start closer to the file start than the context", 1000, 5000, 5000, 0, 7400, 1000, 4999 },
        { "start at 10000", 10000, 20000, 20000, 7600, 14800, 2400, 12399 },
        { "end on the last sample", length - 10000, length - 1, length - 1, length - 12400, 12399, 2400,
          12398 },
        { "end 20 ms before the last sample", length - 10000, length - 961, length - 961, length - 12400,
          12399, 2400, 11438 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        extractAndWait (c.start, c.end);

        const auto figures = extractor.getDiagnostics();
        EXPECT_EQ (figures.startSample, c.start);
        EXPECT_EQ (figures.endSample, c.usedEnd);
        EXPECT_EQ (figures.readStart, c.readStart);
        EXPECT_EQ (figures.readCount, c.readCount);
        EXPECT_EQ (figures.startOffset, c.startOffset);
        EXPECT_EQ (figures.endOffset, c.endOffset);
        EXPECT_LT (figures.endOffset, figures.readCount) << "the region must lie inside what was read";

        // What was read is what the figures say: both channels, from readStart on.
        const auto read = extractor.lastRead();
        ASSERT_EQ (read.getNumChannels(), 2);
        ASSERT_EQ (read.getNumSamples(), c.readCount);
        EXPECT_EQ (fileIndexOf (read.getSample (0, 0)), c.readStart);
        EXPECT_EQ (fileIndexOf (read.getSample (0, read.getNumSamples() - 1)), c.readStart + c.readCount - 1);
        EXPECT_EQ (fileIndexOf (-read.getSample (1, static_cast<int> (c.startOffset))), c.start);
    }
}

TEST_F (ExtractorJob, LimitsMarkersToTheFileAndRefusesAnEmptyRegion)
{
    constexpr int length = 20000;
    ASSERT_TRUE (extractor.replaceInput (ramp ("short.wav", 44100.0, length)));

    struct Case
    {
        const char* what;
        int start, end;
        bool tooShort;
        juce::int64 usedStart, usedEnd;
    };
    const Case cases[] = {
        { "start before the file", -500, 3000, false, 0, 3000 },
        { "end beyond the file", 100, length + 5000, false, 100, length - 1 },
        { "both beyond the file", length + 10, length + 5000, true, length - 1, length - 1 },
        { "start on the end", 3000, 3000, true, 3000, 3000 },
        { "start after the end", 5000, 4000, true, 5000, 4000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const int messagesBefore = messages.count;
        const int regionsBefore = extractor.regionsRead;
        extractAndWait (c.start, c.end);

        const auto figures = extractor.getDiagnostics();
        EXPECT_EQ (figures.startSample, c.usedStart);
        EXPECT_EQ (figures.endSample, c.usedEnd);
        const auto outcome = *extractor.getLatestResult();
        if (c.tooShort)
        {
            EXPECT_FALSE (outcome.success);
            EXPECT_EQ (outcome.message, "the selected area is too short");
            EXPECT_EQ (extractor.regionsRead, regionsBefore) << "nothing may reach the pipeline";
        }
        else
        {
            // The pipeline has its own idea of too short (a few ms after snapping); reaching it is
            // what counts here.
            EXPECT_EQ (extractor.regionsRead, regionsBefore + 1)
                << "the limited region must reach the pipeline";
            EXPECT_LT (figures.endOffset, figures.readCount);
            EXPECT_LE (figures.readStart + figures.readCount, length);
        }
        EXPECT_EQ (settledMessageCount(), messagesBefore + 1) << "one change message per request";
    }
}

TEST_F (ExtractorJob, RequestsMadeDuringAnExtractionCoalesceIntoOneMore)
{
    ASSERT_TRUE (extractor.replaceInput (ramp ("ramp.wav", 44100.0, 44100)));

    extractor.hold();
    request (1000, 5000);
    ASSERT_TRUE (extractor.waitUntilHeld());
    request (2000, 6000);
    request (3000, 7000);

    ASSERT_TRUE (deliverQueuedMessages());
    EXPECT_EQ (messages.count, 0) << "the running extraction has not finished";

    extractor.release();
    ASSERT_TRUE (pumpUntil ([&] { return extractor.regionsRead >= 2; }));
    const auto figures = extractor.lastFigures();
    EXPECT_EQ (figures.startSample, 3000) << "the later request replaces the earlier one";
    EXPECT_EQ (figures.endSample, 7000);

    // Change messages sent before the message thread gets to them merge into one callback.
    EXPECT_GE (settledMessageCount(), 1);
    EXPECT_EQ (extractor.regionsRead, 3) << "exactly one more extraction before the counting one";
}

TEST_F (ExtractorJob, ReplacingTheInputStopsTheRunningExtractionWithoutWaitingForIt)
{
    ASSERT_TRUE (extractor.replaceInput (ramp ("first.wav", 44100.0, 20000)));
    const auto second = ramp ("second.wav", 48000.0, 30000);

    extractor.hold();
    request (1000, 5000);
    ASSERT_TRUE (extractor.waitUntilHeld());
    request (2000, 6000); // waiting behind the held one, for the first file too

    // The hold ends only when the replacement has returned, or after 10 s: a replacement that
    // waited for the running request would return only then.
    juce::WaitableEvent replaced;
    std::atomic<bool> releasedByTimeout { false };
    std::thread releaser (
        [&]
        {
            releasedByTimeout = !replaced.wait (10000);
            extractor.release();
        });

    const bool readable = extractor.replaceInput (second);
    replaced.signal();
    EXPECT_EQ (extractor.getInputLength(), 30000) << "the new reader is in place at once";
    EXPECT_EQ (extractor.getInputSampleRate(), 48000.0);
    EXPECT_FALSE (extractor.extractionRequested) << "the request for the first file still waits";
    releaser.join();
    EXPECT_TRUE (readable);
    EXPECT_FALSE (releasedByTimeout) << "the replacement waited for the running request";

    // Both requests for the first file are dropped: no result, no change message. The request
    // counted next reads inside the second file.
    ASSERT_TRUE (pumpUntil ([&] { return !extractor.isExtracting; }));
    EXPECT_EQ (extractor.getLatestResult(), nullptr);
    EXPECT_EQ (settledMessageCount(), 0);
    EXPECT_EQ (extractor.regionsRead, 2) << "only the held request and the counting one were read";
    const auto figures = extractor.lastFigures();
    EXPECT_LE (figures.readStart + figures.readCount, 30000);
    const auto result = extractor.getLatestResult();
    ASSERT_NE (result, nullptr);
    EXPECT_EQ (result->inputGeneration, extractor.getInputGeneration());
}

TEST_F (ExtractorJob, AFailingPipelineReportsAndKeepsThePublishedBuffers)
{
    ASSERT_TRUE (extractor.replaceInput (ramp ("ramp.wav", 44100.0, 44100)));

    // What an earlier successful request left behind.
    juce::AudioBuffer<float> earlier (2, 300);
    for (int i = 0; i < earlier.getNumSamples(); ++i)
    {
        earlier.setSample (0, i, 0.001f * static_cast<float> (i));
        earlier.setSample (1, i, -0.5f);
    }
    {
        ExtractionResult success;
        success.success = true;
        success.region.makeCopyOf (earlier);
        success.kick.makeCopyOf (earlier);
        success.hostRateKick.makeCopyOf (earlier);
        extractor.publishResult (std::move (success));
    }
    ASSERT_TRUE (deliverQueuedMessages());
    const int messagesBefore = messages.count;
    // Whoever took the earlier result over holds it as it was published.
    const auto taken = extractor.getLatestResult();

    extractor.failAfterReading = true;
    extractAndWait (1000, 5000);

    const auto outcome = extractor.getLatestResult();
    ASSERT_NE (outcome, taken);
    EXPECT_FALSE (outcome->success);
    EXPECT_EQ (outcome->message, "extraction failed");
    EXPECT_EQ (outcome->kick.getNumSamples(), 0) << "a failure carries no kick to replace the held one";
    EXPECT_EQ (outcome->diagnostics.startSample, 1000) << "the figures of the read stay";

    const auto sameAsEarlier = [&] (const juce::AudioBuffer<float>& buffer)
    {
        if (buffer.getNumChannels() != 2 || buffer.getNumSamples() != earlier.getNumSamples())
            return false;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (buffer.getSample (ch, i) != earlier.getSample (ch, i))
                    return false;
        return true;
    };
    EXPECT_TRUE (sameAsEarlier (taken->region));
    EXPECT_TRUE (sameAsEarlier (taken->kick));
    EXPECT_TRUE (sameAsEarlier (taken->hostRateKick));

    extractor.failAfterReading = false;
    EXPECT_EQ (settledMessageCount(), messagesBefore + 1);
}

TEST_F (ExtractorJob, WithoutAReadableInputRequestsAreIgnored)
{
    request (0, 1000);
    EXPECT_FALSE (extractor.extractionRequested) << "a request without an input was queued";
    EXPECT_EQ (extractor.getLatestResult(), nullptr);

    // A file that is no audio takes the place of a readable one: later requests are ignored too.
    const auto readable = ramp ("ramp.wav", 44100.0, 20000);
    ASSERT_TRUE (extractor.replaceInput (readable));
    const auto text = folder.getChildFile ("notes.wav");
    ASSERT_TRUE (text.replaceWithText ("not audio at all"));
    EXPECT_FALSE (extractor.replaceInput (text));
    EXPECT_FALSE (extractor.hasInput());
    EXPECT_EQ (extractor.getInputLength(), 0);

    request (0, 1000);
    EXPECT_FALSE (extractor.extractionRequested) << "a request without an input was queued";

    // Whatever those requests might have started has reported before a request on a readable input.
    ASSERT_TRUE (extractor.replaceInput (readable));
    EXPECT_EQ (settledMessageCount(), 0);
    EXPECT_EQ (extractor.regionsRead, 1) << "only the counting request reached the pipeline";
}

namespace
{
// A reader that claims a file of `length` frames and reports success on every read, but fills only
// what lies before `filledUpTo` (full scale there), or fails outright: as the framework's readers
// do for a sample layout they cannot decode, or for a file that has shrunk since it was opened.
struct PartialReader : juce::AudioFormatReader
{
    PartialReader (double rate, int length, juce::int64 filled, bool fails)
        : juce::AudioFormatReader (nullptr, "partial")
        , filledUpTo (filled)
        , failing (fails)
    {
        sampleRate = rate;
        lengthInSamples = length;
        numChannels = 2;
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }

    bool readSamples (int* const* dest, int numDestChannels, int startOffset, juce::int64 startSample,
                      int numSamples) override
    {
        if (failing)
            return false;
        for (int c = 0; c < numDestChannels; ++c)
            if (dest[c] != nullptr)
                for (int i = 0; i < numSamples && startSample + i < filledUpTo; ++i)
                    reinterpret_cast<float*> (dest[c])[startOffset + i] = (i % 2 == 0 ? 1.0f : -1.0f);
        return true;
    }

    juce::int64 filledUpTo;
    bool failing;
};
} // namespace

TEST_F (ExtractorJob, AReadThatFillsNothingLeavesSilenceNotThePreviousRegion)
{
    // The first file fills the job's region buffer with its ramp.
    ASSERT_TRUE (extractor.replaceInput (ramp ("ramp.wav", 44100.0, 44100)));
    extractAndWait (10000, 20000);
    ASSERT_GT (extractor.lastRead().getMagnitude (0, extractor.lastRead().getNumSamples()), 0.0f);

    struct Case
    {
        const char* what;
        juce::int64 filledUpTo;
        bool fails;
        const char* message;
    };
    const Case cases[] = {
        { "nothing filled", 0, false, "not enough information to generate kick drum" },
        { "filled up to the region's middle", 15000, false, nullptr },
        { "a failing read", 44100, true, "the file cannot be read" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The same markers on a file of the same shape: the buffer is reused as it is.
        ASSERT_TRUE (
            extractor.replaceInput (std::make_unique<PartialReader> (44100.0, 44100, c.filledUpTo, c.fails)));
        extractAndWait (10000, 20000);

        const auto figures = extractor.getDiagnostics();
        const auto read = extractor.lastRead();
        const int unfilled
            = (int) juce::jlimit<juce::int64> (0, figures.readCount, c.filledUpTo - figures.readStart);
        if (!c.fails)
        {
            ASSERT_EQ (read.getNumSamples(), figures.readCount);
            EXPECT_EQ (read.getMagnitude (0, unfilled, read.getNumSamples() - unfilled), 0.0f)
                << "samples the reader never gave";
        }
        if (c.message != nullptr)
        {
            EXPECT_FALSE (extractor.getLatestResult()->success);
            EXPECT_EQ (extractor.getLatestResult()->message, c.message);
        }
    }
}

TEST_F (ExtractorJob, KeepsItsPromisesUnderRequestsAndReplacementsFromSeveralThreads)
{
    const juce::File files[] = { ramp ("long.wav", 48000.0, 3 * 48000), ramp ("short.wav", 22050.0, 5000) };
    ASSERT_TRUE (extractor.replaceInput (files[0]));

    // A second thread keeps asking for extractions over random markers while this one swaps the
    // input back and forth and delivers change messages, for a bounded time.
    std::atomic<bool> stop { false };
    std::thread requester (
        [&]
        {
            juce::Random random (7);
            while (!stop)
            {
                const int start = random.nextInt (200000) - 10000;
                request (start, start + random.nextInt (120000));
                juce::Thread::sleep (random.nextInt (5));
            }
        });

    const auto until = juce::Time::getMillisecondCounter() + 2000;
    for (int swap = 0; juce::Time::getMillisecondCounter() < until; ++swap)
    {
        EXPECT_TRUE (extractor.replaceInput (files[swap % 2]));
        pumpFor (20);
    }
    stop = true;
    requester.join();

    // The storm over, one more request still gets its answer, and it read only inside the file
    // now loaded. It is held as it reaches the pipeline, so that what it read is looked at before
    // anything else can run, and the messages of the storm have all been queued by then: a message
    // still on its way from the storm is not taken for its answer.
    ASSERT_TRUE (pumpUntil ([&] { return !extractor.extractionRequested && !extractor.isExtracting; }));
    const int regionsBefore = extractor.regionsRead;
    extractor.hold();
    request (1000, 4000);
    ASSERT_TRUE (extractor.waitUntilHeld());
    EXPECT_EQ (extractor.regionsRead, regionsBefore + 1);
    const auto figures = extractor.lastFigures();
    EXPECT_EQ (figures.startSample, 1000);
    EXPECT_LE (figures.readStart + figures.readCount, extractor.getInputLength());

    ASSERT_TRUE (deliverQueuedMessages());
    const int before = messages.count;
    extractor.release();
    EXPECT_TRUE (pumpUntil ([&] { return messages.count > before; })) << "the last request got no answer";
    EXPECT_GT (messages.count, 1);
}

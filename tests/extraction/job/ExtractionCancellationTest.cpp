// Stopping a running extraction: every long stage gives up at once on a thread asked to exit, runs
// to the end everywhere else, and the checks come often enough that an extractor being destroyed
// waits for a small part of an extraction, even for the longest region at the highest rate; it
// waits for as long as its thread takes to answer, and never kills it.
#include "extraction/job/ExtractionCancellation.h"
#include "extraction/SyntheticKick.h"
#include "extraction/dsp/RealFft.h"
#include "extraction/dsp/SlidingMedian.h"
#include "extraction/dsp/SpectrumAnalysis.h"
#include "extraction/job/ExtractionPipeline.h"
#include "extraction/job/ExtractionWorkspace.h"
#include "extraction/job/Extractor.h"
#include "extraction/job/KickDefaults.h"
#include "extraction/stages/MixAndResidual.h"
#include "extraction/stages/OutputShaping.h"
#include "extraction/stages/PitchTracking.h"
#include "tests/common/ExtractionHold.h"
#include "tests/common/MessageLoop.h"
#include "tests/common/ThreadKillWatch.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <iostream>

namespace
{
constexpr double highestRate = 768000.0;

// The worst case the job can hand the pipeline: 1.5 s at 768 kHz, stereo, with a kick, hi-hats, a
// snare and noise, every switch on (the pipeline benchmark's worst case).
struct WorstCase
{
    explicit WorstCase (double rate)
        : sampleRate (rate)
    {
        auto busy = SyntheticKick::busyRegion (rate, 1.5);
        input = std::move (busy.input);
        startOffset = busy.startOffset;
        endOffset = busy.endOffset;
        request = KickDefaults::request (0, endOffset - startOffset, rate);
    }

    ExtractionResult extractWith (ExtractionWorkspace& workspace) const
    {
        // As the job does: the envelopes of its own copy of the request move into the pipeline.
        auto copy = request;
        if (beforeExtract)
            beforeExtract();
        return ExtractionPipeline::run ({ input, startOffset, endOffset }, std::move (copy.settings),
                                        sampleRate, 44100.0, workspace);
    }

    double sampleRate;
    std::function<void()> beforeExtract;
    juce::AudioBuffer<float> input;
    int startOffset = 0, endOffset = 0;
    ExtractionParameters request;
};

juce::AudioBuffer<float> noiseBuffer (int channels, int length)
{
    juce::AudioBuffer<float> buffer (channels, length);
    juce::Random random (3);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
    return buffer;
}

// Runs `work` on a juce::Thread; with `askedToExit` the thread has been asked to exit first, as
// stopThread does.
struct StageThread : juce::Thread
{
    StageThread (std::function<void()> stage, bool exitFirst)
        : juce::Thread ("Stage")
        , work (std::move (stage))
        , askedToExit (exitFirst)
    {
    }

    ~StageThread() override { stopThread (-1); }

    void run() override
    {
        if (askedToExit)
            signalThreadShouldExit();
        try
        {
            work();
            finished = true;
        }
        catch (const ExtractionCancelled&)
        {
            cancelled = true;
        }
    }

    std::function<void()> work;
    bool askedToExit;
    std::atomic<bool> finished { false }, cancelled { false };
};

bool runOnThread (const std::function<void()>& stage, bool askedToExit, bool& cancelled)
{
    StageThread thread (stage, askedToExit);
    thread.startThread();
    const bool ended = thread.waitForThreadToExit (120000);
    cancelled = thread.cancelled;
    return ended && (thread.finished || thread.cancelled);
}
} // namespace

TEST (ExtractionCancellation, EveryLongStageGivesUpOnAThreadAskedToExitAndRunsOnElsewhere)
{
    const int length = (int) (0.5 * highestRate);
    const auto stereo = noiseBuffer (2, length);
    const std::vector<double> curve ((size_t) length, 400.0);
    const auto envelope = KickDefaults::request (0, length, highestRate).settings.noiseEnvelope;
    std::vector<float> values (200000);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = (float) ((i * 7919) % 1000);
    // The whole pipeline at a lower rate: its stages are each tried at the highest rate above.
    const WorstCase worst (96000.0);

    struct Case
    {
        const char* stage;
        std::function<void()> run;
    };
    const Case cases[] = {
        { "curve-following low-pass, all passes",
          [&]
          {
              juce::AudioBuffer<float> in (stereo), out;
              auto cutoff = curve;
              SignalFunctions::applyLowPassEnvelopeFilteringMultiPass (in, out, cutoff, highestRate);
          } },
        { "band-pass along the pitch curve", [&] { bandpassAlongCurve (stereo, curve, highestRate); } },
        { "framed spectrum",
          [&]
          {
              const RealFft fft (2048);
              analyseFramedSpectrum (stereo.getReadPointer (0), length, fft, true);
          } },
        { "residual separation, noise and tonal",
          [&] { separateResidual (stereo, envelope, envelope, highestRate, true, true); } },
        { "sliding median",
          [&]
          {
              std::vector<float> out;
              slidingMedianFilter (values, out, 801);
          } },
        { "conversion to the host rate", [&] { convertToHostRate (stereo, highestRate, 44100.0); } },
        { "the whole pipeline",
          [&]
          {
              ExtractionWorkspace workspace;
              worst.extractWith (workspace);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stage);
        bool cancelled = false;
        ASSERT_TRUE (runOnThread (c.run, true, cancelled));
        EXPECT_TRUE (cancelled) << "the stage ran to its end on a thread asked to exit";

        // Not asked to exit, on a juce::Thread or on any other thread: it runs to the end.
        ASSERT_TRUE (runOnThread (c.run, false, cancelled));
        EXPECT_FALSE (cancelled);
        EXPECT_NO_THROW (c.run());
    }
}

namespace
{
/** Processor time in milliseconds, of the calling thread or of the whole process (the request's
    thread and its side tasks): unlike the clock on the wall, neither runs on while a thread waits
    for a core, so a busy machine does not stretch them. */
double cpuMilliseconds (clockid_t clock)
{
    timespec now {};
    clock_gettime (clock, &now);
    return (double) now.tv_sec * 1000.0 + (double) now.tv_nsec / 1.0e6;
}

double threadMilliseconds()
{
    return cpuMilliseconds (CLOCK_THREAD_CPUTIME_ID);
}

// The longest stretch of the thread named "Gaps"'s own processor time between two of its checks.
struct GapRecorder
{
    static inline std::atomic<double> last { 0.0 };
    static inline std::atomic<double> longest { 0.0 };
    static inline std::atomic<int> count { 0 };

    static void hook()
    {
        auto* thread = juce::Thread::getCurrentThread();
        if (thread == nullptr || thread->getThreadName() != "Gaps")
            return;
        const double now = threadMilliseconds();
        const double previous = last.exchange (now);
        if (previous > 0.0 && now - previous > longest)
            longest = now - previous;
        ++count;
    }
};

struct GapThread : juce::Thread
{
    explicit GapThread (WorstCase& input)
        : juce::Thread ("Gaps")
        , worst (input)
    {
    }
    ~GapThread() override { stopThread (-1); }

    void run() override
    {
        double start = 0.0, processStart = 0.0;
        // The clocks start as the pipeline does, with the region already read.
        worst.beforeExtract = [&]
        {
            start = threadMilliseconds();
            processStart = cpuMilliseconds (CLOCK_PROCESS_CPUTIME_ID);
            GapRecorder::last = start;
        };
        result = worst.extractWith (workspace);
        const double end = threadMilliseconds();
        total = cpuMilliseconds (CLOCK_PROCESS_CPUTIME_ID) - processStart;
        // From the last check to the end: publishing, which cannot be cancelled any more.
        tail = end - GapRecorder::last;
        ownTotal = end - start;
    }

    WorstCase& worst;
    ExtractionWorkspace workspace;
    ExtractionResult result;
    double tail = 0.0, ownTotal = 0.0, total = 0.0;
};
} // namespace

TEST (ExtractionCancellation, ChecksComeWithinMillisecondsAtTheHighestRate)
{
    WorstCase worst (highestRate);
    GapRecorder::longest = 0.0;
    GapRecorder::count = 0;
    ExtractionCancellation::checkHookForTests = &GapRecorder::hook;
    GapThread thread (worst);
    thread.startThread();
    ASSERT_TRUE (thread.waitForThreadToExit (300000));
    ExtractionCancellation::checkHookForTests = nullptr;

    ASSERT_TRUE (thread.result.success) << thread.result.message;
    std::cout << "[ figures  ] 1.5 s at 768 kHz: " << juce::roundToInt (thread.total)
              << " ms of processor time (" << juce::roundToInt (thread.ownTotal)
              << " ms on the request's thread), " << GapRecorder::count.load() << " checks, longest gap "
              << juce::String (GapRecorder::longest.load(), 1) << " ms, after the last "
              << juce::String (thread.tail, 1) << " ms" << std::endl;
    EXPECT_GT (GapRecorder::count.load(), 100);

    // A stop request is noticed within a small part of the extraction's work, wherever it comes.
    // Both are processor time: the gap the request's thread's own, the whole that of the request's
    // threads together (its side tasks do part of the work meanwhile), and neither grows while a
    // thread waits for a core, so a loaded machine leaves the share as it is (14 % on a two-core
    // machine with builds running beside it). The longest gap is the first use of
    // the low-pass's lane storage, a hundred megabytes of fresh pages between two loops. A quarter
    // leaves room for a sanitizer's uneven slow-down.
    EXPECT_LT (GapRecorder::longest.load(), thread.total / 4.0);
}

TEST (ExtractorThread, DestroyingDuringAnExtractionWaitsForItsThreadToAnswer)
{
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("velmora-cancel-" + juce::Uuid().toString() + ".wav");
    const WorstCase worst (96000.0);
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (file), 96000.0, 2, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (worst.input, 0, worst.input.getNumSamples());
    }

    struct Case
    {
        const char* where;
        int holdAtCheck;
        int lateAnswerMs;
    };
    // The first check of the request, one in the first stage's loop, one further on; and a thread
    // that answers the stop only after the 2 s a stop with a time-out would have waited before
    // killing it, as a loaded machine can make it.
    const Case cases[] = { { "right after the region is read", 1, 0 },
                           { "in the onset's spectrum", 30, 0 },
                           { "in the filters", 80, 0 },
                           { "in the filters, answering after 2.5 s", 80, 2500 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.where);
        ExtractionHold hold (c.holdAtCheck, c.lateAnswerMs);
        ThreadKillWatch kills;
        int messages = 0;
        {
            struct Counter : juce::ChangeListener
            {
                explicit Counter (int& n)
                    : count (n)
                {
                }
                void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
                int& count;
            } counter (messages);

            auto extractor = std::make_unique<Extractor>();
            extractor->addChangeListener (&counter);
            ASSERT_TRUE (extractor->replaceInput (file));
            extractor->requestExtraction (
                KickDefaults::request (worst.startOffset, worst.endOffset, 96000.0));
            // Held, the extraction would never end by itself.
            ASSERT_TRUE (hold.waitUntilHeld()) << "only " << hold.checks() << " checks";

            extractor.reset();

            EXPECT_TRUE (hold.sawExitRequest()) << "the thread must end at its check";
            EXPECT_TRUE (hold.answered()) << "the thread was killed before it answered";
            EXPECT_EQ (kills.kills(), 0);
            EXPECT_TRUE (deliverQueuedMessages());
        }
        EXPECT_EQ (messages, 0) << "a dropped request sends no change message";
    }
    file.deleteFile();
}

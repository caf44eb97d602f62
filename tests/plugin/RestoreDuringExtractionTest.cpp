// A host restores states, on its own thread or the message thread, while an extraction of other
// settings runs: the restore waits for no extraction, makes one request, and the processor takes
// over no kick but the restored state's.
#include "PluginTestSupport.h"

#include "tests/common/ExtractionHold.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace PluginTest;

namespace
{
juce::MemoryBlock stateWithMarkers (BrondalAudioProcessor& p, int start, int end)
{
    const int keptStart = p.startSample, keptEnd = p.endSample;
    p.setMarkers (start, end);
    juce::MemoryBlock state;
    p.getStateInformation (state);
    p.setMarkers (keptStart, keptEnd);
    return state;
}

/** Notes the markers of every result the processor takes over, as the window would show it. */
struct TakeoverLog : juce::ChangeListener
{
    explicit TakeoverLog (BrondalAudioProcessor& processor)
        : p (processor)
    {
        p.extractionFinishedBroadcaster.addChangeListener (this);
    }
    ~TakeoverLog() override { p.extractionFinishedBroadcaster.removeChangeListener (this); }

    void changeListenerCallback (juce::ChangeBroadcaster*) override
    {
        if (const auto taken = p.getTakenResult())
            starts.push_back (taken->diagnostics.startSample);
    }

    BrondalAudioProcessor& p;
    std::vector<juce::int64> starts;
};

/** Waits until nothing is asked of the extractor any more and every message has been handled. */
bool settled (BrondalAudioProcessor& p)
{
    return pumpUntil ([&] { return !p.extractor.extractionRequested && !p.extractor.isExtracting; }, 30000)
        && deliverQueuedMessages();
}
} // namespace

TEST (RestoreDuringExtraction, MakesOneRequestAndTakesOverNoKickOfThePreviousSettings)
{
    TempFolder folder;
    const auto file = writeKickFile (folder.file ("kick.wav"), 48000.0, 1.0);
    const int restoredStart = 100, previousStart = 2000;

    struct Case
    {
        const char* what;
        bool namesTheFile;
        bool onAHostThread;
    };
    const Case cases[] = { { "a state naming the file, message thread", true, false },
                           { "a state naming the file, host thread", true, true },
                           { "a state naming no file", false, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        BrondalAudioProcessor p;
        p.prepareToPlay (48000.0, 512);
        ASSERT_TRUE (p.load (file));
        ASSERT_TRUE (settled (p));
        auto state = stateWithMarkers (p, restoredStart, 30000);
        if (!c.namesTheFile)
        {
            auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
            xml->getChildByName ("INPUTFILEPATH")->setAttribute ("value", "");
            state.reset();
            juce::AudioProcessor::copyXmlToBinary (*xml, state);
        }
        TakeoverLog log (p);

        // An extraction of other markers is under way, held where no end is in sight.
        ExtractionHold hold (3);
        p.setMarkers (previousStart, 30000);
        p.extractAsync();
        ASSERT_TRUE (hold.waitUntilHeld());
        const auto requestsBefore = p.extractor.getRequestCount();

        // A restore that waited for the held extraction would return only when the hold times out.
        juce::WaitableEvent restored;
        std::atomic<bool> releasedByTimeout { false };
        std::thread releaser (
            [&]
            {
                releasedByTimeout = !restored.wait (10000);
                hold.release();
            });
        const auto restore = [&] { p.setStateInformation (state.getData(), (int) state.getSize()); };
        if (c.onAHostThread)
            std::thread (restore).join();
        else
            restore();
        restored.signal();
        releaser.join();
        EXPECT_FALSE (releasedByTimeout) << "the restore waited for the running extraction";
        EXPECT_EQ (p.extractor.getRequestCount(), requestsBefore + 1) << "one request per restore";

        ASSERT_TRUE (settled (p));
        EXPECT_EQ (p.extractor.getRequestCount(), requestsBefore + 1);
        ASSERT_TRUE (p.kickExtracted) << p.extractionMessage;
        EXPECT_EQ (p.getTakenResult()->diagnostics.startSample, restoredStart);
        for (const auto start : log.starts)
            EXPECT_EQ (start, restoredStart) << "a kick of other markers was taken over";
        EXPECT_FALSE (log.starts.empty());
    }
}

TEST (RestoreDuringExtraction, TheWindowIsNotHeldUpByRestoresOnAHostThread)
{
    // The window paints under the settings lock; a timer takes it as painting does, while a host
    // thread restores states again and again during long extractions. No pass of the message loop
    // may wait for an extraction: with the extraction held, such a wait would last until the hold
    // is let go, which happens here only once the restores are done.
    TempFolder folder;
    const auto file = writeKickFile (folder.file ("kick.wav"), 96000.0, 2.0);
    BrondalAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    ASSERT_TRUE (p.load (file));
    ASSERT_TRUE (settled (p));
    const auto state = stateWithMarkers (p, 0, 150000);

    struct Painter : juce::Timer
    {
        explicit Painter (BrondalAudioProcessor& processor)
            : p (processor)
        {
        }
        void timerCallback() override
        {
            const double before = juce::Time::getMillisecondCounterHiRes();
            {
                const juce::ScopedLock lock (p.settingsLock);
                ++paints;
            }
            longestMs = juce::jmax (longestMs, juce::Time::getMillisecondCounterHiRes() - before);
        }
        BrondalAudioProcessor& p;
        int paints = 0;
        double longestMs = 0.0;
    } painter (p);
    painter.startTimer (5);

    // Each restore meets an extraction held where no end is in sight: the previous restore's own.
    std::mutex holdLock;
    std::optional<ExtractionHold> hold;
    const auto armHold = [&]
    {
        const std::lock_guard<std::mutex> lock (holdLock);
        hold.reset();
        hold.emplace (5);
    };
    armHold();
    p.extractAsync();
    ASSERT_TRUE (hold->waitUntilHeld());

    juce::WaitableEvent done;
    std::atomic<int> restores { 0 };
    std::thread host (
        [&]
        {
            for (int i = 0; i < 4; ++i)
            {
                p.setStateInformation (state.getData(), (int) state.getSize());
                ++restores;
                armHold();
                hold->waitUntilHeld (5000);
            }
            done.signal();
        });
    // Should a restore wait for the held extraction, the hold is let go after 20 s.
    std::thread watchdog (
        [&]
        {
            if (!done.wait (20000))
            {
                const std::lock_guard<std::mutex> lock (holdLock);
                hold->release();
            }
        });
    EXPECT_TRUE (pumpUntil ([&] { return restores == 4; }, 60000));
    host.join();
    watchdog.join();
    painter.stopTimer();
    {
        const std::lock_guard<std::mutex> lock (holdLock);
        hold.reset();
    }

    EXPECT_EQ (restores, 4);
    EXPECT_GT (painter.paints, 0);
    // Generous: a loaded machine may keep the timer from its lock for a while, but never for the
    // 5 s a held extraction lasts.
    EXPECT_LT (painter.longestMs, 1000.0) << "the window waited on a restore";
    ASSERT_TRUE (settled (p));
}

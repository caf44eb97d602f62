#include "extraction/job/SideTask.h"

#include "extraction/job/ExtractionCancellation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace
{
/** Starts a side task from a juce::Thread and joins it there; with `exitFirst` the thread has been
    asked to exit before, as the Extractor's destructor does to a running request. */
struct RequestThread : juce::Thread
{
    explicit RequestThread (bool exitFirst)
        : juce::Thread ("Request")
        , askedToExit (exitFirst)
    {
    }
    ~RequestThread() override { stopThread (10000); }

    void run() override
    {
        if (askedToExit)
            signalThreadShouldExit();
        try
        {
            SideTask side (
                [this]
                {
                    // Ten seconds of checks unless a stop ends it: the test would notice the wait.
                    const auto end = juce::Time::getMillisecondCounter() + 10000;
                    while (juce::Time::getMillisecondCounter() < end)
                    {
                        ExtractionCancellation::throwIfCancelled();
                        ++sideChecks;
                        if (!askedToExit && sideChecks == 1000)
                            return;
                    }
                    ranOut = true;
                });
            side.join();
            joined = true;
        }
        catch (const ExtractionCancelled&)
        {
            cancelled = true;
        }
    }

    bool askedToExit;
    std::atomic<int> sideChecks { 0 };
    std::atomic<bool> ranOut { false }, joined { false }, cancelled { false };
};
} // namespace

TEST (SideTask, StopsWithTheThreadThatStartedItAndRunsOnOtherwise)
{
    for (const bool askedToExit : { true, false })
    {
        RequestThread thread (askedToExit);
        const auto start = juce::Time::getMillisecondCounter();
        thread.startThread();
        ASSERT_TRUE (thread.waitForThreadToExit (20000));
        EXPECT_FALSE (thread.ranOut) << askedToExit;
        EXPECT_EQ (thread.cancelled.load(), askedToExit);
        EXPECT_EQ (thread.joined.load(), !askedToExit);
        EXPECT_LT (juce::Time::getMillisecondCounter() - start, 5000u) << askedToExit;
        if (!askedToExit)
        {
            EXPECT_EQ (thread.sideChecks.load(), 1000);
        }
    }
}

TEST (SideTask, JoinHandsOnWhatTheWorkThrewAndItsResults)
{
    SideTask failing ([] { throw std::out_of_range ("index"); });
    EXPECT_THROW (failing.join(), std::out_of_range);

    int result = 0;
    SideTask working ([&result] { result = 42; });
    working.join();
    EXPECT_EQ (result, 42);
    EXPECT_NO_THROW (working.join()); // a second join finds nothing more to wait for
}

#include "extraction/job/SideTask.h"

#include "extraction/job/ExtractionCancellation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>

namespace
{
/** Starts a side task from a juce::Thread and joins it there; with `exitFirst` the thread has been
    asked to exit before, as the Extractor's destructor does to a running request. With `onKeptThread`
    the task runs on a thread kept for the request's side tasks, as the pipeline's do. */
struct RequestThread : juce::Thread
{
    RequestThread (bool exitFirst, bool onKeptThread)
        : juce::Thread ("Request")
        , askedToExit (exitFirst)
        , kept (onKeptThread)
    {
    }
    ~RequestThread() override { stopThread (10000); }

    void run() override
    {
        if (askedToExit)
            signalThreadShouldExit();
        std::optional<SideThread::Use> use;
        if (kept)
            use.emplace (sideThread);
        try
        {
            SideTask side (
                [this]
                {
                    begun = true;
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
            // Joined before it began, the work would be done here.
            while (!begun)
                std::this_thread::yield();
            side.join();
            joined = true;
        }
        catch (const ExtractionCancelled&)
        {
            cancelled = true;
        }
    }

    bool askedToExit, kept;
    SideThread sideThread;
    std::atomic<int> sideChecks { 0 };
    std::atomic<bool> begun { false }, ranOut { false }, joined { false }, cancelled { false };
};

/** Joins `task` once its work has begun on another thread (joined before, it is done here). */
void joinOnceBegun (SideTask& task, const std::atomic<bool>& begun)
{
    while (!begun)
        std::this_thread::yield();
    task.join();
}

/** The thread a side task's work runs on, the task joined once the work has begun. */
std::thread::id threadOfATask()
{
    std::thread::id where;
    std::atomic<bool> begun { false };
    SideTask task (
        [&]
        {
            where = std::this_thread::get_id();
            begun = true;
        });
    joinOnceBegun (task, begun);
    return where;
}
} // namespace

TEST (SideTask, StopsWithTheThreadThatStartedItAndRunsOnOtherwise)
{
    for (const bool onKeptThread : { false, true })
        for (const bool askedToExit : { true, false })
        {
            SCOPED_TRACE (::testing::Message()
                          << "asked to exit " << askedToExit << ", kept " << onKeptThread);
            RequestThread thread (askedToExit, onKeptThread);
            const auto start = juce::Time::getMillisecondCounter();
            thread.startThread();
            ASSERT_TRUE (thread.waitForThreadToExit (20000));
            EXPECT_FALSE (thread.ranOut);
            EXPECT_EQ (thread.cancelled.load(), askedToExit);
            EXPECT_EQ (thread.joined.load(), !askedToExit);
            EXPECT_LT (juce::Time::getMillisecondCounter() - start, 5000u);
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

TEST (SideTask, TasksTakeTheKeptThreadInTurnAndAFreshOneWhileItIsHeld)
{
    SideThread kept;
    const SideThread::Use use (kept);
    const auto caller = std::this_thread::get_id();
    // Ten milliseconds of audio: too short for a fresh thread, long enough for the kept one while
    // it is free.
    EXPECT_TRUE (SideTask::worthStarting (480, 48000.0));

    const auto first = threadOfATask();
    {
        // A failure on the kept thread is handed on and leaves the thread serving the next task.
        std::atomic<bool> begun { false };
        SideTask failing (
            [&begun]
            {
                begun = true;
                throw std::out_of_range ("index");
            });
        while (!begun)
            std::this_thread::yield();
        EXPECT_THROW (failing.join(), std::out_of_range);
    }
    const auto second = threadOfATask();
    EXPECT_NE (first, caller);
    EXPECT_EQ (second, first);

    // While a task holds it, short work stays here and a second task gets a thread of its own.
    std::thread::id holder;
    std::atomic<bool> holding { false };
    SideTask held (
        [&]
        {
            holder = std::this_thread::get_id();
            holding = true;
        });
    EXPECT_FALSE (SideTask::worthStarting (480, 48000.0));
    const auto beside = threadOfATask();
    joinOnceBegun (held, holding);
    EXPECT_EQ (holder, first);
    EXPECT_NE (beside, first);
    EXPECT_NE (beside, caller);
    EXPECT_TRUE (SideTask::worthStarting (480, 48000.0));
}

TEST (SideTask, WithoutAKeptThreadOnlyLongWorkIsWorthAThread)
{
    EXPECT_FALSE (SideTask::worthStarting (480, 48000.0));
    EXPECT_TRUE (SideTask::worthStarting (24000, 48000.0));

    // A kept thread serves only the thread that opened it.
    SideThread kept;
    const SideThread::Use use (kept);
    bool elsewhere = true;
    std::thread ([&elsewhere] { elsewhere = SideTask::worthStarting (480, 48000.0); }).join();
    EXPECT_FALSE (elsewhere);
}

TEST (SideTask, WorkNotBegunWhenJoinedIsDoneByTheCallerAndNotTwice)
{
    // Each task is handed to a kept thread that has gone to sleep, so it is mostly joined (or let
    // go) before that thread wakes: the work is then done by the caller, or on leaving not at all.
    // Whoever begins it, it runs once (or, let go, at most once), and the kept thread, its task
    // taken back, serves the next one. A machine busy elsewhere can let the woken thread begin
    // first, so only some of the tasks are certain to be taken here.
    SideThread kept;
    const SideThread::Use use (kept);
    const auto caller = std::this_thread::get_id();
    const auto letTheThreadSleep = [] { std::this_thread::sleep_for (std::chrono::milliseconds (2)); };

    int runs = 0, here = 0;
    for (int i = 0; i < 20; ++i)
    {
        letTheThreadSleep();
        SideTask task (
            [&]
            {
                ++runs;
                here += std::this_thread::get_id() == caller ? 1 : 0;
            });
        task.join();
        EXPECT_NO_THROW (task.join()); // a second join finds nothing more to wait for
    }
    EXPECT_EQ (runs, 20);
    EXPECT_GT (here, 0);

    letTheThreadSleep();
    {
        SideTask failing ([] { throw std::out_of_range ("index"); });
        EXPECT_THROW (failing.join(), std::out_of_range);
    }

    std::atomic<int> begunElsewhere { 0 };
    for (int i = 0; i < 20; ++i)
    {
        letTheThreadSleep();
        const SideTask leftAlone ([&] { ++begunElsewhere; });
    }
    EXPECT_LT (begunElsewhere.load(), 20);

    EXPECT_NE (threadOfATask(), caller);
}

#pragma once

#include "extraction/job/ExtractionCancellation.h"

#include <juce_core/juce_core.h>

#include <atomic>

/** Holds the extraction thread at one of its cancellation checks, through the pipeline's test hook:
    an extraction held there lasts as long as the test likes, yet it stops when its thread is asked
    to exit or its request to stop (its input replaced), as long as the pipeline keeps checking: at once, or
   after a late answer that a test chooses, as a loaded machine may make it. Only the thread named "Extractor"
   is held; the hook does nothing on any other. One hold at a time per test binary. */
class ExtractionHold
{
public:
    /** Holds at the `checkNumber`-th check the extraction thread makes from now on (1: the first).
        Asked to exit (or to stop) while held, the thread goes on for `lateAnswerMs` more before it
        answers. */
    explicit ExtractionHold (int checkNumber, int lateAnswerMs = 0)
    {
        auto& s = state();
        s.checks = 0;
        s.holdAt = checkNumber;
        s.lateAnswerMs = lateAnswerMs;
        s.released = false;
        s.sawExitRequest = false;
        s.answered = false;
        s.held = false;
        s.arrived.reset();
        ExtractionCancellation::checkHookForTests = &hook;
    }

    ~ExtractionHold()
    {
        release();
        ExtractionCancellation::checkHookForTests = nullptr;
    }

    /** Waits until the extraction thread is held. */
    bool waitUntilHeld (int timeoutMs = 30000) { return state().arrived.wait (timeoutMs); }

    /** Lets the held thread go on; later checks pass freely. */
    void release() { state().released = true; }

    /** Whether the held thread was let go because its thread was asked to exit or its request to
        stop. */
    bool sawExitRequest() const { return state().sawExitRequest; }

    /** Whether the held thread, asked to exit, went on to answer after its late answer's time
        (false when it was killed meanwhile). */
    bool answered() const { return state().answered; }

    /** Checks the extraction thread has made since the hold was set up. */
    int checks() const { return state().checks; }

private:
    struct State
    {
        std::atomic<int> checks { 0 };
        std::atomic<int> holdAt { 1 };
        std::atomic<int> lateAnswerMs { 0 };
        std::atomic<bool> released { false };
        std::atomic<bool> sawExitRequest { false };
        std::atomic<bool> answered { false };
        std::atomic<bool> held { false };
        juce::WaitableEvent arrived { true };
    };

    static State& state()
    {
        static State s;
        return s;
    }

    static void hook()
    {
        auto* thread = juce::Thread::getCurrentThread();
        if (thread == nullptr || thread->getThreadName() != "Extractor")
            return;

        auto& s = state();
        if (++s.checks != s.holdAt || s.released)
            return;

        s.held = true;
        s.arrived.signal();
        while (!s.released)
        {
            if (ExtractionCancellation::stopRequested())
            {
                s.sawExitRequest = true;
                if (s.lateAnswerMs > 0)
                    juce::Thread::sleep (s.lateAnswerMs);
                s.answered = true;
                return; // the check that called the hook throws now
            }
            juce::Thread::sleep (1);
        }
    }
};

#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <utility>

/** Thrown by the pipeline when the thread it runs on has been asked to exit (the Extractor, and with
    it the plug-in, is being destroyed) or its request to stop (its input was replaced).
    Extractor::run() catches it and drops the request: nothing is published and no change message
    follows. It is not a std::exception on purpose, so that no
    handler meant for pipeline faults ("extraction failed") takes it for one. */
struct ExtractionCancelled
{
};

namespace ExtractionCancellation
{
/** Samples (or values) a long loop handles between two checks. A check costs a thread-local
    look-up, far below the cost of this many samples of any stage; at 768 kHz the slowest stage
    gets through this many in well under a millisecond. */
constexpr int samplesPerCheck = 1 << 14;

/** Test hook: when set, every check calls it first, on whatever thread makes the check. Tests use
    it to slow the pipeline down or to see where it stands; it stays null in the plug-in and the
    tool. */
using CheckHook = void (*)();
inline std::atomic<CheckHook> checkHookForTests { nullptr };

/** The thread whose exit request the calling thread answers to instead of its own: set on a
    helper thread that does part of a request's work (SideTask), so that it stops with the request. */
inline thread_local const juce::Thread* answersTo = nullptr;

/** The stop flag of the request the calling thread works on, when it has one: the job raises it
    when the input the request reads is replaced, so that the request ends without its thread
    ending. Set for a request's length by StopScope, and carried to its helpers (SideTask). */
inline thread_local const std::atomic<bool>* requestStop = nullptr;

/** Any thread. True when the caller's request has been asked to stop, or when the thread the caller
    answers to (itself, or the request's thread for a helper) is a juce::Thread that has been asked
    to exit. */
inline bool stopRequested()
{
    if (requestStop != nullptr && requestStop->load (std::memory_order_relaxed))
        return true;
    return answersTo != nullptr ? answersTo->threadShouldExit() : juce::Thread::currentThreadShouldExit();
}

/** Makes `stop` the calling thread's request stop flag while it lives (null: none). */
class StopScope
{
public:
    explicit StopScope (const std::atomic<bool>* stop)
        : previous (std::exchange (requestStop, stop))
    {
    }
    ~StopScope() { requestStop = previous; }
    StopScope (const StopScope&) = delete;
    StopScope& operator= (const StopScope&) = delete;

private:
    const std::atomic<bool>* previous;
};

/** Any thread. Throws ExtractionCancelled when the calling thread is a juce::Thread that has been
    asked to exit, or a helper of one; does nothing on any other thread, so stage functions called
    directly (tests, benchmarks) run to the end. Called between the stages of ExtractionPipeline::run and
    inside the long loops, every samplesPerCheck samples or once per frame, block or pass. */
inline void throwIfCancelled()
{
    if (const auto hook = checkHookForTests.load (std::memory_order_acquire))
        hook();

    if (stopRequested())
        throw ExtractionCancelled {};
}

/** Any thread. Calls body (i) for every i in 0 .. count - 1, with one throwIfCancelled() before each
    run of samplesPerCheck values: the per-sample loop itself carries no check, and a check comes
    exactly where an `i % samplesPerCheck == 0` test would put it. */
template <typename Index, typename Body> void forEachSample (Index count, Body&& body)
{
    for (Index start = 0; start < count; start += samplesPerCheck)
    {
        throwIfCancelled();
        const Index end = std::min<Index> (count, start + samplesPerCheck);
        for (Index i = start; i < end; ++i)
            body (i);
    }
}
} // namespace ExtractionCancellation

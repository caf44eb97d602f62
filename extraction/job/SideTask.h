#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

/** One piece of a request's work run on a second thread beside the calling one: the second channel
    of a per-channel stage while the calling thread does the first. Started by the constructor and
    joined by join() or, at the latest, by the destructor, so it never outlives the stage that made
    it, and at most one runs per request.

    Should no thread be had, the work runs in the constructor instead, to the same result.

    It answers to the calling thread's stop request: its cancellation checks look at whether the
    thread that made it has been asked to exit (ExtractionCancellation::answersTo), or its request
    to stop (ExtractionCancellation::requestStop), so a stopped request ends both threads at their
    next checks; no thread is ever killed. What the work throws
    (ExtractionCancelled included) is kept and thrown again by join() on the calling thread.

    The work must touch only memory that the calling thread leaves alone until join() returns; in
    particular a juce::AudioBuffer's write pointers are to be taken before the task starts, since
    taking one writes the buffer's clear flag. Allocates the thread. */
class SideTask
{
public:
    explicit SideTask (std::function<void()> work);

    /** Waits for the work if join() has not; a failure is then dropped, as the calling thread is
        already leaving with its own. */
    ~SideTask();

    /** Waits for the work to end and throws what it threw, if anything. Makes cancellation checks
        while it waits, so it throws ExtractionCancelled at once when the request is stopped.
        Calling thread only. */
    void join();

    /** Work on less audio than this stays on the calling thread: a side thread takes a tenth of a
        millisecond or so to start and join, and far longer to get a core on a busy machine, which
        shorter work (the 150 ms a fresh plug-in marks among it) would not win back. */
    static constexpr double shortestWorkSeconds = 0.5;

    /** Whether work on `samples` samples at `sampleRate` is worth a side thread. */
    static bool worthStarting (long long samples, double sampleRate) noexcept
    {
        return samples >= (long long) (int) (shortestWorkSeconds * sampleRate);
    }

    SideTask (const SideTask&) = delete;
    SideTask& operator= (const SideTask&) = delete;

private:
    void runWork (const juce::Thread* requestThread);

    std::function<void()> work;
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false; // guarded by mutex
    std::exception_ptr failure; // guarded by mutex until the thread is joined
    std::thread thread;
};

#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

class SideTask;

/** A second thread kept from one request to the next, so that short work can use it too: starting a
    fresh thread costs a tenth of a millisecond or more, waking a parked one the calling thread a few
    microseconds (and the work some tens before it starts).
    Started by the first task handed to it, parked on a condition variable between tasks, and woken
    once per task; the destructor lets it finish and joins it, never kills it. Owned by whatever
    owns the pipeline's kept buffers (ExtractionWorkspace).

    A thread makes it the home of its side tasks by opening a Use: while the Use lives, a SideTask
    that thread starts runs here whenever no other task holds the thread, and on a fresh thread
    otherwise. Only one thread opens Uses of it, and its tasks run one at a time. */
class SideThread
{
public:
    SideThread() = default;

    /** Joins the thread, which by then has no task: every task is joined before its SideTask goes. */
    ~SideThread();

    /** Makes `keptThread` the calling thread's home for side tasks while it lives. */
    class Use
    {
    public:
        explicit Use (SideThread& keptThread) noexcept;
        ~Use();
        Use (const Use&) = delete;
        Use& operator= (const Use&) = delete;

    private:
        SideThread* previous;
    };

    /** The calling thread's kept thread when it has one open and no task holds it, else null. */
    static SideThread* available() noexcept;

    SideThread (const SideThread&) = delete;
    SideThread& operator= (const SideThread&) = delete;

private:
    friend class SideTask;

    /** Hands `task` to the thread, starting it first when it is not running yet. False, with nothing
        handed over, when no thread could be had. Calling thread only. */
    bool hand (SideTask& task);

    void run();

    std::mutex mutex;
    std::condition_variable wake, ended;
    SideTask* next = nullptr; // guarded by mutex
    bool closing = false; // guarded by mutex
    /** Whether a SideTask holds the thread, from its start to its join: only the thread that opened
        the Use starts and joins tasks, so only it reads and writes this. */
    bool held = false;
    std::thread thread;

    static thread_local SideThread* current;
};

/** One piece of a request's work run on a second thread beside the calling one: the second channel
    of a per-channel stage while the calling thread does the first. Started by the constructor, on
    the calling thread's kept thread (SideThread) when it has one free, else on a fresh thread; and
    joined by join() or, at the latest, by the destructor, so it never outlives the stage that made
    it.

    Should no thread be had, the work runs in the constructor instead, to the same result; and work
    no thread has begun by the time join() is called is done by the calling thread there, so that a
    side thread slow to get a core never keeps the request waiting for work it has not started.

    It answers to the calling thread's stop request: its cancellation checks look at whether the
    thread that made it has been asked to exit (ExtractionCancellation::answersTo), or its request
    to stop (ExtractionCancellation::requestStop), so a stopped request ends both threads at their
    next checks; no thread is ever killed. What the work throws
    (ExtractionCancelled included) is kept and thrown again by join() on the calling thread.

    The work must touch only memory that the calling thread leaves alone until join() returns; in
    particular a juce::AudioBuffer's write pointers are to be taken before the task starts, since
    taking one writes the buffer's clear flag. Allocates the thread when it starts one. */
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

    /** Without a kept thread, work on less audio than this stays on the calling thread: a fresh
        side thread takes a tenth of a millisecond or so to start and join, and far longer to get a
        core on a busy machine, which shorter work (the 150 ms a fresh plug-in marks among it) would
        not win back. */
    static constexpr double shortestWorkSeconds = 0.5;

    /** With a kept thread free, the shortest work handed to it: waking it costs less than a stage
        spends on this much audio. */
    static constexpr double shortestWorkSecondsForKeptThread = 0.01;

    /** Whether work on `samples` samples at `sampleRate` is worth a side thread: the kept one when
        the calling thread has one free, else a fresh one. */
    static bool worthStarting (long long samples, double sampleRate) noexcept
    {
        const double shortest
            = SideThread::available() != nullptr ? shortestWorkSecondsForKeptThread : shortestWorkSeconds;
        return samples >= (long long) (int) (shortest * sampleRate);
    }

    SideTask (const SideTask&) = delete;
    SideTask& operator= (const SideTask&) = delete;

private:
    friend class SideThread;

    /** Runs the work as the request's helper and reports its end (under `signalLock`). */
    void runWork();
    /** Waits for the end without cancellation checks. */
    void waitUntilFinished();
    /** Lets the thread go: joins a fresh one, frees the kept one. */
    void release();
    /** Takes the work for the calling thread, so that no other begins it: false when one has. */
    bool claim() noexcept;
    /** After the work was claimed here: takes it back from the kept thread, or waits for that
        thread, which already holds it, to report. */
    void letGoUnbegun();

    std::function<void()> work;
    const juce::Thread* requestThread = nullptr;
    const std::atomic<bool>* requestStop = nullptr;

    /** The kept thread running the work, or null for a fresh thread (or none). */
    SideThread* kept = nullptr;
    std::thread thread;

    /** Where the end is reported: this task's own lock and signal on a fresh thread, the kept
        thread's on a kept one (which outlive the task, so the kept thread never touches a task
        after reporting its end). */
    std::mutex ownMutex;
    std::condition_variable ownEnded;
    std::mutex* signalLock = &ownMutex;
    std::condition_variable* signal = &ownEnded;
    bool finished = false; // guarded by *signalLock
    std::exception_ptr failure; // guarded by *signalLock until finished or ended is seen
    /** Raised after finished, as the runner's last touch of the task. */
    std::atomic<bool> ended { false };
    /** Raised by whichever thread begins the work (or gives it up unbegun): the side thread, or the
        calling thread when it joins or leaves first. */
    std::atomic<bool> taken { false };
};

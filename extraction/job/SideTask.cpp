#include "extraction/job/SideTask.h"

#include "extraction/job/ExtractionCancellation.h"

#include <chrono>
#include <system_error>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace
{
// While it waits, the calling thread still looks at its stop request this often, so that a stop
// never waits for the rest of the side task's work to be noticed.
constexpr auto checkInterval = std::chrono::milliseconds (1);
// How long join() watches for the end before it sleeps.
constexpr auto watchBeforeSleeping = std::chrono::microseconds (50);

// One step of watching: the core is kept, not handed to another thread, which on a busy machine
// could keep it for a whole time slice.
void watchStep()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::atomic_signal_fence (std::memory_order_seq_cst);
#endif
}
} // namespace

thread_local SideThread* SideThread::current = nullptr;

SideThread::~SideThread()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        closing = true;
        wake.notify_one();
    }
    if (thread.joinable())
        thread.join();
}

SideThread::Use::Use (SideThread& keptThread) noexcept
    : previous (std::exchange (current, &keptThread))
{
}

SideThread::Use::~Use()
{
    current = previous;
}

SideThread* SideThread::available() noexcept
{
    return current != nullptr && !current->held ? current : nullptr;
}

bool SideThread::hand (SideTask& task)
{
    if (!thread.joinable())
    {
        try
        {
            thread = std::thread ([this] { run(); });
        }
        catch (const std::system_error&)
        {
            return false;
        }
    }
    held = true;
    const std::lock_guard<std::mutex> lock (mutex);
    next = &task;
    wake.notify_one();
    return true;
}

void SideThread::run()
{
    std::unique_lock<std::mutex> lock (mutex);
    for (;;)
    {
        wake.wait (lock, [this] { return next != nullptr || closing; });
        if (next == nullptr)
            return;
        auto* const task = std::exchange (next, nullptr);
        lock.unlock();
        // Reports the end under this thread's own lock; the task may be gone as soon as it has.
        task->runWork();
        lock.lock();
    }
}

SideTask::SideTask (std::function<void()> workToRun)
    : work (std::move (workToRun))
    , requestThread (ExtractionCancellation::answersTo != nullptr ? ExtractionCancellation::answersTo
                                                                  : juce::Thread::getCurrentThread())
    , requestStop (ExtractionCancellation::requestStop)
{
    if (auto* const keptThread = SideThread::available())
    {
        signalLock = &keptThread->mutex;
        signal = &keptThread->ended;
        if (keptThread->hand (*this))
        {
            kept = keptThread;
            return;
        }
        signalLock = &ownMutex;
        signal = &ownEnded;
    }

    try
    {
        thread = std::thread ([this] { runWork(); });
    }
    catch (const std::system_error&)
    {
        // No thread to be had: the work is done here and now instead, to the same result.
        requestThread = ExtractionCancellation::answersTo;
        runWork();
    }
}

SideTask::~SideTask()
{
    // Work no thread has begun is not begun now: the caller is leaving with its own failure.
    if (claim())
        letGoUnbegun();
    else if (kept != nullptr)
        waitUntilFinished();
    release();
}

bool SideTask::claim() noexcept
{
    return !taken.exchange (true, std::memory_order_acq_rel);
}

void SideTask::letGoUnbegun()
{
    if (kept != nullptr)
    {
        {
            const std::lock_guard<std::mutex> lock (kept->mutex);
            if (kept->next == this)
            {
                // Ended as far as anyone waits on it: a second join finds nothing to wait for.
                kept->next = nullptr;
                finished = true;
                ended.store (true, std::memory_order_release);
                return;
            }
        }
        // The kept thread has it in hand: it finds the work taken and reports at once.
        waitUntilFinished();
    }
}

void SideTask::runWork()
{
    std::exception_ptr caught;
    if (claim())
    {
        const auto previous = std::exchange (ExtractionCancellation::answersTo, requestThread);
        const ExtractionCancellation::StopScope stop (requestStop);
        try
        {
            work();
        }
        catch (...)
        {
            caught = std::current_exception();
        }
        ExtractionCancellation::answersTo = previous;
    }

    // Once `ended` is raised the caller may let the task go at once: nothing of it is touched after.
    auto* const endSignal = signal;
    const std::lock_guard<std::mutex> lock (*signalLock);
    failure = caught;
    finished = true;
    endSignal->notify_all();
    ended.store (true, std::memory_order_release);
}

void SideTask::waitUntilFinished()
{
    std::unique_lock<std::mutex> lock (*signalLock);
    signal->wait (lock, [this] { return finished; });
}

void SideTask::release()
{
    if (thread.joinable())
        thread.join();
    if (kept != nullptr)
        std::exchange (kept, nullptr)->held = false;
}

void SideTask::join()
{
    // Work the side thread has not begun by now (it may not have had a core yet) is done here: it
    // would take as long there, with this thread waiting.
    if (claim())
    {
        std::exception_ptr caught;
        try
        {
            work();
        }
        catch (...)
        {
            caught = std::current_exception();
        }
        letGoUnbegun();
        release();
        if (caught != nullptr)
            std::rethrow_exception (caught);
        return;
    }
    // The work is often a little behind this thread's own share: the end is watched for a short
    // while before sleeping on it, as waking a sleeping thread takes tens of microseconds.
    const auto watchUntil = std::chrono::steady_clock::now() + watchBeforeSleeping;
    while (!ended.load (std::memory_order_acquire) && std::chrono::steady_clock::now() < watchUntil)
        watchStep();
    if (!ended.load (std::memory_order_acquire))
    {
        std::unique_lock<std::mutex> lock (*signalLock);
        while (!signal->wait_for (lock, checkInterval, [this] { return finished; }))
        {
            lock.unlock();
            // Throws if the request is being stopped; the destructor then waits for the side
            // task, which stops at its own next check.
            ExtractionCancellation::throwIfCancelled();
            lock.lock();
        }
    }
    release();
    if (failure != nullptr)
        std::rethrow_exception (std::exchange (failure, nullptr));
}

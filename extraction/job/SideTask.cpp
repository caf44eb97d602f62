#include "extraction/job/SideTask.h"

#include "extraction/job/ExtractionCancellation.h"

#include <chrono>
#include <system_error>
#include <utility>

namespace
{
// While it waits, the calling thread still looks at its stop request this often, so that a stop
// never waits for the rest of the side task's work to be noticed.
constexpr auto checkInterval = std::chrono::milliseconds (1);
} // namespace

SideTask::SideTask (std::function<void()> workToRun)
    : work (std::move (workToRun))
{
    const juce::Thread* requestThread = ExtractionCancellation::answersTo != nullptr
        ? ExtractionCancellation::answersTo
        : juce::Thread::getCurrentThread();
    const auto* requestStop = ExtractionCancellation::requestStop;
    try
    {
        thread = std::thread (
            [this, requestThread, requestStop]
            {
                const ExtractionCancellation::StopScope stop (requestStop);
                runWork (requestThread);
            });
    }
    catch (const std::system_error&)
    {
        // No thread to be had: the work is done here and now instead, to the same result.
        runWork (ExtractionCancellation::answersTo);
    }
}

SideTask::~SideTask()
{
    if (thread.joinable())
        thread.join();
}

void SideTask::runWork (const juce::Thread* requestThread)
{
    const auto previous = std::exchange (ExtractionCancellation::answersTo, requestThread);
    std::exception_ptr caught;
    try
    {
        work();
    }
    catch (...)
    {
        caught = std::current_exception();
    }
    ExtractionCancellation::answersTo = previous;

    const std::lock_guard<std::mutex> lock (mutex);
    failure = caught;
    finished = true;
    ended.notify_all();
}

void SideTask::join()
{
    {
        std::unique_lock<std::mutex> lock (mutex);
        while (!ended.wait_for (lock, checkInterval, [this] { return finished; }))
        {
            lock.unlock();
            // Throws if the request is being stopped; the destructor then waits for the side
            // task, which stops at its own next check.
            ExtractionCancellation::throwIfCancelled();
            lock.lock();
        }
    }
    if (thread.joinable())
        thread.join();
    if (failure != nullptr)
        std::rethrow_exception (std::exchange (failure, nullptr));
}

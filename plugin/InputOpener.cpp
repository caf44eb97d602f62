/*
 * Queues the jobs handed to open and runs their work one at a time, in order, on the opener's
 * thread. Each finished job's finishing step goes into `done`, and an async update drains that
 * queue on the message thread in the same order. `lock` guards both queues. The thread sleeps in
 * wait while `waiting` is empty and is woken by notify.
 */
#include "plugin/InputOpener.h"

InputOpener::InputOpener()
    : juce::Thread ("Input opener")
{
}

InputOpener::~InputOpener()
{
    // The exit flag and notify wake the thread from wait (-1), so stopThread returns once the
    // current job ends; cancelPendingUpdate drops finishing steps that have not run yet.
    signalThreadShouldExit();
    notify();
    stopThread (-1);
    cancelPendingUpdate();
}

void InputOpener::open (std::function<void()> work, std::function<void()> finish)
{
    {
        const juce::ScopedLock scope (lock);
        waiting.emplace_back (std::move (work), std::move (finish));
    }

    // The thread starts lazily on the first open; run checks the queue before waiting, so a job
    // queued before that check is still picked up.
    if (!isThreadRunning())
        startThread();
    notify();
}

void InputOpener::run()
{
    while (!threadShouldExit())
    {
        Job job;
        {
            const juce::ScopedLock scope (lock);
            if (!waiting.empty())
            {
                job = std::move (waiting.front());
                waiting.pop_front();
            }
        }

        // A job with no work means the queue was empty: sleep until open or the destructor
        // notifies.
        if (job.first == nullptr)
        {
            wait (-1);
            continue;
        }

        job.first();

        {
            const juce::ScopedLock scope (lock);
            done.push_back (std::move (job.second));
        }
        triggerAsyncUpdate();
    }
}

void InputOpener::handleAsyncUpdate()
{
    for (;;)
    {
        std::function<void()> finish;
        {
            const juce::ScopedLock scope (lock);
            // One update may find several steps, since triggers coalesce. Each step runs with the
            // lock released, so the opener's thread can keep queuing meanwhile.
            if (done.empty())
                return;
            finish = std::move (done.front());
            done.pop_front();
        }

        if (finish != nullptr)
            finish();
    }
}

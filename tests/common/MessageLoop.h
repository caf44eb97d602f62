#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

/** Runs the message loop until `condition` holds, so that change messages, timers and asynchronous
    callbacks get delivered. Returns false if it still does not hold after `timeoutMilliseconds`. */
inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMilliseconds = 30000)
{
    const auto deadline
        = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMilliseconds);
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

/** Runs the message loop for `milliseconds`. */
inline void pumpFor (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

/** Runs the message loop until every message posted before this call has been delivered: a marker
    posted now arrives after all of them, as the queue keeps its order. Lets a test count what has
    arrived without waiting for time to pass. False if the marker has not arrived in 30 s. */
inline bool deliverQueuedMessages()
{
    auto delivered = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([delivered] { *delivered = true; });
    return pumpUntil ([&delivered] { return delivered->load(); });
}

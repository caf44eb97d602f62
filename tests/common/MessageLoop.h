#pragma once

#include <juce_events/juce_events.h>

#include <functional>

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

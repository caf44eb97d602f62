#pragma once

#include <juce_events/juce_events.h>

#include <functional>

/** A one-shot timer: every start fires at most once, so restarting it on each interaction calls the
    callback once the interactions pause. */
class DebouncingTimer : public juce::Timer
{
public:
    std::function<void()> callback = [] {};

    void timerCallback() override
    {
        // Stopped before the call, so that a callback which starts the timer again is not undone.
        stopTimer();
        callback();
    }
};

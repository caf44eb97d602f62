#pragma once

#include <juce_events/juce_events.h>

#include <cmath>
#include <functional>

/** A one-shot timer: every start fires at most once, so restarting it on each interaction calls the
    callback once the interactions pause. */
class DebouncingTimer : public juce::Timer
{
public:
    std::function<void()> callback = [] {};

    /** Starts, or starts again, so that the callback runs no sooner than `milliseconds` from now.
        The framework's timer thread counts from its own last wake-up, up to 100 ms before the
        start, so a plain startTimer may fire that much early; a wait stated to the user (edits are
        extracted 200 ms after the last one) is kept by waiting out the rest. */
    void arm (int milliseconds)
    {
        deadline = juce::Time::getMillisecondCounterHiRes() + milliseconds;
        startTimer (milliseconds);
    }

    void timerCallback() override
    {
        const double left = deadline - juce::Time::getMillisecondCounterHiRes();
        if (left > 0.0)
        {
            startTimer (juce::jmax (1, (int) std::ceil (left)));
            return;
        }

        // Stopped before the call, so that a callback which starts the timer again is not undone.
        stopTimer();
        callback();
    }

private:
    double deadline = 0.0;
};

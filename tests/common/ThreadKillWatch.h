#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <iostream>

/** Counts the threads the framework kills by force while it is installed: juce::Thread writes a line
    to the current logger before each such kill (a stop whose time-out ran out). One at a time. */
class ThreadKillWatch : private juce::Logger
{
public:
    ThreadKillWatch()
        : previous (juce::Logger::getCurrentLogger())
    {
        juce::Logger::setCurrentLogger (this);
    }

    ~ThreadKillWatch() override { juce::Logger::setCurrentLogger (previous); }

    int kills() const { return killCount; }

private:
    void logMessage (const juce::String& message) override
    {
        if (message.contains ("killing thread by force"))
            ++killCount;
        std::cerr << message << std::endl;
    }

    juce::Logger* previous;
    std::atomic<int> killCount { 0 };

    JUCE_DECLARE_NON_COPYABLE (ThreadKillWatch)
};

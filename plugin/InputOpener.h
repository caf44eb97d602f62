#pragma once

#include <juce_events/juce_events.h>

#include <deque>
#include <functional>
#include <utility>

/** Runs the slow part of loading an input (reading and checking the file, building its readers and
    what is made from them) on a thread of its own ("Input opener"), and then its quick part on the
    message thread.

    Jobs run one after another in the order they are handed in, and so do their finishing steps on
    the message thread; whether a job is still wanted is for the job to check. The thread is never
    killed: the destructor waits for the job in progress (a file's check reads a few megabytes at
    most) and drops the rest with their finishing steps. */
class InputOpener : private juce::Thread, private juce::AsyncUpdater
{
public:
    InputOpener();
    ~InputOpener() override;

    /** Any thread. `work` runs on the opener's thread, then `finish` on the message thread, unless
        the opener is destroyed first. Neither may throw. */
    void open (std::function<void()> work, std::function<void()> finish);

private:
    void run() override;
    void handleAsyncUpdate() override;

    using Job = std::pair<std::function<void()>, std::function<void()>>;

    /** Guards both queues. */
    juce::CriticalSection lock;
    std::deque<Job> waiting;
    /** The finishing steps of the jobs whose work is done, for the message thread. */
    std::deque<std::function<void()>> done;

    JUCE_DECLARE_NON_COPYABLE (InputOpener)
};

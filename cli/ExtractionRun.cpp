#include "cli/ExtractionRun.h"

#include <juce_events/juce_events.h>

#include <iostream>

namespace ExtractionRun
{
namespace
{
struct FinishListener : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { finished = true; }
    bool finished = false;
};
} // namespace

bool extractOne (Extractor& extractor, const ExtractionParameters& request)
{
    FinishListener listener;
    extractor.addChangeListener (&listener);
    extractor.requestExtraction (request);
    const auto deadline = juce::Time::getMillisecondCounter() + timeoutMilliseconds;
    while (!listener.finished && juce::Time::getMillisecondCounter() <= deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    extractor.removeChangeListener (&listener);
    return listener.finished;
}

int fail (const juce::String& message, int status)
{
    std::cerr << "velmora-extract: " << message << std::endl;
    return status;
}
} // namespace ExtractionRun

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Moves the plug-in's own state block in and out of what each host-side format instance reads
    and writes with setStateInformation and getStateInformation. A host stores that outer form in
    its project; the plug-in only ever sees the inner block, so the test has to cross the same
    boundary a host does. All functions run on the message thread and allocate. */
namespace HostedState
{
/** Wraps `pluginState` for the instance's format. `instance` supplies the format's current
    envelope where the format needs one (LV2's state document); returns an empty block when the
    format is not known or the envelope has no place for the plug-in's state. */
juce::MemoryBlock wrap (juce::AudioPluginInstance& instance, const juce::MemoryBlock& pluginState);

/** Returns the plug-in's own state block from the instance's host-side state, or an empty
    block when it cannot be found. */
juce::MemoryBlock unwrap (juce::AudioPluginInstance& instance, const juce::MemoryBlock& hostState);

/** The plug-in's state document as read back through the host, or null when unreadable. */
std::unique_ptr<juce::XmlElement> readPluginXml (juce::AudioPluginInstance& instance);
} // namespace HostedState

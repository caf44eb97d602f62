#pragma once

#include <juce_core/juce_core.h>

/** The settings file of velmora's Standalone app, as the framework's app wrapper keeps it: an XML
    document <PROPERTIES> of <VALUE name=... val=...> elements in ~/.config/velmora.settings. At
    start the app restores the plug-in from the value "filterState", the plug-in's saved state in
    the framework's own base-64 form ("<size>.<characters>", not RFC 4648). */
namespace StandaloneSettings
{
/** ~/.config/velmora.settings, with the home folder the app itself would use. */
juce::File defaultFile();

struct Outcome
{
    juce::String error; // empty on success
    juce::File backup; // the earlier file's copy, when there was one
};

/** Makes `state` the one the app restores next, keeping every other value of an existing file
    (audio device, window position) and leaving a dated copy of that file beside it first. A file
    that is not such a document is left untouched and reported. */
Outcome installState (const juce::File& settings, const juce::MemoryBlock& state);

/** The state the app restores from `settings` at its next start (the one it saved when it last
    closed), or an empty block when the file holds none. */
juce::MemoryBlock readState (const juce::File& settings);
} // namespace StandaloneSettings

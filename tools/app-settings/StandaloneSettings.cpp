/*
 * Reads and rewrites the Standalone app's XML settings file so that the plug-in state stored under
 * "filterState" can be replaced or inspected. installState parses an existing file and refuses any
 * whose root is not PROPERTIES. It copies the file to a backup beside it, then sets or adds the
 * one VALUE element and writes the whole document back; a missing file starts from an empty
 * PROPERTIES element. readState parses the same element and decodes it, returning an empty block
 * when anything fails.
 */
#include "tools/app-settings/StandaloneSettings.h"

namespace StandaloneSettings
{
juce::File defaultFile()
{
    return juce::File ("~/.config").getChildFile ("velmora.settings");
}

Outcome installState (const juce::File& settings, const juce::MemoryBlock& state)
{
    Outcome outcome;
    std::unique_ptr<juce::XmlElement> document;

    if (settings.existsAsFile())
    {
        document = juce::XmlDocument::parse (settings);
        if (document == nullptr || !document->hasTagName ("PROPERTIES"))
        {
            outcome.error = settings.getFullPathName() + " is not a settings document; it was left as it is";
            return outcome;
        }

        // Dated, and numbered within the same second, so that running this again never overwrites
        // the copy of what the user had.
        outcome.backup
            = settings
                  .getSiblingFile (settings.getFileName() + "."
                                   + juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S") + ".bak")
                  .getNonexistentSibling (false);
        // The copy is made before anything is written, and a failed copy returns before the write,
        // so the earlier file is never replaced without a copy beside it.
        if (!settings.copyFileTo (outcome.backup))
        {
            outcome.error
                = "cannot copy " + settings.getFullPathName() + " to " + outcome.backup.getFullPathName();
            return outcome;
        }
    }
    else
    {
        document = std::make_unique<juce::XmlElement> ("PROPERTIES");
    }

    // Reusing an existing filterState element means repeated installs replace its value instead of
    // adding duplicates; every other child is kept as it was.
    auto* value = document->getChildByAttribute ("name", "filterState");
    if (value == nullptr)
    {
        value = document->createNewChildElement ("VALUE");
        value->setAttribute ("name", "filterState");
    }
    value->setAttribute ("val", state.toBase64Encoding());

    // Creating the folder first lets a first install work where ~/.config does not exist yet.
    if (!settings.getParentDirectory().createDirectory()
        || !document->writeTo (settings, juce::XmlElement::TextFormat().singleLine()))
        outcome.error = "cannot write " + settings.getFullPathName();
    return outcome;
}
juce::MemoryBlock readState (const juce::File& settings)
{
    juce::MemoryBlock state;
    if (const auto document = juce::XmlDocument::parse (settings))
        if (const auto* value = document->getChildByAttribute ("name", "filterState"))
            if (!state.fromBase64Encoding (value->getStringAttribute ("val")))
                state.reset();
    return state;
}
} // namespace StandaloneSettings

#include "tools/app-settings/StandaloneSettings.h"

#include <iostream>

// velmora-app-settings STATE [SETTINGS]: makes the saved plug-in state in STATE (as
// velmora-extract --save-state writes it) the one velmora's Standalone app restores at its next
// start, in SETTINGS (by default ~/.config/velmora.settings).
int main (int argc, char* argv[])
{
    const juce::String first = argc > 1 ? juce::String::fromUTF8 (argv[1]) : juce::String();
    if (argc < 2 || argc > 3 || first.startsWith ("-"))
    {
        std::cerr << "usage: velmora-app-settings STATE [SETTINGS]" << std::endl;
        return first == "--help" || first == "-h" ? 0 : 2;
    }

    const auto here = juce::File::getCurrentWorkingDirectory();
    const auto stateFile = here.getChildFile (first);
    const auto settings
        = argc > 2 ? here.getChildFile (juce::String::fromUTF8 (argv[2])) : StandaloneSettings::defaultFile();

    // The wrapper's magic: anything else would be handed to the plug-in, which ignores it, and the
    // app would start empty without saying why.
    juce::MemoryBlock state;
    if (!stateFile.loadFileAsData (state) || state.getSize() < 8
        || juce::ByteOrder::littleEndianInt (state.getData()) != 0x21324356)
    {
        std::cerr << "velmora-app-settings: " << stateFile.getFullPathName()
                  << " is not a saved state of velmora" << std::endl;
        return 2;
    }

    const auto outcome = StandaloneSettings::installState (settings, state);
    if (outcome.error.isNotEmpty())
    {
        std::cerr << "velmora-app-settings: " << outcome.error << std::endl;
        return 4;
    }
    if (outcome.backup != juce::File())
        std::cout << "earlier settings kept in " << outcome.backup.getFullPathName() << std::endl;
    std::cout << "the app restores " << stateFile.getFullPathName() << " from " << settings.getFullPathName()
              << std::endl;
    return 0;
}

#include "tools/app-settings/StandaloneSettings.h"

#include <iostream>

namespace
{
constexpr juce::uint32 stateMagic = 0x21324356; // the plug-in framework's binary state wrapper

bool isState (const juce::MemoryBlock& state)
{
    return state.getSize() >= 8 && juce::ByteOrder::littleEndianInt (state.getData()) == stateMagic;
}

// The document inside the wrapper: magic, length of the text, the text.
int show (const juce::File& settings)
{
    const auto state = StandaloneSettings::readState (settings);
    const auto length = isState (state) ? juce::ByteOrder::littleEndianInt (state.begin() + 4) : 0u;
    if (length == 0 || length > state.getSize() - 8)
    {
        std::cerr << "velmora-app-settings: " << settings.getFullPathName() << " holds no state of velmora"
                  << std::endl;
        return 2;
    }
    std::cout << juce::String::fromUTF8 (state.begin() + 8, (int) length)
                     .trimCharactersAtEnd (juce::String::charToString (0))
              << std::endl;
    return 0;
}
} // namespace

// velmora-app-settings STATE [SETTINGS]: makes the saved plug-in state in STATE (as
// velmora-extract --save-state writes it) the one velmora's Standalone app restores at its next
// start, in SETTINGS (by default ~/.config/velmora.settings).
// velmora-app-settings --show [SETTINGS]: prints the state document the app restores from SETTINGS,
// which is the one it saved when it last closed.
int main (int argc, char* argv[])
{
    const juce::String first = argc > 1 ? juce::String::fromUTF8 (argv[1]) : juce::String();
    const auto here = juce::File::getCurrentWorkingDirectory();
    const auto settingsAt = [&] (int index)
    {
        return argc > index ? here.getChildFile (juce::String::fromUTF8 (argv[index]))
                            : StandaloneSettings::defaultFile();
    };

    if (first == "--show" && argc <= 3)
        return show (settingsAt (2));

    if (argc < 2 || argc > 3 || first.startsWith ("-"))
    {
        std::cerr
            << "usage: velmora-app-settings STATE [SETTINGS]\n       velmora-app-settings --show [SETTINGS]"
            << std::endl;
        return first == "--help" || first == "-h" ? 0 : 2;
    }

    const auto stateFile = here.getChildFile (first);
    const auto settings = settingsAt (2);

    // The wrapper's magic: anything else would be handed to the plug-in, which ignores it, and the
    // app would start empty without saying why.
    juce::MemoryBlock state;
    if (!stateFile.loadFileAsData (state) || !isState (state))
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

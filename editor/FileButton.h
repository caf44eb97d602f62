#pragma once

#include "editor/PlainButton.h"

/** The full-width button that shows the input file's path and opens the file chooser: left-aligned,
    underlined, and outlined under the mouse so that the long path reads as something to click. */
class FileButton : public PlainButton
{
public:
    FileButton (const juce::String& buttonText, const Theme&);
};

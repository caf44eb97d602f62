/*
 * A PlainButton preset to left-aligned, underlined text in the given theme.
 */
#include "editor/FileButton.h"

FileButton::FileButton (const juce::String& buttonText, const Theme& t)
    : PlainButton (buttonText, t, juce::Justification::centredLeft, juce::Font::underlined, true)
{
}

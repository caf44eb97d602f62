#pragma once

#include "editor/IconCaption.h"

/** A flat button with a small icon at the left and its text beside it ("save as"). */
class IconButton : public juce::Button
{
public:
    /** The icon arrives in white and is drawn in white while enabled and in fontDim3Color while
        disabled. textColour points at a colour of the theme (fontDim1Color when null), read at
        every repaint. */
    IconButton (const juce::String& buttonText, Theme&, std::unique_ptr<juce::Drawable> icon,
                juce::Colour* textColour = nullptr);

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
    void resized() override;
    void enablementChanged() override;

    /** The icon and the caption: the icon fitted to a square of the grid unit. */
    IconCaption caption;
};

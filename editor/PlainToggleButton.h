#pragma once

#include "editor/Theme.h"

/** An option switch: a small square box, filled in the accent colour when on, and its text. */
class PlainToggleButton : public juce::ToggleButton
{
public:
    /** accentColour points at a colour of the theme, read at every repaint; fontDim1Color when null. */
    PlainToggleButton (const juce::String& buttonText, Theme&, juce::Colour* accentColour = nullptr);

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    juce::Rectangle<int> getBoxArea() const;
    juce::Rectangle<int> getTextArea() const;

private:
    Theme* theme;
    juce::Colour* accentColour;
};

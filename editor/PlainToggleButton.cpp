/*
 * Draws a ToggleButton as a small square followed by its text. The box is filled in the accent
 * colour when on, outlined when off or disabled, and the text brightens under the mouse.
 */
#include "editor/PlainToggleButton.h"

// Only the pointers are stored, so the theme and the accent colour must outlive the button.
PlainToggleButton::PlainToggleButton (const juce::String& buttonText, Theme& t, juce::Colour* accent)
    : juce::ToggleButton (buttonText)
    , theme (&t)
    , accentColour (accent != nullptr ? accent : &t.fontDim1Color)
{
}

juce::Rectangle<int> PlainToggleButton::getBoxArea() const
{
    // The box side is 0.9 grid units, centred vertically: unit 20 gives an 18-pixel box at y =
    // height/2 - 9.
    const int e = (int) (0.9 * theme->gridUnitSlider);
    return { 0, getHeight() / 2 - e / 2, e, e };
}

juce::Rectangle<int> PlainToggleButton::getTextArea() const
{
    const int u = theme->gridUnitSlider;
    const int e = (int) (0.9 * u);
    // The text starts 0.7 units past the box: unit 20 gives x = 14 + 18 = 32. The width loses
    // min(width, 2u), so it never goes below zero.
    return { (int) (0.7 * u + e), 0, getWidth() - juce::jmin (getWidth(), 2 * u), getHeight() };
}

void PlainToggleButton::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    const auto box = getBoxArea();
    juce::Colour textColour;

    // A disabled switch shows only an outline, whatever its state.
    if (!isEnabled())
    {
        g.setColour (theme->fontDim2Color);
        g.drawRect (box, 1);
        textColour = theme->fontDim2Color;
    }
    else if (getToggleState())
    {
        g.setColour (*accentColour);
        g.fillRect (box);
        textColour = highlighted ? theme->fontMainColor : theme->fontDim1Color;
    }
    else
    {
        textColour = highlighted ? theme->fontMainColor : theme->fontDim1Color;
        g.setColour (textColour);
        g.drawRect (box, 1);
    }

    g.setColour (textColour);
    g.drawText (getButtonText(), getTextArea(), juce::Justification::centredLeft, true);
}

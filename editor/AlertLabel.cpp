#include "editor/AlertLabel.h"

AlertLabel::AlertLabel (const Theme& t)
    : theme (t)
    , colour (theme.fontErrorColor)
    , font (theme.getFont())
{
    setInterceptsMouseClicks (false, false);
}

void AlertLabel::setText (const juce::String& newText)
{
    if (newText != text)
    {
        text = newText;
        repaint();
    }
}

void AlertLabel::paint (juce::Graphics& g)
{
    if (!isEnabled())
        return;

    g.setColour (colour);
    g.setFont (font);
    g.drawFittedText (text, getLocalBounds(), juce::Justification::centredLeft, 1);
}

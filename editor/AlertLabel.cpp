/*
 * Draws one line of text in the error or dim colour, repainting only when the text or its kind
 * changes, and nothing at all while disabled.
 */
#include "editor/AlertLabel.h"

AlertLabel::AlertLabel (const Theme& t)
    : theme (t)
    , colour (theme.fontErrorColor)
    , font (theme.getFont())
{
    // Clicks pass through to whatever lies beneath.
    setInterceptsMouseClicks (false, false);
}

void AlertLabel::setText (const juce::String& newText, bool isError)
{
    if (newText != text || isError != error)
    {
        text = newText;
        error = isError;
        repaint();
    }
}

void AlertLabel::paint (juce::Graphics& g)
{
    if (!isEnabled())
        return;

    g.setColour (error ? colour : theme.fontDim1Color);
    g.setFont (font);
    g.drawFittedText (text, getLocalBounds(), juce::Justification::centredLeft, 1);
}

/*
 * Draws a one-pixel rule at mid-height in the theme's fontDim2Color, letting clicks pass through.
 */
#include "editor/VerticalBreak.h"

VerticalBreak::VerticalBreak (const Theme& t)
    : theme (t)
{
    setInterceptsMouseClicks (false, false);
}

void VerticalBreak::paint (juce::Graphics& g)
{
    if (getWidth() <= 0)
        return;

    g.setColour (theme.fontDim2Color);
    g.fillRect (0, getHeight() / 2, getWidth(), 1);
}

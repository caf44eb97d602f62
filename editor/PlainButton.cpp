/*
 * Draws a TextButton as bare text in theme colours. The text is dim when the button is disabled,
 * brightest under the mouse but not pressed, and can gain a one-pixel outline while hovered.
 */
#include "editor/PlainButton.h"

#include "editor/FallbackText.h"

PlainButton::PlainButton (const juce::String& buttonText, const Theme& t, int justificationFlags,
                          int styleFlags, bool outline)
    : juce::TextButton (buttonText)
    , justification (justificationFlags)
    , fontStyle (styleFlags)
    , outlineOnHover (outline)
    , theme (t)
{
}

void PlainButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // m is clamped to the width, so the text area's width never goes below zero: width 5 with
    // margin 8 gives width 0.
    const int m = juce::jmin (getWidth(), theme.margin);
    const juce::Rectangle<int> textArea (theme.margin, 0, getWidth() - m, getHeight());

    if (!isEnabled())
    {
        // A disabled button ignores fontStyle and justification and always draws plain text,
        // centred left.
        g.setColour (theme.fontDim2Color);
        FallbackText::drawFittedLine (g, getButtonText(), g.getCurrentFont(), textArea,
                                      juce::Justification::centredLeft);
        return;
    }

    // A pressed button takes the same dim colour as an idle one.
    if (highlighted && !down)
    {
        if (outlineOnHover)
        {
            g.setColour (theme.fontDim3Color);
            g.drawRect (getLocalBounds(), 1);
        }

        g.setColour (theme.fontMainColor);
    }
    else
    {
        g.setColour (theme.fontDim1Color);
    }

    // A path may hold characters the window's typeface lacks (CJK, emoji): a system font draws those.
    FallbackText::drawFittedLine (g, getButtonText(), g.getCurrentFont().withStyle (fontStyle), textArea,
                                  juce::Justification (justification));
}

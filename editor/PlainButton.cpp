#include "editor/PlainButton.h"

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
    const int m = juce::jmin (getWidth(), theme.margin);
    const juce::Rectangle<int> textArea (theme.margin, 0, getWidth() - m, getHeight());

    if (!isEnabled())
    {
        g.setColour (theme.fontDim2Color);
        g.drawFittedText (getButtonText(), textArea, juce::Justification::centredLeft, 1);
        return;
    }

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

    g.setFont (g.getCurrentFont().withStyle (fontStyle));
    g.drawFittedText (getButtonText(), textArea, juce::Justification (justification), 1);
}

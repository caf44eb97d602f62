#include "editor/PlayButton.h"

PlayButton::PlayButton (Theme& t)
    : juce::Button ({})
    , theme (&t)
{
}

juce::Path PlayButton::getTriangle() const
{
    const auto b = (float) juce::jmin (getWidth(), theme->margin);
    const int e = (int) (0.9 * theme->gridUnitSlider);
    const auto top = (float) (getHeight() / 2 - e / 2);
    const auto fe = (float) e;

    // The tip is pulled in by 15 % so that the triangle looks as wide as it is high.
    juce::Path triangle;
    triangle.addTriangle (b, top + fe, b, top, b + fe - 0.15f * fe, (float) getHeight() / 2.0f);
    return triangle;
}

juce::Rectangle<int> PlayButton::getTextArea() const
{
    const int b = juce::jmin (getWidth(), theme->margin);
    const int e = (int) (0.9 * theme->gridUnitSlider);
    const int x = b + e + theme->margin;
    const juce::Rectangle<int> area (
        x, 0, juce::jmax (0, getWidth() - b - juce::jmin (getWidth() - b, theme->gridUnitSlider)),
        getHeight());
    // Kept inside the button, so that a text too long for it ends in a visible ellipsis.
    return area.getIntersection (getLocalBounds());
}

void PlayButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const bool enabled = isEnabled();

    if (enabled)
    {
        g.setColour (highlighted ? (down ? theme->fontDim2Color : theme->fontDim3Color)
                                 : theme->fontDim3Color);
        g.drawRect (getLocalBounds(), 1);
    }

    g.setColour (enabled ? theme->fontMainColor : theme->fontDim2Color);
    g.fillPath (getTriangle());
    g.drawText (getButtonText(), getTextArea(), juce::Justification::centredLeft, true);
}

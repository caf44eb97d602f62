#include "editor/IconButton.h"

#include "editor/Artwork.h"

IconButton::IconButton (const juce::String& buttonText, Theme& t, std::unique_ptr<juce::Drawable> newIcon,
                        juce::Colour* colour)
    : juce::Button (buttonText)
    , theme (&t)
    , textColour (colour != nullptr ? colour : &t.fontDim1Color)
    , font (t.getFont (captionHeight))
    , icon (std::move (newIcon))
{
    setButtonText (buttonText);

    if (icon != nullptr)
    {
        icon->setInterceptsMouseClicks (false, false);
        addAndMakeVisible (*icon);
    }
}

juce::Rectangle<int> IconButton::getIconArea() const
{
    const int side = theme->gridUnitSlider;
    const int m = juce::jmin (getWidth(), theme->margin);
    const int centreX = m + juce::jmin (getWidth() - m, side) / 2;
    return { centreX - side / 2, getHeight() / 2 - side / 2, side, side };
}

void IconButton::resized()
{
    if (icon != nullptr)
        Artwork::placeInto (*icon, getIconArea().toFloat(), juce::RectanglePlacement::centred);
}

void IconButton::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    if (!isEnabled())
        g.setColour (theme->fontDim3Color);
    else if (highlighted)
        g.setColour (juce::Colours::white);
    else
        g.setColour (*textColour);

    g.setFont (font);
    g.drawText (getButtonText(), getTextArea(), juce::Justification::centredLeft, true);
}

juce::Rectangle<int> IconButton::getTextArea() const
{
    const int textX = getIconArea().getRight() + theme->gridUnitSlider;
    return { textX, 0, juce::jmax (0, getWidth() - textX), getHeight() };
}

void IconButton::enablementChanged()
{
    // Decided by the state now rather than by flipping, so that a parent's change that leaves this
    // button's state as it was changes nothing.
    if (icon != nullptr)
    {
        if (isEnabled())
            icon->replaceColour (theme->fontDim3Color, juce::Colours::white);
        else
            icon->replaceColour (juce::Colours::white, theme->fontDim3Color);
    }

    repaint();
}

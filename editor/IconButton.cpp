/*
 * A button that hands its layout, painting and enablement changes to an IconCaption whose icon
 * arrives in white, is fitted to its square and stays white while enabled.
 */
#include "editor/IconButton.h"

IconButton::IconButton (const juce::String& buttonText, Theme& t, std::unique_ptr<juce::Drawable> newIcon,
                        juce::Colour* colour)
    : juce::Button (buttonText)
    , caption (*this, t, std::move (newIcon), colour,
               { false, false, juce::Colours::white, juce::Colours::white })
{
    setButtonText (buttonText);
}

void IconButton::resized()
{
    caption.placeIcon();
}

void IconButton::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    caption.paint (g, getButtonText(), highlighted);
}

void IconButton::enablementChanged()
{
    caption.showEnablement();
}

/*
 * Lays out an icon and a caption inside an owner component and colours both for the owner's state.
 * The icon becomes a child of the owner at construction. placeIcon sizes it into the square that
 * getIconArea computes, and paint draws the text into the area right of it. showEnablement
 * recolours the icon by replacing the colour it now holds, which iconColour remembers between
 * calls.
 */
#include "editor/IconCaption.h"

#include "editor/Artwork.h"

IconCaption::IconCaption (juce::Component& ownerToUse, Theme& t, std::unique_ptr<juce::Drawable> newIcon,
                          juce::Colour* colour, Look newLook)
    : owner (ownerToUse)
    , theme (&t)
    , textColour (colour != nullptr ? colour : &t.fontDim1Color)
    , font (t.getFont (captionHeight))
    , icon (std::move (newIcon))
    , look (newLook)
    , iconColour (newLook.arrivesIn)
{
    if (icon != nullptr)
    {
        icon->setInterceptsMouseClicks (false, false);
        owner.addAndMakeVisible (*icon);
    }
}

juce::Rectangle<int> IconCaption::getIconArea() const
{
    const int side = theme->gridUnitSlider + (look.iconWithGap ? theme->gridGap : 0);
    const int width = owner.getWidth();
    const int m = juce::jmin (width, theme->margin);
    // The square is centred over the first side pixels after the margin, or fewer on a narrow
    // owner; e.g. margin 10, side 20 and width 200 give centreX 20 and a left edge at 10.
    const int centreX = m + juce::jmin (width - m, side) / 2;
    return { centreX - side / 2, owner.getHeight() / 2 - side / 2, side, side };
}

juce::Rectangle<int> IconCaption::getTextArea() const
{
    const int textX = getIconArea().getRight() + theme->gridUnitSlider;
    // jmax keeps the width at zero rather than negative when the owner is too narrow for the icon
    // and the gap.
    return { textX, 0, juce::jmax (0, owner.getWidth() - textX), owner.getHeight() };
}

void IconCaption::placeIcon()
{
    if (icon == nullptr)
        return;

    int placement = juce::RectanglePlacement::centred;
    if (look.iconAtOwnSize)
        placement |= juce::RectanglePlacement::doNotResize;
    Artwork::placeInto (*icon, getIconArea().toFloat(), juce::RectanglePlacement (placement));
}

void IconCaption::paint (juce::Graphics& g, const juce::String& text, bool highlighted) const
{
    if (!owner.isEnabled())
        g.setColour (theme->fontDim3Color);
    else if (highlighted)
        g.setColour (juce::Colours::white);
    else
        g.setColour (*textColour);

    g.setFont (font);
    g.drawText (text, getTextArea(), juce::Justification::centredLeft, true);
}

void IconCaption::showEnablement()
{
    // Decided by the state now rather than by flipping, so that a parent's change that leaves the
    // owner's state as it was changes nothing. Enabled, the darker greys would all but vanish on
    // the black background: they are for what cannot be used.
    if (icon != nullptr)
    {
        const auto wanted
            = owner.isEnabled() ? look.enabledIcon.value_or (*textColour) : theme->fontDim3Color;
        // replaceColour swaps only the colour the artwork holds now, so iconColour must follow
        // every change or later calls would look for a colour that is no longer there.
        icon->replaceColour (iconColour, wanted);
        iconColour = wanted;
    }

    owner.repaint();
}

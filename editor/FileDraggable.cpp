#include "editor/FileDraggable.h"

#include "editor/Artwork.h"

FileDraggable::FileDraggable (const juce::String& newText, Theme& t, std::unique_ptr<juce::Drawable> newIcon,
                              juce::Colour* colour)
    : theme (&t)
    , textColour (colour != nullptr ? colour : &t.fontDim1Color)
    , font (t.getFont (captionHeight))
    , icon (std::move (newIcon))
    , text (newText)
{
    if (icon != nullptr)
    {
        icon->setInterceptsMouseClicks (false, false);
        addAndMakeVisible (*icon);
    }

    // The icon arrives in the disabled colour; an area that starts enabled would otherwise keep it
    // until its first disable and enable.
    enablementChanged();
}

void FileDraggable::setText (const juce::String& newText)
{
    if (newText != text)
    {
        text = newText;
        repaint();
    }
}

juce::Rectangle<int> FileDraggable::getIconArea() const
{
    const int side = theme->gridUnitSlider + theme->gridGap;
    const int m = juce::jmin (getWidth(), theme->margin);
    const int centreX = m + juce::jmin (getWidth() - m, side) / 2;
    return { centreX - side / 2, getHeight() / 2 - side / 2, side, side };
}

void FileDraggable::resized()
{
    // Drawn at its own size: its 1-pixel strokes stay sharp only when not scaled.
    if (icon != nullptr)
        Artwork::placeInto (*icon, getIconArea().toFloat(),
                            juce::RectanglePlacement (juce::RectanglePlacement::centred
                                                      | juce::RectanglePlacement::doNotResize));
}

void FileDraggable::paint (juce::Graphics& g)
{
    if (!isEnabled())
        g.setColour (theme->fontDim3Color);
    else if (isMouseOver (true))
        g.setColour (juce::Colours::white);
    else
        g.setColour (*textColour);

    g.setFont (font);
    g.drawText (text, getTextArea(), juce::Justification::centredLeft, true);
}

juce::Rectangle<int> FileDraggable::getTextArea() const
{
    const int textX = getIconArea().getRight() + theme->gridUnitSlider;
    return { textX, 0, juce::jmax (0, getWidth() - textX), getHeight() };
}

void FileDraggable::enablementChanged()
{
    // Enabled, the icon takes the caption's grey: the darker greys are for what cannot be used and
    // all but vanish on the black background.
    if (icon != nullptr)
    {
        const auto wanted = isEnabled() ? *textColour : theme->fontDim3Color;
        icon->replaceColour (iconColour, wanted);
        iconColour = wanted;
    }

    repaint();
}

void FileDraggable::mouseDown (const juce::MouseEvent&)
{
    dragsSincePress = 0;
}

void FileDraggable::mouseDrag (const juce::MouseEvent&)
{
    ++dragsSincePress;
    onDrag();
}

#include "editor/FileDraggable.h"

FileDraggable::FileDraggable (const juce::String& newText, Theme& t, std::unique_ptr<juce::Drawable> newIcon,
                              juce::Colour* colour)
    : caption (*this, t, std::move (newIcon), colour, { true, true, t.fontDim3Color, std::nullopt })
    , text (newText)
{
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

void FileDraggable::resized()
{
    caption.placeIcon();
}

void FileDraggable::paint (juce::Graphics& g)
{
    caption.paint (g, text, isMouseOver (true));
}

void FileDraggable::enablementChanged()
{
    caption.showEnablement();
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

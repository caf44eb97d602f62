#include "editor/InputStartMarkerComponent.h"

InputStartMarkerComponent::InputStartMarkerComponent (Theme themeToUse)
    : theme (std::move (themeToUse))
{
    setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
    setAlwaysOnTop (true);
}

void InputStartMarkerComponent::paint (juce::Graphics& g)
{
    g.setColour (isEnabled() ? theme.fontMainColor : theme.fontDim3Color);
    g.fillRect (getWidth() / 2, 0, 1, getHeight());
}

void InputStartMarkerComponent::resized()
{
    // Wholly inside vertically. Sideways the centre may reach the first and the last pixel column
    // of the view and no further: at the left that takes width - width/2 pixels on screen, at the
    // right width/2 + 1 (the centre lies right of the middle for even widths).
    const int half = getWidth() / 2;
    constrainer.setMinimumOnscreenAmounts (getHeight(), getWidth() - half, getHeight(), half + 1);
}

void InputStartMarkerComponent::mouseDown (const juce::MouseEvent& e)
{
    dragger.startDraggingComponent (this, e);
}

void InputStartMarkerComponent::mouseDrag (const juce::MouseEvent& e)
{
    dragger.dragComponent (this, e, &constrainer);
    onDrag();
}

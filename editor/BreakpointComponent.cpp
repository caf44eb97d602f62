#include "editor/BreakpointComponent.h"

void BreakpointComponent::paint (juce::Graphics& g)
{
    if (!isEnabled())
        return;

    const bool active = isMouseOverOrDragging();
    g.setColour (active || colour == nullptr ? juce::Colours::white : *colour);
    g.fillRect (2, 2, juce::jmax (0, getWidth() - 4), juce::jmax (0, getHeight() - 4));
}

void BreakpointComponent::mouseDown (const juce::MouseEvent& e)
{
    onFocus();
    setMouseCursor (juce::MouseCursor::NormalCursor);
    // Above and below, seven pixels stay on screen, enough to grab the handle again. Sideways the
    // amounts let the centre reach the first and the last pixel column and no further, so that a
    // breakpoint can be dragged onto the very first and last sample in view.
    const int half = getWidth() / 2;
    constrainer.setMinimumOnscreenAmounts (7, getWidth() - half, 7, half + 1);
    dragger.startDraggingComponent (this, e);
}

void BreakpointComponent::mouseDrag (const juce::MouseEvent& e)
{
    onFocus();
    dragger.dragComponent (this, e, &constrainer);
    onDrag();
}

void BreakpointComponent::mouseUp (const juce::MouseEvent&)
{
    onFocus();
    setMouseCursor (juce::MouseCursor::UpDownLeftRightResizeCursor);
}

void BreakpointComponent::mouseDoubleClick (const juce::MouseEvent&)
{
    onFocus();
    // Called through a copy: deleting a breakpoint may destroy this handle, and with it the member.
    auto deleteHandler = onDelete;
    deleteHandler();
}

#pragma once

#include "editor/Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** A marker of the input view (start or end): a thin vertical line that is dragged sideways. The
    view decides what a move means and where the marker may rest. */
class InputStartMarkerComponent : public juce::Component, public juce::SettableTooltipClient
{
public:
    explicit InputStartMarkerComponent (Theme theme);

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;

    /** The marker's position on screen: the middle of its width. */
    int getCentre() const noexcept { return getX() + getWidth() / 2; }
    void setCentre (int x) { setTopLeftPosition (x - getWidth() / 2, getY()); }

    std::function<void()> onDrag = [] {};

protected:
    Theme theme;
    juce::ComponentBoundsConstrainer constrainer;
    juce::ComponentDragger dragger;
};

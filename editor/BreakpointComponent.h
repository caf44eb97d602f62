#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The handle of one breakpoint: a small square that is dragged to move the breakpoint and
    double-clicked to delete it. The envelope layer that owns it decides what a move means. */
class BreakpointComponent : public juce::SettableTooltipClient, public juce::Component
{
public:
    BreakpointComponent() = default;

    void paint (juce::Graphics&) override;
    void resized() override { }
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

    juce::ComponentDragger dragger;
    juce::ComponentBoundsConstrainer constrainer;
    std::function<void()> onDrag = [] {};
    std::function<void()> onDelete = [] {};
    std::function<void()> onFocus = [] {};
    /** The fill, one of the theme's colours, so that a changed theme shows at the next paint. */
    const juce::Colour* colour = nullptr;
};

/*
 * Declares a look that keeps a pointer to a theme, which every overridden draw call reads for
 * colours, font and the slider grid unit. Linear sliders are drawn wholly by drawLinearSlider, its
 * background and thumb hooks are empty, and rotary sliders draw nothing.
 */
#pragma once

#include "editor/Theme.h"

/** The window's flat, dark style: the framework's buttons, labels, tooltips, bubbles and sliders drawn
    in the theme's colours. Reads the theme at every draw, so theme edits show at the next repaint. */
class CustomLookAndFeel : public juce::LookAndFeel_V4
{
public:
    explicit CustomLookAndFeel (Theme&);

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    void drawTickBox (juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked,
                      bool enabled, bool highlighted, bool down) override;
    void drawBubble (juce::Graphics&, juce::BubbleComponent&, const juce::Point<float>& tip,
                     const juce::Rectangle<float>& body) override;
    void drawLabel (juce::Graphics&, juce::Label&) override;
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float pos, float minPos,
                           float maxPos, juce::Slider::SliderStyle, juce::Slider&) override;
    void drawLinearSliderBackground (juce::Graphics&, int, int, int, int, float, float, float,
                                     juce::Slider::SliderStyle, juce::Slider&) override
    {
    }
    void drawLinearSliderThumb (juce::Graphics&, int, int, int, int, float, float, float,
                                juce::Slider::SliderStyle, juce::Slider&) override
    {
    }
    /* A rotary slider drawn with this look shows nothing at all. */
    void drawRotarySlider (juce::Graphics&, int, int, int, int, float, float, float, juce::Slider&) override
    {
    }
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;
    void drawCornerResizer (juce::Graphics&, int w, int h, bool mouseOver, bool dragging) override;

private:
    /* Not owned: the theme must outlive this look, since each draw dereferences it. */
    Theme* theme;
};

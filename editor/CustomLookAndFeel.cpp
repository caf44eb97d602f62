/*
 * Draws the framework's widgets flat, reading colours, fonts and sizes through a theme pointer
 * kept since construction. Buttons, tick boxes and labels choose among the theme's text colours by
 * enabled, hover and press state, and labels draw nothing while being edited. The linear slider
 * shows only its two range ends, brightening the thumb nearer the mouse during a press. Tooltips,
 * bubbles and the corner resizer draw simple shapes, the resizer only under the mouse.
 */
#include "editor/CustomLookAndFeel.h"

CustomLookAndFeel::CustomLookAndFeel (Theme& t)
    : theme (&t)
{
}

void CustomLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                              bool highlighted, bool down)
{
    auto bounds = button.getLocalBounds();
    g.setColour (theme->backgroundColor);
    g.fillRect (bounds);

    // Disabled wins over hover, and a pressed button, hovered or not, gets the same fontDim2Color
    // outline as an idle one.
    if (!button.isEnabled())
        g.setColour (theme->fontDim3Color);
    else if (highlighted && !down)
        g.setColour (theme->fontMainColor);
    else
        g.setColour (theme->fontDim2Color);

    g.drawRect (bounds, 1);
}

void CustomLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    auto font = getTextButtonFont (button, button.getHeight());
    g.setFont (font);
    g.setColour (button.isEnabled() ? theme->fontMainColor : theme->fontDim3Color);

    // The framework's text inset: small at the top and bottom, and at the sides a share of the
    // corner that a rounded button would have, never more than 0.6 of the font's height.
    const int yIndent = juce::jmin (4, button.proportionOfHeight (0.3f));
    const int cornerSize = juce::jmin (button.getHeight(), button.getWidth()) / 2;
    const int fontHeight = juce::roundToInt (font.getHeight() * 0.6f);
    // For a 100×24 button with a 15-high font, cornerSize is 12 and fontHeight 9, so leftIndent is
    // min(9, 2+6) = 8, or 5 when joined on the left, and yIndent is min(4, 7) = 4.
    const int leftIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    const int textWidth = button.getWidth() - leftIndent - rightIndent;

    // A button narrower than its two indents draws no text; otherwise the text may wrap to two
    // lines.
    if (textWidth > 0)
        g.drawFittedText (button.getButtonText(), leftIndent, yIndent, textWidth,
                          button.getHeight() - 2 * yIndent, juce::Justification::centred, 2);
}

void CustomLookAndFeel::drawTickBox (juce::Graphics& g, juce::Component& component, float, float, float,
                                     float, bool ticked, bool, bool highlighted, bool down)
{
    // The box is one slider grid unit square, centred in the whole component whatever x, y, w and
    // h the framework passes; it is filled when ticked and outlined when not.
    const int side = theme->gridUnitSlider;
    const juce::Rectangle<int> box (component.getWidth() / 2 - side / 2, component.getHeight() / 2 - side / 2,
                                    side, side);
    g.setColour (highlighted && !down ? theme->fontMainColor : theme->fontDim1Color);

    if (ticked)
        g.fillRect (box);
    else
        g.drawRect (box, 1);
}

void CustomLookAndFeel::drawBubble (juce::Graphics& g, juce::BubbleComponent&, const juce::Point<float>&,
                                    const juce::Rectangle<float>& body)
{
    // The tip is ignored and the theme is not used: the body is a fixed dark red rectangle with no
    // pointer toward the tip.
    g.setColour (juce::Colours::darkred);
    g.fillRect (body);
}

void CustomLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    if (label.isBeingEdited())
        return;

    g.setFont (theme->getFont());
    g.setColour (label.isEnabled() ? theme->fontDim1Color : theme->fontDim2Color);
    // Uses the theme's font rather than the label's own, and ends text too wide for the label with
    // an ellipsis.
    g.drawText (label.getText(), label.getLocalBounds(), label.getJustificationType(), true);
}

void CustomLookAndFeel::drawLinearSlider (juce::Graphics& g, int, int y, int, int height, float, float minPos,
                                          float maxPos, juce::Slider::SliderStyle, juce::Slider& slider)
{
    // Only the range ends are drawn, as a one-pixel marker of full height at each; the current
    // position and the track are not shown.
    g.setColour (juce::Colours::dimgrey);
    g.fillRect ((int) minPos, y, 1, height);
    g.fillRect ((int) maxPos, y, 1, height);

    const auto full = juce::Colours::white;
    auto minColour = full.withBrightness (0.5f);
    auto maxColour = minColour;

    if (slider.isMouseButtonDown())
    {
        // The thumb the mouse would take lights up; the other one stays visible but dimmer.
        const auto mouseX = (float) slider.getMouseXYRelative().x;
        // Distances are rounded to whole pixels and a tie goes to the min thumb: with minPos 40.4,
        // maxPos 60 and the mouse at 50, both round to 10 and min lights.
        const bool minIsCloser
            = juce::roundToInt (std::abs (mouseX - minPos)) <= juce::roundToInt (std::abs (mouseX - maxPos));
        minColour = minIsCloser ? full : full.withBrightness (0.7f);
        maxColour = minIsCloser ? full.withBrightness (0.7f) : full;
    }

    constexpr float thumb = 9.0f;
    g.setColour (minColour);
    // Starting 4 pixels left with a width of 9 puts the square over 4 pixels on each side of the
    // marker column, hanging from the top.
    g.fillRect (juce::Rectangle<float> (minPos - 4.0f, (float) y, thumb, thumb));
    g.setColour (maxColour);
    g.fillRect (juce::Rectangle<float> (maxPos - 4.0f, (float) y, thumb, thumb));
}

void CustomLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.setColour (theme->backgroundColor.withAlpha ((juce::uint8) 0x80));
    g.fillRect (0, 0, width, height);

    juce::AttributedString string;
    string.setJustification (juce::Justification::centred);
    string.setWordWrap (juce::AttributedString::byWord);
    string.append (text, juce::Font (13.0f), theme->fontDim1Color);

    juce::TextLayout layout;
    // Words wrap at no more than 400 pixels, with balanced line lengths, and the layout is drawn
    // centred in the tooltip's area.
    layout.createLayoutWithBalancedLineLengths (string, 400.0f);
    layout.draw (g, { (float) width, (float) height });
}

void CustomLookAndFeel::drawCornerResizer (juce::Graphics& g, int w, int h, bool mouseOver, bool)
{
    if (!mouseOver)
        return;

    const auto fw = (float) w, fh = (float) h;
    g.setColour (theme->fontDim2Color);
    // Two diagonals run from the bottom edge to the right edge, the second from their midpoints;
    // the +1 ends lie a pixel outside the area.
    g.drawLine (0.0f, fh + 1.0f, fw + 1.0f, 0.0f);
    g.drawLine (fw * 0.5f, fh + 1.0f, fw + 1.0f, fh * 0.5f);
}

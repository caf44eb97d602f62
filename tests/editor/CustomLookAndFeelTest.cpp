/*
 * Checks how CustomLookAndFeel paints standard JUCE widgets: text buttons, labels, tick boxes,
 * two-value sliders, tooltips, bubbles and the corner resizer. Whole components are rendered
 * through the window's look. Single look-and-feel calls are drawn straight into a cleared
 * transparent image by drawn, so any pixel a call leaves alone reads as transparentBlack and can
 * be tested as empty. Expected colours are read from the fixture's theme.
 */
#include "Rendering.h"

#include <juce_gui_extra/juce_gui_extra.h>

using Rendering::brightest;
using Rendering::looksLike;
using Rendering::render;
using Rendering::Sheet;

namespace
{
/** Draws one look-and-feel call into a transparent image. */
template <typename Draw> juce::Image drawn (int width, int height, Draw&& draw)
{
    // The true argument clears the image, so every pixel starts as transparentBlack.
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    draw (g);
    return image;
}
} // namespace

// Refers to the window look's theme and look-and-feel. These are rebuilt for every test.
class LookAndFeel : public ::testing::Test
{
protected:
    Rendering::WindowLook look;
    Theme& theme = look.theme;
    CustomLookAndFeel& lookAndFeel = look.lookAndFeel;
};

TEST_F (LookAndFeel, TextButtonIsAFlatBoxOutlinedByState)
{
    juce::TextButton button ("extract");
    button.setSize (80, 27);

    struct Case
    {
        const char* label;
        bool enabled;
        juce::Button::ButtonState state;
        juce::Colour outline, text;
    };

    // Hover changes only the outline, to the main colour. Pressed looks like normal, and disabling
    // dims outline and text together.
    const Case cases[] = {
        { "normal", true, juce::Button::buttonNormal, theme.fontDim2Color, theme.fontMainColor },
        { "hovered", true, juce::Button::buttonOver, theme.fontMainColor, theme.fontMainColor },
        { "pressed", true, juce::Button::buttonDown, theme.fontDim2Color, theme.fontMainColor },
        { "disabled", false, juce::Button::buttonNormal, theme.fontDim3Color, theme.fontDim3Color },
    };

    Sheet sheet ("text-button");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        button.setEnabled (c.enabled);
        button.setState (c.state);
        // a colour the button was given is ignored: the box is the theme's background
        button.setColour (juce::TextButton::buttonColourId, juce::Colours::hotpink);

        // Rendered at 2x over transparent black. (0, 27) is the left edge at mid-height, and (6,
        // 6) lies inside the box, where the background must be painted, not left clear.
        const auto image = render (button, 2.0f, juce::Colours::transparentBlack);
        EXPECT_TRUE (looksLike (image.getPixelAt (0, 27), c.outline, 0)) << "outline";
        EXPECT_TRUE (looksLike (image.getPixelAt (6, 6), theme.backgroundColor, 0)) << "box";
        EXPECT_TRUE (looksLike (brightest (image, { 20, 10, 120, 34 }), c.text, 1)) << "text";
        sheet.add (button);
    }
}

TEST_F (LookAndFeel, LabelsDrawInTheThemesTypefaceAndGreys)
{
    juce::Label label ({}, "analysis:");
    label.setSize (81, 18);
    label.setFont (juce::Font (40.0f)); // the label's own font plays no part

    // The label falls back on this default typeface, since its own 40-pixel font is set aside.
    EXPECT_EQ (juce::Font().getTypefacePtr()->getName(), "Inter") << "the window's default font";

    Sheet sheet ("label");
    sheet.add (label);
    const auto enabled = render (label, 2.0f);
    EXPECT_TRUE (looksLike (brightest (enabled, { 0, 0, 162, 36 }), theme.fontDim1Color, 1));

    // Text of the default 14-pixel height: nothing in the top rows where a 40-pixel font would reach.
    EXPECT_TRUE (looksLike (brightest (enabled, { 0, 0, 162, 4 }), juce::Colours::black, 0));

    // Disabled, the text dims from fontDim1Color to fontDim2Color.
    label.setEnabled (false);
    sheet.add (label);
    EXPECT_TRUE (looksLike (brightest (render (label, 2.0f), { 0, 0, 162, 36 }), theme.fontDim2Color, 1));
}

TEST_F (LookAndFeel, TickBoxIsAGridUnitSquareCentredInTheComponent)
{
    juce::ToggleButton toggle;
    toggle.setSize (30, 20);

    struct Case
    {
        bool ticked, highlighted, down;
        juce::Colour inside, edge;
    };

    // A tick fills the box with fontDim1Color and keeps the edge that colour even when highlighted
    // and pressed. Unticked, the inside stays clear, and highlighting alone turns the edge to the
    // main colour.
    const Case cases[] = {
        { true, false, false, theme.fontDim1Color, theme.fontDim1Color },
        { false, false, false, juce::Colours::transparentBlack, theme.fontDim1Color },
        { false, true, false, juce::Colours::transparentBlack, theme.fontMainColor },
        { true, true, true, theme.fontDim1Color, theme.fontDim1Color },
    };

    for (const auto& c : cases)
    {
        // The area passed in, (0, 0, 5, 5), is not used. The side-9 square is centred in the 30 by
        // 20 toggle: (30 − 9) / 2 = 10.5 and (20 − 9) / 2 = 5.5 land on (11, 6). So (15, 10) is
        // inside, (11, 10) is the left edge and (10, 10) is just outside.
        const auto image = drawn (30, 20,
                                  [&] (juce::Graphics& g) {
                                      lookAndFeel.drawTickBox (g, toggle, 0.0f, 0.0f, 5.0f, 5.0f, c.ticked,
                                                               true, c.highlighted, c.down);
                                  });
        // side 9 at (11, 6)
        EXPECT_TRUE (looksLike (image.getPixelAt (15, 10), c.inside, 0))
            << c.ticked << c.highlighted << c.down;
        EXPECT_TRUE (looksLike (image.getPixelAt (11, 10), c.edge, 0)) << c.ticked << c.highlighted << c.down;
        EXPECT_TRUE (looksLike (image.getPixelAt (10, 10), juce::Colours::transparentBlack, 0));
        EXPECT_TRUE (looksLike (image.getPixelAt (2, 2), juce::Colours::transparentBlack, 0))
            << "given area ignored";
    }
}

TEST_F (LookAndFeel, LinearSliderShowsTwoMarksAndTwoThumbs)
{
    juce::Slider slider (juce::Slider::TwoValueHorizontal, juce::Slider::NoTextBox);
    slider.setSize (100, 20);

    const auto image = drawn (100, 20,
                              [&] (juce::Graphics& g) {
                                  // Current position 50, with the two values at 20 and 80 on a
                                  // 100-pixel track.
                                  lookAndFeel.drawLinearSlider (g, 0, 0, 100, 20, 50.0f, 20.0f, 80.0f,
                                                                slider.getSliderStyle(), slider);
                              });

    // Each of the two values draws a dim grey mark low down, at y 15, and a mid-grey thumb higher
    // up, at y 4.
    for (int x : { 20, 80 })
    {
        EXPECT_TRUE (looksLike (image.getPixelAt (x, 15), juce::Colours::dimgrey, 0)) << "mark at " << x;
        EXPECT_TRUE (looksLike (image.getPixelAt (x, 4), juce::Colours::white.withBrightness (0.5f), 1))
            << "thumb at " << x;
    }

    EXPECT_TRUE (looksLike (image.getPixelAt (50, 15), juce::Colours::transparentBlack, 0))
        << "value not drawn";
}

TEST_F (LookAndFeel, TooltipBubbleAndCornerResizer)
{
    auto image = drawn (
        160, 30, [&] (juce::Graphics& g) { lookAndFeel.drawTooltip (g, "Enables stereo output.", 160, 30); });
    // The tooltip's fill is the theme background at alpha 0x80, so the window shows through it.
    EXPECT_TRUE (looksLike (image.getPixelAt (1, 1), theme.backgroundColor.withAlpha ((juce::uint8) 0x80), 1))
        << "half see-through";
    EXPECT_TRUE (looksLike (brightest (image, { 0, 0, 160, 30 }), theme.fontDim1Color, 2)) << "text";
    juce::Image shown (juce::Image::RGB, 160, 30, true); // over the window's black, to look at
    juce::Graphics (shown).drawImageAt (image, 0, 0);
    Rendering::savePng (shown, "tooltip");

    juce::BubbleMessageComponent bubble;
    image = drawn (100, 40,
                   [&] (juce::Graphics& g) {
                       // The tip position (0, 0) lies outside the body (10, 10, 80, 20).
                       lookAndFeel.drawBubble (g, bubble, { 0.0f, 0.0f }, { 10.0f, 10.0f, 80.0f, 20.0f });
                   });
    // (50, 20) is the body's middle, filled dark red. (5, 5) lies between tip and body, where an
    // arrow would be drawn.
    EXPECT_TRUE (looksLike (image.getPixelAt (50, 20), juce::Colours::darkred, 0));
    EXPECT_TRUE (looksLike (image.getPixelAt (5, 5), juce::Colours::transparentBlack, 0)) << "no arrow";

    // Neither mouse-over nor dragging, so nothing is drawn.
    image = drawn (18, 18,
                   [&] (juce::Graphics& g) { lookAndFeel.drawCornerResizer (g, 18, 18, false, false); });
    EXPECT_TRUE (looksLike (brightest (image, { 0, 0, 18, 18 }), juce::Colours::transparentBlack, 0))
        << "hidden";

    image
        = drawn (18, 18, [&] (juce::Graphics& g) { lookAndFeel.drawCornerResizer (g, 18, 18, true, false); });
    // With the mouse over, a line crosses the middle pixel at partial coverage. Its colour with
    // alpha forced to full must be fontDim2Color within 2, while the corner (2, 2) stays clear.
    const auto middle = image.getPixelAt (9, 9);
    EXPECT_GT (middle.getAlpha(), 0x40) << "long line through the middle";
    EXPECT_TRUE (looksLike (middle.withAlpha ((juce::uint8) 0xff), theme.fontDim2Color, 2));
    EXPECT_TRUE (looksLike (image.getPixelAt (2, 2), juce::Colours::transparentBlack, 0));
}

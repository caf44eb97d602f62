/*
 * Checks that each of the editor's own controls lays out and paints in the theme's colours in
 * every state it can be in. Each test builds a control on the fixture's theme and sets its
 * enabled, toggle and hover state. It then renders the control, often at twice its size, and
 * compares chosen pixels, or the brightest pixel of an area, with the expected theme colour. The
 * tolerance is 0 for flat fills and 1 or 2 for antialiased text. Each checked state is added to a
 * named Sheet. The fixture is rebuilt for every test, so a theme colour edited in one test never
 * reaches the next.
 */
#include "Rendering.h"

#include "editor/AlertLabel.h"
#include "editor/Artwork.h"
#include "editor/FileButton.h"
#include "editor/FileDraggable.h"
#include "editor/Header.h"
#include "editor/IconButton.h"
#include "editor/PlainButton.h"
#include "editor/PlainToggleButton.h"
#include "editor/PlayButton.h"
#include "editor/VerticalBreak.h"

using Rendering::brightest;
using Rendering::looksLike;
using Rendering::render;
using Rendering::Sheet;

namespace
{
// Sets the state by hand instead of through mouse events. Pressed wins over hovered, so hovered
// false with down true still gives buttonDown.
void setHover (juce::Button& button, bool hovered, bool down = false)
{
    button.setState (down          ? juce::Button::buttonDown
                         : hovered ? juce::Button::buttonOver
                                   : juce::Button::buttonNormal);
}
} // namespace

// theme refers to the look's own theme. A colour changed through it, as the accent test does, is
// the colour that controls built on it will read.
class Controls : public ::testing::Test
{
protected:
    Rendering::WindowLook look;
    Theme& theme = look.theme;
};

TEST_F (Controls, ToggleButtonFollowsItsStateTable)
{
    // One row per state gives the colour expected inside the box, on its edge and in the text. In
    // fill, nullopt means the background shows through. Disabled rows look the same whether on or
    // off, and hover raises the text to the main colour.
    struct Case
    {
        const char* label;
        bool enabled, on, hovered;
        std::optional<juce::Colour> fill; // the box's inside
        juce::Colour edge, text;
    };

    const juce::Colour accent = theme.mixEnvelopeColor;
    const Case cases[] = {
        { "disabled", false, false, false, std::nullopt, theme.fontDim2Color, theme.fontDim2Color },
        { "disabled and on", false, true, false, std::nullopt, theme.fontDim2Color, theme.fontDim2Color },
        { "on, hovered", true, true, true, accent, accent, theme.fontMainColor },
        { "on", true, true, false, accent, accent, theme.fontDim1Color },
        { "off, hovered", true, false, true, std::nullopt, theme.fontMainColor, theme.fontMainColor },
        { "off", true, false, false, std::nullopt, theme.fontDim1Color, theme.fontDim1Color },
    };

    Sheet sheet ("toggle");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // A fresh toggle for each row, so no state from the previous row carries over. Its accent
        // points at the mix envelope colour, the one held in accent.
        PlainToggleButton toggle ("recover", theme, &theme.mixEnvelopeColor);
        toggle.setSize (81, 18);
        toggle.setEnabled (c.enabled);
        toggle.setToggleState (c.on, juce::dontSendNotification);
        setHover (toggle, c.hovered);

        // box (0, 5, 8, 8); text from x 14
        EXPECT_EQ (toggle.getBoxArea(), juce::Rectangle<int> (0, 5, 8, 8));
        EXPECT_EQ (toggle.getTextArea().getX(), 14);

        // At 2x the box (0, 5, 8, 8) covers pixels 0 to 16 across and 10 to 26 down, so (8, 18) is
        // its middle and (0, 18) its left edge. The text area starts at 14 × 2 = 28 and ends at
        // the image's right edge, 81 × 2 = 162.
        const auto image = render (toggle, 2.0f);
        EXPECT_TRUE (looksLike (image.getPixelAt (8, 18), c.fill.value_or (theme.backgroundColor), 0))
            << "box inside";
        EXPECT_TRUE (looksLike (image.getPixelAt (0, 18), c.edge, 0)) << "box edge";
        EXPECT_TRUE (looksLike (brightest (image, { 28, 0, 134, 36 }), c.text, 1)) << "text";
        sheet.add (toggle);
    }
}

TEST_F (Controls, ToggleAccentIsReadFromTheThemeAtEveryPaint)
{
    // plain gets no accent pointer, so its ticked box falls back to fontDim1Color. tonal keeps a
    // pointer to the theme's tonal colour.
    PlainToggleButton plain ("mono", theme);
    PlainToggleButton tonal ("tonality", theme, &theme.tonalEnvelopeColor);

    for (auto* toggle : { &plain, &tonal })
    {
        toggle->setSize (81, 18);
        toggle->setToggleState (true, juce::dontSendNotification);
    }

    // At 1x, (4, 9) is the middle of the 8-pixel box placed at (0, 5).
    EXPECT_TRUE (looksLike (render (plain).getPixelAt (4, 9), theme.fontDim1Color, 0)) << "default accent";

    // The colour changes after the toggle was built. Orange shows only if the button reads the
    // colour through its pointer when it paints, not a copy taken at construction.
    theme.tonalEnvelopeColor = juce::Colours::orange;
    EXPECT_TRUE (looksLike (render (tonal).getPixelAt (4, 9), juce::Colours::orange, 0))
        << "edited theme colour";
}

TEST_F (Controls, PlayButtonDrawsTriangleTextAndOutlineByState)
{
    PlayButton button (theme);
    button.setButtonText ("output");
    button.setSize (100, 27);

    // The default theme's example: triangle from x 9 to x 15.8, text from x 26.
    const auto triangle = button.getTriangle().getBounds();
    EXPECT_FLOAT_EQ (triangle.getX(), 9.0f);
    EXPECT_FLOAT_EQ (triangle.getRight(), 15.8f);
    EXPECT_FLOAT_EQ (triangle.getY(), 9.0f);
    EXPECT_FLOAT_EQ (triangle.getBottom(), 17.0f);
    EXPECT_EQ (button.getTextArea().getX(), 26);
    // The text area must end inside the 100-pixel width, so the caption is not clipped on the
    // right.
    EXPECT_LE (button.getTextArea().getRight(), button.getWidth());

    struct Case
    {
        const char* label;
        bool enabled, hovered, down;
        juce::Colour outline, graphics;
    };

    // One button serves every row, so each row sets enablement and state in full. A disabled
    // button's outline is the background colour, so no outline is seen.
    const Case cases[] = {
        { "normal", true, false, false, theme.fontDim3Color, theme.fontMainColor },
        { "hovered", true, true, false, theme.fontDim3Color, theme.fontMainColor },
        { "pressed", true, true, true, theme.fontDim2Color, theme.fontMainColor },
        { "disabled", false, false, false, theme.backgroundColor, theme.fontDim2Color },
    };

    Sheet sheet ("play-button");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        button.setEnabled (c.enabled);
        setHover (button, c.hovered, c.down);
        // (0, 13) is the left edge at mid-height of the 27-pixel button. (11, 13) lies inside the
        // triangle, which spans x 9 to 15.8 and y 9 to 17. At 2x the text area from x 26 starts at
        // 52 in a 54-pixel-high image.
        const auto image = render (button);
        EXPECT_TRUE (looksLike (image.getPixelAt (0, 13), c.outline, 0)) << "outline";
        EXPECT_TRUE (looksLike (image.getPixelAt (11, 13), c.graphics, 0)) << "triangle";
        EXPECT_TRUE (looksLike (brightest (render (button, 2.0f), { 52, 0, 140, 54 }), c.graphics, 1))
            << "text";
        sheet.add (button);
    }
}

TEST_F (Controls, IconButtonIconAndTextFollowEnablementAndHover)
{
    // The last argument is the colour the text takes at rest, enabled and not hovered, as the
    // first text check confirms.
    IconButton save ("save as", theme, Artwork::createSaveIcon(), &theme.fontDim1Color);
    save.setSize (69, 22);
    ASSERT_NE (save.caption.getIcon(), nullptr);
    EXPECT_EQ (save.caption.getIconArea(), juce::Rectangle<int> (9, 7, 9, 9));

    // Areas in 1x pixels; text * 2 scales them for the renders at twice the size.
    const juce::Rectangle<int> icon (9, 7, 9, 9), text (27, 0, 42, 22);
    EXPECT_EQ (save.caption.getTextArea(), text);
    EXPECT_LE (save.caption.getFont().getStringWidthFloat (save.getButtonText()), (float) text.getWidth())
        << "the text fits the button the window gives it, without an ellipsis";
    Sheet sheet ("icon-button");

    // The arrow's shaft is drawn on a pixel column: full white there shows the icon is sharp.
    auto image = render (save);
    EXPECT_TRUE (looksLike (brightest (image, icon), juce::Colours::white, 0)) << "sharp white icon";
    EXPECT_TRUE (looksLike (brightest (render (save, 2.0f), text * 2), theme.fontDim1Color, 1));
    sheet.add (save);

    // Hover turns the text white. It is cleared again before the disabled checks so it cannot hide
    // their colours.
    setHover (save, true);
    EXPECT_TRUE (looksLike (brightest (render (save, 2.0f), text * 2), juce::Colours::white, 1)) << "hovered";
    sheet.add (save);
    setHover (save, false);

    // Disabling dims icon and text to fontDim3Color. Enabling again must bring back the white
    // icon, proving the dim colour is not left over from the disabled paint.
    save.setEnabled (false);
    image = render (save);
    EXPECT_TRUE (looksLike (brightest (image, icon), theme.fontDim3Color, 0)) << "disabled icon";
    EXPECT_TRUE (looksLike (brightest (render (save, 2.0f), text * 2), theme.fontDim3Color, 1))
        << "disabled text";
    sheet.add (save);

    save.setEnabled (true);
    EXPECT_TRUE (looksLike (brightest (render (save), icon), juce::Colours::white, 0)) << "enabled again";
}

TEST_F (Controls, DragAreaIconMatchesEnablementFromTheStartAndCallsOnDrag)
{
    FileDraggable drag ("drag and drop", theme, Artwork::createDragIcon (theme), &theme.fontDim1Color);
    drag.setSize (107, 22);
    EXPECT_EQ (drag.caption.getIconArea(), juce::Rectangle<int> (9, 5, 13, 13));

    const juce::Rectangle<int> icon (9, 5, 13, 13), text (31, 0, 76, 22);
    EXPECT_EQ (drag.caption.getTextArea(), text);
    EXPECT_LE (drag.caption.getFont().getStringWidthFloat (drag.getText()), (float) text.getWidth())
        << "the text fits the area the window gives it, without an ellipsis";
    Sheet sheet ("drag-area");

    // Drawn unscaled with its strokes on pixel centres, the icon shows its colour exactly: the
    // caption's grey, readable on the black background, not a grey that all but vanishes on it.
    EXPECT_TRUE (looksLike (brightest (render (drag), icon), theme.fontDim1Color, 0))
        << "enabled from the start";
    // The icon's brightest pixel must keep a contrast of at least 4.5 against the background.
    EXPECT_GE (Rendering::contrast (brightest (render (drag), icon), theme.backgroundColor), 4.5);
    EXPECT_TRUE (looksLike (brightest (render (drag, 2.0f), text * 2), theme.fontDim1Color, 1));
    sheet.add (drag);

    drag.setEnabled (false);
    EXPECT_TRUE (looksLike (brightest (render (drag), icon), theme.fontDim3Color, 0)) << "disabled";
    EXPECT_TRUE (looksLike (brightest (render (drag, 2.0f), text * 2), theme.fontDim3Color, 1));
    sheet.add (drag);

    drag.setEnabled (true);
    EXPECT_TRUE (looksLike (brightest (render (drag), icon), theme.fontDim1Color, 0)) << "enabled again";

    // Calls mouseDrag directly with an event at (40, 10) whose press was at (30, 10), both in
    // drag's own coordinates. Two calls must give two onDrag calls, not one per gesture.
    int drags = 0;
    drag.onDrag = [&] { ++drags; };
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::MouseEvent event (source, { 40.0f, 10.0f }, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &drag, &drag,
                                  juce::Time::getCurrentTime(), { 30.0f, 10.0f },
                                  juce::Time::getCurrentTime(), 1, true);
    drag.mouseDrag (event);
    drag.mouseDrag (event);
    EXPECT_EQ (drags, 2) << "every drag event";
}

TEST_F (Controls, PlainAndFileButtonsTextAndHoverOutline)
{
    PlainButton plain ("extract", theme);
    FileButton file ("Select an audio file", theme);
    // Both buttons are 200 by 27. At 2x the text area, x 18 plus width 382, reaches the image's
    // right edge at 400.
    plain.setSize (200, 27);
    file.setSize (200, 27);
    const juce::Rectangle<int> text (18, 0, 382, 54); // at 2x, from the margin on

    struct Case
    {
        const char* label;
        bool enabled, hovered, down;
        juce::Colour text;
    };

    // Pressed text falls back to fontDim1Color, the same as at rest. Only hovering without
    // pressing brightens it to the main colour.
    const Case cases[] = {
        { "normal", true, false, false, theme.fontDim1Color },
        { "hovered", true, true, false, theme.fontMainColor },
        { "pressed", true, true, true, theme.fontDim1Color },
        { "disabled", false, false, false, theme.fontDim2Color },
    };

    Sheet sheet ("file-button");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);

        // The casts give the initializer list one element type. They compile because FileButton
        // derives from PlainButton, so one loop checks both buttons' text.
        for (auto* button : { static_cast<PlainButton*> (&plain), static_cast<PlainButton*> (&file) })
        {
            button->setEnabled (c.enabled);
            setHover (*button, c.hovered, c.down);
            EXPECT_TRUE (looksLike (brightest (render (*button, 2.0f), text), c.text, 1))
                << button->getButtonText();
        }

        // Only the file button draws an outline, and only when it is enabled, hovered and not
        // pressed. In every row the plain button's left edge stays the background.
        const bool outlined = c.enabled && c.hovered && !c.down;
        EXPECT_TRUE (looksLike (render (file).getPixelAt (0, 13),
                                outlined ? theme.fontDim3Color : theme.backgroundColor, 0))
            << "file button outline";
        EXPECT_TRUE (looksLike (render (plain).getPixelAt (0, 13), theme.backgroundColor, 0))
            << "no outline asked for";
        sheet.add (file);
    }
}

TEST_F (Controls, BreakAlertAndHeader)
{
    // Nine pixels high. The rule is the single middle row, y 4, with background directly above and
    // below.
    VerticalBreak rule (theme);
    rule.setSize (100, 9);
    auto image = render (rule);
    EXPECT_TRUE (looksLike (image.getPixelAt (50, 4), theme.fontDim2Color, 0));
    EXPECT_TRUE (looksLike (image.getPixelAt (50, 3), theme.backgroundColor, 0));
    EXPECT_TRUE (looksLike (image.getPixelAt (50, 5), theme.backgroundColor, 0));

    AlertLabel alert (theme);
    alert.setText ("the selected area is too short");
    alert.setSize (300, 18);
    EXPECT_TRUE (looksLike (brightest (render (alert, 2.0f), { 0, 0, 600, 36 }), theme.fontErrorColor, 2))
        << "enabled";
    Sheet alertSheet ("alert-label");
    alertSheet.add (alert);
    // Disabled, the alert is hidden, not dimmed: its brightest pixel must equal the background
    // exactly.
    alert.setEnabled (false);
    EXPECT_TRUE (looksLike (brightest (render (alert, 2.0f), { 0, 0, 600, 36 }), theme.backgroundColor, 0))
        << "hidden";

    // At 2x the 400 by 36 header renders as 800 by 72 pixels, so logo units scale by 72 / 42.
    Header header (theme, Artwork::createLogo (theme));
    ASSERT_NE (header.getLogo(), nullptr);
    header.setSize (400, 36);
    image = render (header, 2.0f);
    Sheet headerSheet ("header");
    headerSheet.add (header);

    // 42 units high fitted into 36 pixels, at the left: one unit is 12/7 pixels at 2x.
    auto at = [] (float x, float y) { return juce::Point<float> (x, y) * (72.0f / 42.0f); };
    // Logo point (21, 30) maps to (36, 51.4), truncated to pixel (36, 51).
    const auto head = at (21.0f, 30.0f).toInt();
    EXPECT_TRUE (looksLike (image.getPixelAt (head.x, head.y), juce::Colour (0xffff0000), 0))
        << "red stays red";
    // The rim is searched at the left edge, x 0 to 10 and rows 28 to 44 of the 2x image.
    EXPECT_TRUE (looksLike (brightest (image, { 0, 28, 10, 16 }), theme.fontDim1Color, 1))
        << "green rim in fontDim1Color";

    // The letters: main colour at alpha 0xE6 over the black background, nowhere brighter. Drawn twice,
    // or built of pieces that overlap, they would be almost white where that happens.
    const auto wordTopLeft = at (49.0f, 7.0f).toInt(), wordBottomRight = at (167.0f, 32.0f).toInt();
    // Logo points (49, 7) and (167, 32) map to pixels (84, 12) and (286, 54). The brightest pixel
    // between them must be 0xe6 grey within 2.
    EXPECT_TRUE (
        looksLike (brightest (image, { wordTopLeft, wordBottomRight }), juce::Colour (0xffe6e6e6), 2))
        << "the word";
    // (150, 40) maps to pixel (257, 68), below the word's lower edge at row 54.
    EXPECT_TRUE (looksLike (image.getPixelAt (at (150.0f, 40.0f).toInt().x, at (150.0f, 40.0f).toInt().y),
                            theme.backgroundColor, 0))
        << "nothing below the letters";
}

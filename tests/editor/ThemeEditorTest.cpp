/*
 * Tests the panel that edits a Theme it holds by reference, with each fixture building a Theme and
 * an editor over it and counting onChange calls. The rows are checked for order, layout and slider
 * ranges. Slider and toggle edits must write their field and report once each. Colour selectors
 * created by the editor write their named field through changeListenerCallback, keeping alpha only
 * when the selector offers it. Unknown names, fields without a row and broadcasters that are not
 * selectors change nothing, and a selector that outlives the editor reports to no one.
 */
#include "editor/ThemeEditor.h"

#include <gtest/gtest.h>

namespace
{
// Scans only direct children, with no recursion, casting each to Control. A child matches by
// component name or, for buttons, by button text, since toggles are found by their label. Returns
// the first match, or nullptr if none; findChild<juce::Slider> (editor, "baselineGrid") gives
// nullptr because the toggle fails the Slider cast.
template <typename Control> Control* findChild (juce::Component& parent, const juce::String& name)
{
    for (auto* child : parent.getChildren())
    {
        auto* control = dynamic_cast<Control*> (child);

        if (control == nullptr)
            continue;

        if (control->getName() == name)
            return control;

        if (auto* button = dynamic_cast<juce::Button*> (child);
            button != nullptr && button->getButtonText() == name)
            return control;
    }

    return nullptr;
}

void deliverChangeMessages()
{
    // Runs the message loop for 20 ms so that asynchronously posted messages, such as button
    // clicks and colour selector change broadcasts, reach the editor before the assertions read
    // the theme.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}
} // namespace

class ThemeEditorTest : public ::testing::Test
{
protected:
    Theme theme;
    // Declared after theme, so members initialise in that order and the editor is built over an
    // already constructed Theme.
    ThemeEditor editor { theme };
    int changes = 0;

    void SetUp() override
    {
        // Installed after construction, so nothing the constructor does is counted, and changes
        // starts at zero in each test.
        editor.onChange = [this] { ++changes; };
        // 23 rows of 20 pixels take 460 of the 600 pixels, and each row is expected to span the
        // full 300-pixel width.
        editor.setSize (300, 600);
    }
};

TEST_F (ThemeEditorTest, RowsAreTheEditableFieldsInOrderTwentyPixelsEach)
{
    const char* const expected[] = {
        "backgroundColor",
        "fontMainColor",
        "fontDim1Color",
        "fontDim2Color",
        "fontDim3Color",
        "fontErrorColor",
        "gfxMainColor",
        "gfxDim1Color",
        "gfxDim2Color",
        "accent1Color",
        "accent2Color",
        "mixEnvelopeColor",
        "sensitivityEnvelopeColor",
        "envelopeLineColor",
        "extractionInputWaveformColor",
        "extractionOutputWaveformColor",
        "outputGraphZeroLineColor",
        "fontSizeMain",
        "margin",
        "gridUnitSlider",
        "graphSizeFactor",
        "baselineGrid",
        "componentBounds",
    };
    // Fields without a row, such as fontDim4Color and noiseEnvelopeColor, must not appear, which
    // leaves 23 children.
    ASSERT_EQ (editor.getNumChildComponents(), (int) std::size (expected));

    for (int i = 0; i < editor.getNumChildComponents(); ++i)
    {
        auto* child = editor.getChildComponent (i);
        SCOPED_TRACE (expected[i]);
        // Toggle rows are identified by their button text and every other row by its component
        // name.
        const auto shown = dynamic_cast<juce::Button*> (child) != nullptr
            ? dynamic_cast<juce::Button*> (child)->getButtonText()
            : child->getName();
        EXPECT_EQ (shown, expected[i]);
        EXPECT_TRUE (child->isVisible());
        // Row i sits at y = 20 * i; for example, fontSizeMain at index 17 is expected at y = 340.
        EXPECT_EQ (child->getBounds(), juce::Rectangle<int> (0, 20 * i, 300, 20));
    }

    // The sliders start at the theme's values, over their ranges, with their names after the number.
    struct Range
    {
        const char* name;
        double minimum, maximum, interval, value;
    };
    const Range ranges[] = {
        { "fontSizeMain", 1, 40, 1, 36 },
        { "margin", 1, 30, 1, 9 },
        { "gridUnitSlider", 1, 30, 1, 9 },
        { "graphSizeFactor", 0, 1, 0.001, 0.2 },
    };

    for (const auto& r : ranges)
    {
        SCOPED_TRACE (r.name);
        auto* slider = findChild<juce::Slider> (editor, r.name);
        ASSERT_NE (slider, nullptr);
        EXPECT_EQ (slider->getMinimum(), r.minimum);
        EXPECT_EQ (slider->getMaximum(), r.maximum);
        EXPECT_DOUBLE_EQ (slider->getInterval(), r.interval);
        EXPECT_NEAR (slider->getValue(), r.value, 1e-6);
        // The suffix is a space followed by the field name, so the default margin reads as "9
        // margin".
        EXPECT_EQ (slider->getTextValueSuffix(), juce::String (" ") + r.name);
    }
}

TEST_F (ThemeEditorTest, SlidersAndTogglesWriteTheirFieldAtOnce)
{
    // A drag notifies synchronously, as these calls do: the field holds the value before the next
    // message is handled.
    const auto move = [this] (const char* name, double value)
    { findChild<juce::Slider> (editor, name)->setValue (value, juce::sendNotificationSync); };

    // Each synchronous move is one change, so four moves bring the count to 4 below.
    move ("margin", 12.0);
    EXPECT_EQ (theme.margin, 12);
    EXPECT_EQ (changes, 1);

    move ("gridUnitSlider", 30.0);
    EXPECT_EQ (theme.gridUnitSlider, 30);
    move ("fontSizeMain", 40.0);
    EXPECT_EQ (theme.fontSizeMain, 40);

    move ("graphSizeFactor", 0.4567);
    // 0.4567 rounds to the slider's 0.001 interval, giving 0.457, before it is stored as a float.
    EXPECT_FLOAT_EQ (theme.graphSizeFactor, 0.457f) << "snapped to the 0.001 step";
    EXPECT_EQ (changes, 4);

    auto* grid = findChild<juce::ToggleButton> (editor, "baselineGrid");
    auto* bounds = findChild<juce::ToggleButton> (editor, "componentBounds");
    ASSERT_NE (grid, nullptr);
    ASSERT_NE (bounds, nullptr);
    // triggerClick posts its click, so messages must be delivered before the theme shows the new
    // state.
    grid->triggerClick();
    deliverChangeMessages();
    EXPECT_TRUE (theme.baselineGrid);
    EXPECT_FALSE (theme.componentBounds);
    // Turns componentBounds on and baselineGrid back off, three clicks in all, taking the count
    // from 4 to 7.
    bounds->triggerClick();
    grid->triggerClick();
    deliverChangeMessages();
    EXPECT_FALSE (theme.baselineGrid);
    EXPECT_TRUE (theme.componentBounds);
    EXPECT_EQ (changes, 7);
}

TEST_F (ThemeEditorTest, PickedColourIsStoredWithItsAlpha)
{
    // The returned selector is owned by the caller, named after the field and started at that
    // field's current colour.
    auto selector = editor.createColourSelector ("accent1Color", theme.accent1Color);
    EXPECT_EQ (selector->getName(), "accent1Color");
    EXPECT_EQ (selector->getCurrentColour(), theme.accent1Color);
    EXPECT_EQ (selector->getBounds(), juce::Rectangle<int> (0, 0, 300, 400));
    EXPECT_EQ (selector->findColour (juce::ColourSelector::backgroundColourId),
               juce::Colours::transparentBlack);
    deliverChangeMessages();
    EXPECT_EQ (changes, 0) << "opening a picker edits nothing";

    // The default selector shows alpha, so 0x80 survives into the stored colour.
    selector->setCurrentColour (juce::Colour (0x80123456));
    deliverChangeMessages();
    EXPECT_EQ (theme.accent1Color.getARGB(), 0x80123456u);
    EXPECT_EQ (changes, 1);
    // accent2Color keeps its default 0xffffff00.
    EXPECT_EQ (theme.accent2Color.getARGB(), 0xffffff00u) << "only the named field changes";
}

TEST_F (ThemeEditorTest, ColourFromAPickerWithoutAlphaIsOpaque)
{
    // Only the colour space is shown, with no alpha slider, so the stored colour is made opaque:
    // 0x40abcdef becomes 0xffabcdef.
    juce::ColourSelector opaque (juce::ColourSelector::showColourspace);
    opaque.setName ("outputGraphZeroLineColor");
    opaque.setCurrentColour (juce::Colour (0x40abcdef), juce::dontSendNotification);
    // Called directly and synchronously, so no message loop is needed before checking.
    editor.changeListenerCallback (&opaque);
    EXPECT_EQ (theme.outputGraphZeroLineColor.getARGB(), 0xffabcdefu);
    EXPECT_EQ (changes, 1);
}

TEST_F (ThemeEditorTest, OtherNamesAndBroadcastersChangeNothing)
{
    // A copy to compare against after the ignored calls.
    const Theme before = theme;

    // Fields without a row, a slider's name and an unknown one.
    for (const char* name : { "noiseEnvelopeColor", "fontDim4Color", "margin", "nonsense", "" })
    {
        juce::ColourSelector selector;
        selector.setName (name);
        selector.setCurrentColour (juce::Colour (0xff010203), juce::dontSendNotification);
        // "margin" names a slider row rather than a colour, and "" and "nonsense" match no field,
        // so none of these may write.
        editor.changeListenerCallback (&selector);
    }

    juce::ChangeBroadcaster notASelector;
    // A broadcaster that is not a ColourSelector is ignored.
    editor.changeListenerCallback (&notASelector);

    EXPECT_EQ (changes, 0);
    EXPECT_EQ (theme.noiseEnvelopeColor, before.noiseEnvelopeColor);
    EXPECT_EQ (theme.fontDim4Color, before.fontDim4Color);
    EXPECT_EQ (theme.backgroundColor, before.backgroundColor);
    EXPECT_EQ (theme.margin, before.margin);
}

TEST (ThemeEditorLifetime, PickerOutlivingThePanelReportsToNobody)
{
    Theme theme;
    std::unique_ptr<juce::ColourSelector> selector;
    int changes = 0;

    {
        // The editor is destroyed at the end of this block, while the selector it created lives
        // on.
        ThemeEditor editor (theme);
        editor.onChange = [&] { ++changes; };
        selector = editor.createColourSelector ("gfxMainColor", theme.gfxMainColor);
    }

    // Posts a change after the editor is gone; gfxMainColor must keep its default 0xffcacaca and
    // the counter stays at 0.
    selector->setCurrentColour (juce::Colours::red);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (changes, 0);
    EXPECT_EQ (theme.gfxMainColor.getARGB(), 0xffcacacau);
}

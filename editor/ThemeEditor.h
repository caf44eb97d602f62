#pragma once

#include "editor/Theme.h"

#include <juce_gui_extra/juce_gui_extra.h>

/** A panel that edits a Theme while the window runs: a picker for each colour, sliders for the sizes
    and toggles for the two debug drawings, one row of 20 pixels each, named after the field it edits.
    Edits go straight into the theme; views holding a reference show them at their next layout or
    repaint. */
class ThemeEditor : public juce::Component, private juce::ChangeListener
{
public:
    explicit ThemeEditor (Theme&);
    ~ThemeEditor() override;

    /** Called after every edit, once the field holds its new value. */
    std::function<void()> onChange = [] {};

    void resized() override;

    /** The picker a colour row opens: named after the field, showing its colour, with this panel
        listening to it. */
    std::unique_ptr<juce::ColourSelector> createColourSelector (const juce::String& name,
                                                                juce::Colour current);

    /** Takes the colour of a picker whose name is one of the colour fields; ignores anything else. */
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

private:
    void createColorEditor (const juce::String& name, juce::TextButton&, juce::Colour&);
    void createNumberEditor (const juce::String& name, juce::Slider&, int& value, int maximum);
    void createNumberEditor (const juce::String& name, juce::Slider&, float& value, double minimum,
                             double maximum, double interval);
    void createToggleEditor (const juce::String& name, juce::ToggleButton&, bool&);

    Theme& theme;

    static constexpr size_t colourRows = 17;
    std::array<juce::TextButton, colourRows> colourButtons;
    std::vector<std::pair<juce::String, juce::Colour*>> colourFields;

    juce::Slider fontSizeMainSlider, marginSlider, gridUnitSliderSlider, graphSizeFactorSlider;
    juce::ToggleButton baselineGridToggle, componentBoundsToggle;

    // Pickers live in call-out boxes that may outlast this panel; they must stop reporting to it.
    juce::Array<juce::Component::SafePointer<juce::ColourSelector>> openSelectors;
};

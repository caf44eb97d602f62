/*
 * Builds a panel with one row per theme field, each bound by reference to that field, and writes
 * every edit straight into the theme before calling onChange. Colour rows open a picker in a
 * call-out box. The picker carries the field's name, and changeListenerCallback matches that name
 * in colourFields to find the colour to set. Open pickers are tracked so that the destructor can
 * detach from those still alive.
 */
#include "editor/ThemeEditor.h"

ThemeEditor::ThemeEditor (Theme& t)
    : theme (t)
{
    // Pairs each row's name with the theme field it edits; the count must equal colourRows, since
    // the array is sized by it and the loop below walks all of it.
    const std::pair<const char*, juce::Colour*> colours[colourRows] = {
        { "backgroundColor", &theme.backgroundColor },
        { "fontMainColor", &theme.fontMainColor },
        { "fontDim1Color", &theme.fontDim1Color },
        { "fontDim2Color", &theme.fontDim2Color },
        { "fontDim3Color", &theme.fontDim3Color },
        { "fontErrorColor", &theme.fontErrorColor },
        { "gfxMainColor", &theme.gfxMainColor },
        { "gfxDim1Color", &theme.gfxDim1Color },
        { "gfxDim2Color", &theme.gfxDim2Color },
        { "accent1Color", &theme.accent1Color },
        { "accent2Color", &theme.accent2Color },
        { "mixEnvelopeColor", &theme.mixEnvelopeColor },
        { "sensitivityEnvelopeColor", &theme.sensitivityEnvelopeColor },
        { "envelopeLineColor", &theme.envelopeLineColor },
        { "extractionInputWaveformColor", &theme.extractionInputWaveformColor },
        { "extractionOutputWaveformColor", &theme.extractionOutputWaveformColor },
        { "outputGraphZeroLineColor", &theme.outputGraphZeroLineColor },
    };

    for (size_t i = 0; i < colourRows; ++i)
        createColorEditor (colours[i].first, colourButtons[i], *colours[i].second);

    // Integer sizes step by 1 from 1 up to the given maximum; graphSizeFactor steps by 0.001
    // between 0 and 1.
    createNumberEditor ("fontSizeMain", fontSizeMainSlider, theme.fontSizeMain, 40);
    createNumberEditor ("margin", marginSlider, theme.margin, 30);
    createNumberEditor ("gridUnitSlider", gridUnitSliderSlider, theme.gridUnitSlider, 30);
    createNumberEditor ("graphSizeFactor", graphSizeFactorSlider, theme.graphSizeFactor, 0.0, 1.0, 0.001);
    createToggleEditor ("baselineGrid", baselineGridToggle, theme.baselineGrid);
    createToggleEditor ("componentBounds", componentBoundsToggle, theme.componentBounds);
}

ThemeEditor::~ThemeEditor()
{
    // A picker whose call-out box is already gone reads as null through its SafePointer; the rest
    // would otherwise keep calling a destroyed listener.
    for (auto& selector : openSelectors)
        if (selector != nullptr)
            selector->removeChangeListener (this);
}

void ThemeEditor::resized()
{
    int y = 0;

    // Stacks every child in creation order, colour rows first, each 20 pixels high across the full
    // width; 17 colours, 4 sliders and 2 toggles make 460 pixels.
    for (auto* child : getChildren())
    {
        child->setBounds (0, y, getWidth(), 20);
        y += 20;
    }
}

std::unique_ptr<juce::ColourSelector> ThemeEditor::createColourSelector (const juce::String& name,
                                                                         juce::Colour current)
{
    using S = juce::ColourSelector;
    auto selector = std::make_unique<S> (S::showColourAtTop | S::editableColour | S::showSliders
                                         | S::showColourspace | S::showAlphaChannel);
    selector->setName (name);
    // dontSendNotification keeps the initial colour from reaching changeListenerCallback and
    // firing onChange.
    selector->setCurrentColour (current, juce::dontSendNotification);
    selector->setColour (S::backgroundColourId, juce::Colours::transparentBlack);
    selector->setSize (300, 400);
    selector->addChangeListener (this);

    // Drops entries whose picker was deleted with its box, so the list grows only with pickers
    // still open.
    openSelectors.removeIf ([] (const auto& s) { return s == nullptr; });
    openSelectors.add (selector.get());
    return selector;
}

void ThemeEditor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    auto* selector = dynamic_cast<juce::ColourSelector*> (source);

    if (selector == nullptr)
        return;

    const auto name = selector->getName();

    // The name set in createColourSelector is the key; a broadcaster named after no field changes
    // nothing.
    for (auto& [fieldName, colour] : colourFields)
        if (fieldName == name)
        {
            // The picker hands out an opaque colour unless it offers alpha.
            *colour = selector->getCurrentColour();
            onChange();
            return;
        }
}

void ThemeEditor::createColorEditor (const juce::String& name, juce::TextButton& button, juce::Colour& colour)
{
    colourFields.emplace_back (name, &colour);
    button.setButtonText (name);
    button.onClick = [this, name, &button, &colour]
    {
        // The call-out box takes ownership of the picker and is placed next to the button on
        // screen.
        juce::CallOutBox::launchAsynchronously (createColourSelector (name, colour), button.getScreenBounds(),
                                                nullptr);
    };
    addAndMakeVisible (button);
}

void ThemeEditor::createNumberEditor (const juce::String& name, juce::Slider& slider, int& value, int maximum)
{
    slider.setName (name);
    slider.setRange (1.0, maximum, 1.0);
    // Set without notification, so building the panel calls onChange for no row.
    slider.setValue (value, juce::dontSendNotification);
    slider.setTextValueSuffix (" " + name);
    slider.setTextBoxIsEditable (false);
    slider.onValueChange = [this, &slider, &value]
    {
        // The interval of 1 keeps the slider's value whole, so the cast loses nothing.
        value = (int) slider.getValue();
        onChange();
    };
    addAndMakeVisible (slider);
}

void ThemeEditor::createNumberEditor (const juce::String& name, juce::Slider& slider, float& value,
                                      double minimum, double maximum, double interval)
{
    slider.setName (name);
    slider.setRange (minimum, maximum, interval);
    slider.setValue (value, juce::dontSendNotification);
    slider.setTextValueSuffix (" " + name);
    slider.setTextBoxIsEditable (false);
    slider.onValueChange = [this, &slider, &value]
    {
        value = (float) slider.getValue();
        onChange();
    };
    addAndMakeVisible (slider);
}

void ThemeEditor::createToggleEditor (const juce::String& name, juce::ToggleButton& toggle, bool& value)
{
    toggle.setButtonText (name);
    toggle.setToggleState (value, juce::dontSendNotification);
    toggle.onClick = [this, &toggle, &value]
    {
        value = toggle.getToggleState();
        onChange();
    };
    addAndMakeVisible (toggle);
}

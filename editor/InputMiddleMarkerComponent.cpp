/*
 * Paints the middle handle as a tab outline, twice b wide and b high, centred on the bottom edge,
 * with a two-pixel grip mark at each side; it drags like the start marker.
 */
#include "editor/InputMiddleMarkerComponent.h"

InputMiddleMarkerComponent::InputMiddleMarkerComponent (Theme themeToUse)
    : InputStartMarkerComponent (std::move (themeToUse))
{
}

void InputMiddleMarkerComponent::paint (juce::Graphics& g)
{
    const bool enabled = isEnabled();
    // 70% of the grid unit, rounded; e.g. a grid unit of 20 gives 14.
    const int b = juce::roundToInt ((float) theme.gridUnitSlider * 0.7f);
    const int w = getWidth(), h = getHeight();

    g.setColour (enabled ? theme.fontMainColor.withAlpha ((juce::uint8) 0x4c) : theme.fontDim3Color);
    g.drawRect (w / 2 - b, h - b, 2 * b, b, 1);

    // Two grip marks inside the tab's corners.
    g.setColour (enabled ? theme.fontMainColor : theme.fontDim3Color);
    g.fillRect (w / 2 - b, h - 1 - b / 2, 1, 2);
    g.fillRect (w / 2 + b - 1, h - 1 - b / 2, 1, 2);
}

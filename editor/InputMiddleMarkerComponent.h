#pragma once

#include "editor/InputStartMarkerComponent.h"

/** The tab at the bottom of the input view, midway between the markers, that moves the marked
    region as a whole. */
class InputMiddleMarkerComponent : public InputStartMarkerComponent
{
public:
    explicit InputMiddleMarkerComponent (Theme theme);

    void paint (juce::Graphics&) override;
};

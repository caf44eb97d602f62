#pragma once

#include "editor/Theme.h"

/** A thin horizontal rule across its width, separating the bands of the window. */
class VerticalBreak : public juce::Component
{
public:
    explicit VerticalBreak (const Theme&);

    void paint (juce::Graphics&) override;

private:
    Theme theme;
};

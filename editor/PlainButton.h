#pragma once

#include "editor/Theme.h"

/** A text button without a box: grey text that turns white under the mouse. */
class PlainButton : public juce::TextButton
{
public:
    /** justification takes juce::Justification flags, fontStyle juce::Font style flags. */
    PlainButton (const juce::String& buttonText, const Theme&,
                 int justification = juce::Justification::centredLeft, int fontStyle = juce::Font::plain,
                 bool outlineOnHover = false);

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

protected:
    int justification;
    int fontStyle;
    bool outlineOnHover;
    Theme theme;
};

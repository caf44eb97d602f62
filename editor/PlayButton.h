#pragma once

#include "editor/Theme.h"

/** A play triangle followed by the button's text ("input", "output"). */
class PlayButton : public juce::Button
{
public:
    explicit PlayButton (Theme&);

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    /** The triangle's corners for the current size: bottom-left, top-left, tip. */
    juce::Path getTriangle() const;
    /** Where the text is drawn. */
    juce::Rectangle<int> getTextArea() const;

private:
    Theme* theme;
};

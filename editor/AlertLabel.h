#pragma once

#include "editor/Theme.h"

/** One line of error text. The editor shows and hides it by enabling and disabling it. */
class AlertLabel : public juce::Component
{
public:
    /** Keeps a copy of the theme: its error colour and typeface as they were when built. */
    explicit AlertLabel (const Theme&);

    /** Shows `text` in the theme's error colour, or in its dim text colour when it is a plain notice
        (how many hits a consensus used). */
    void setText (const juce::String&, bool isError = true);
    bool isError() const noexcept { return error; }
    const juce::String& getText() const noexcept { return text; }

    void paint (juce::Graphics&) override;
    void enablementChanged() override { repaint(); }

private:
    Theme theme;
    juce::Colour colour;
    juce::Font font;
    juce::String text;
    bool error = true;
};

#pragma once

#include "editor/Theme.h"

/** The strip at the top of the window that shows the logo, fitted to its height at the left. */
class Header : public juce::Component
{
public:
    /** The logo may be null (then the strip stays empty); it is shown as a child. */
    Header (Theme&, std::unique_ptr<juce::Drawable> logo);

    void paint (juce::Graphics&) override { }
    void resized() override;

    juce::Drawable* getLogo() const noexcept { return logo.get(); }

private:
    Theme* theme;
    std::unique_ptr<juce::Drawable> logo;
};

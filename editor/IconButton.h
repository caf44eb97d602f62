#pragma once

#include "editor/Theme.h"

/** A flat button with a small icon at the left and its text beside it ("save as"). */
class IconButton : public juce::Button
{
public:
    /** The icon is drawn in white while enabled and in fontDim3Color while disabled. textColour points
        at a colour of the theme (fontDim1Color when null), read at every repaint. */
    IconButton (const juce::String& buttonText, Theme&, std::unique_ptr<juce::Drawable> icon,
                juce::Colour* textColour = nullptr);

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
    void resized() override;
    void enablementChanged() override;

    juce::Drawable* getIcon() const noexcept { return icon.get(); }
    /** Where the icon is placed: a square of the grid unit, in the button's coordinates. */
    juce::Rectangle<int> getIconArea() const;
    /** Where the text is drawn: from a grid unit right of the icon to the button's right edge. */
    juce::Rectangle<int> getTextArea() const;
    const juce::Font& getFont() const noexcept { return font; }

    /** The caption's height: at the window's default sizes "drag and drop" needs 77.5 pixels at the
        framework's 14 and has 76, so both icon captions are a pixel smaller. */
    static constexpr float captionHeight = 13.0f;

private:
    Theme* theme;
    juce::Colour* textColour;
    juce::Font font;
    std::unique_ptr<juce::Drawable> icon;
};

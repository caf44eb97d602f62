#pragma once

#include "editor/Theme.h"

#include <optional>

/** An icon at the left of a component and a caption beside it, as the save button and the drag-out
    area show them: where each goes, the caption's colour for the owner's state, and the icon's
    colour following the owner's enablement. The owner calls placeIcon from resized, paint from its
    own painting and showEnablement from enablementChanged. */
class IconCaption
{
public:
    /** How the two owners differ. */
    struct Look
    {
        /** Whether the icon's square is the grid unit and the small gap rather than the grid unit. */
        bool iconWithGap = false;
        /** Drawn at its own size rather than fitted to its square: 1-pixel strokes stay sharp only
            when not scaled. */
        bool iconAtOwnSize = false;
        /** The colour the icon's artwork arrives in. */
        juce::Colour arrivesIn = juce::Colours::white;
        /** The icon's colour while enabled; the caption's colour when not given. Disabled, it is
            the theme's fontDim3Color. */
        std::optional<juce::Colour> enabledIcon;
    };

    /** textColour points at a colour of the theme (fontDim1Color when null), read at every repaint. */
    IconCaption (juce::Component& owner, Theme&, std::unique_ptr<juce::Drawable> icon,
                 juce::Colour* textColour, Look);

    juce::Drawable* getIcon() const noexcept { return icon.get(); }
    /** Where the icon is placed: a square of the grid unit (and the gap, by the look), in the
        owner's coordinates. */
    juce::Rectangle<int> getIconArea() const;
    /** Where the caption is drawn: from a grid unit right of the icon to the owner's right edge. */
    juce::Rectangle<int> getTextArea() const;
    const juce::Font& getFont() const noexcept { return font; }

    void placeIcon();
    /** The caption in its colour: fontDim3Color disabled, white highlighted, the text colour else. */
    void paint (juce::Graphics&, const juce::String& text, bool highlighted) const;
    /** Recolours the icon for the owner's enablement now. */
    void showEnablement();

    /** The caption's height: at the window's default sizes "drag and drop" needs 77.5 pixels at the
        framework's 14 and has 76, so both icon captions are a pixel smaller. */
    static constexpr float captionHeight = 13.0f;

private:
    juce::Component& owner;
    Theme* theme;
    juce::Colour* textColour;
    juce::Font font;
    std::unique_ptr<juce::Drawable> icon;
    Look look;
    /** The colour the icon is drawn in now: the one to replace at the next change. */
    juce::Colour iconColour;
};

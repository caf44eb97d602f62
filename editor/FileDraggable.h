#pragma once

#include "editor/Theme.h"

/** The area the result is dragged out of as a file: an icon and a text ("drag and drop"). */
class FileDraggable : public juce::Component
{
public:
    /** The icon arrives in fontDim3Color; while enabled it is drawn in the text's colour. textColour
        points at a colour of the theme (fontDim1Color when null), read at every repaint. */
    FileDraggable (const juce::String& text, Theme&, std::unique_ptr<juce::Drawable> icon,
                   juce::Colour* textColour = nullptr);

    /** Called for every mouse-drag event; the owner starts the external drag from it. */
    std::function<void()> onDrag = [] {};

    void paint (juce::Graphics&) override;
    void resized() override;
    void enablementChanged() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;

    /** Whether the drag event being reported is the first since the mouse was pressed: the framework
        keeps sending drag events while an external drag runs, and one gesture is one drag-out. */
    bool isFirstDragOfPress() const noexcept { return dragsSincePress == 1; }
    void mouseEnter (const juce::MouseEvent&) override { repaint(); }
    void mouseExit (const juce::MouseEvent&) override { repaint(); }

    const juce::String& getText() const noexcept { return text; }
    void setText (const juce::String&);
    juce::Drawable* getIcon() const noexcept { return icon.get(); }
    /** Where the icon is placed: a square of the grid unit plus the small gap. */
    juce::Rectangle<int> getIconArea() const;
    /** Where the text is drawn: from a grid unit right of the icon to the area's right edge. */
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
    juce::String text;
    /** The colour the icon is drawn in now: the one to replace at the next change. */
    juce::Colour iconColour = theme->fontDim3Color;
    int dragsSincePress = 0;
};

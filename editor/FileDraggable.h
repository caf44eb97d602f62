#pragma once

#include "editor/IconCaption.h"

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

    /** The icon and the caption: the icon's square is a grid unit and the small gap, the icon drawn
        at its own size in it. */
    IconCaption caption;

private:
    juce::String text;
    int dragsSincePress = 0;
};

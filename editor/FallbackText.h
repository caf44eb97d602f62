#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Text in the window's typeface with a system font standing in for every character that typeface
    has no glyph for (Chinese, Japanese or Korean names and emoji in a file's path), so that such a
    path is drawn as itself rather than as boxes. Message thread only: the look-ups are cached. */
namespace FallbackText
{
/** Whether `typeface` draws `character` with a glyph of its own, not with the box it draws for
    the characters it lacks. A typeface whose box cannot be told apart counts as having it. */
bool hasGlyph (juce::Typeface& typeface, juce::juce_wchar character);

/** The family of an installed font with a glyph for `character`: a few known fallback families
    first, then any; empty when no installed font has one. */
juce::String familyFor (juce::juce_wchar character);

/** Whether `font` lacks a glyph for any character of `text`. */
bool needsFallback (const juce::String& text, const juce::Font& font);

/** Draws one line of `text` as Graphics::drawFittedText does (a text too wide is squeezed a little,
    then cut with an ellipsis), each run of characters `font` lacks in a fallback family at the same
    height and style. */
void drawFittedLine (juce::Graphics&, const juce::String& text, const juce::Font& font,
                     juce::Rectangle<int> area, juce::Justification);
} // namespace FallbackText

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

struct Theme;

/** The pictures and the typeface compiled into the plug-in. */
namespace Artwork
{
/** The logo, recoloured for the window: green drawn in fontDim1Color, blue in fontMainColor at alpha 0xE6. */
std::unique_ptr<juce::Drawable> createLogo (const Theme&);

/** The icon of the save button, drawn in white. */
std::unique_ptr<juce::Drawable> createSaveIcon();

/** The icon of the drag-out area, with its white already replaced by fontDim3Color. */
std::unique_ptr<juce::Drawable> createDragIcon (const Theme&);

/** A picture parsed from SVG text, or null when the text is not a picture. */
std::unique_ptr<juce::Drawable> parseSvg (const char* data, int size);

/** The embedded Inter Regular typeface, or null when it cannot be created. */
juce::Typeface::Ptr createMainTypeface();

/** Places a picture in an area by the box it was drawn in (an SVG's view box), not by the bounds of
    its strokes, so that strokes drawn on pixel centres stay on pixel centres. */
void placeInto (juce::Drawable&, juce::Rectangle<float> area, juce::RectanglePlacement);
} // namespace Artwork

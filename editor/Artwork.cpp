/*
 * Builds the window's pictures and typeface from data compiled into the binary. Each picture is
 * SVG text parsed into a Drawable, and some then have their placeholder colours swapped for theme
 * colours. placeInto fits a picture to an area by its view box.
 */
#include "editor/Artwork.h"

#include "editor/Theme.h"

#include <VelmoraBinary.h>

namespace Artwork
{
std::unique_ptr<juce::Drawable> parseSvg (const char* data, int size)
{
    // Text that does not parse as XML gives null rather than a picture.
    if (auto xml = juce::parseXML (juce::String::fromUTF8 (data, size)))
        return juce::Drawable::createFromSVG (*xml);

    return nullptr;
}

std::unique_ptr<juce::Drawable> createLogo (const Theme& theme)
{
    auto logo = parseSvg (VelmoraBinary::logo_svg, VelmoraBinary::logo_svgSize);

    if (logo != nullptr)
    {
        logo->replaceColour (juce::Colour (0xff00ff00), theme.fontDim1Color);
        logo->replaceColour (juce::Colour (0xff0000ff), theme.fontMainColor.withAlpha ((juce::uint8) 0xe6));
    }

    return logo;
}

std::unique_ptr<juce::Drawable> createSaveIcon()
{
    return parseSvg (VelmoraBinary::save_svg, VelmoraBinary::save_svgSize);
}

std::unique_ptr<juce::Drawable> createDragIcon (const Theme& theme)
{
    auto icon = parseSvg (VelmoraBinary::drag_svg, VelmoraBinary::drag_svgSize);

    if (icon != nullptr)
        icon->replaceColour (juce::Colours::white, theme.fontDim3Color);

    return icon;
}

juce::Typeface::Ptr createMainTypeface()
{
    return juce::Typeface::createSystemTypefaceFor (VelmoraBinary::InterRegular_otf,
                                                    (size_t) VelmoraBinary::InterRegular_otfSize);
}

void placeInto (juce::Drawable& drawable, juce::Rectangle<float> area, juce::RectanglePlacement placement)
{
    auto box = drawable.getDrawableBounds();

    // A parsed SVG is a composite whose content area is its view box. When that area is empty, the
    // drawn bounds are used instead.
    if (auto* composite = dynamic_cast<juce::DrawableComposite*> (&drawable))
        if (!composite->getContentArea().isEmpty())
            box = composite->getContentArea();

    // An empty area or box would give a degenerate transform, so in that case the picture keeps
    // its transform.
    if (!area.isEmpty() && !box.isEmpty())
        drawable.setTransform (placement.getTransformToFit (box, area));
}
} // namespace Artwork

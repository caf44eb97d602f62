#include "editor/Header.h"

#include "editor/Artwork.h"

Header::Header (Theme& t, std::unique_ptr<juce::Drawable> newLogo)
    : theme (&t)
    , logo (std::move (newLogo))
{
    setInterceptsMouseClicks (false, false);

    // The logo draws itself as a child and nowhere else: painting it a second time would lay its
    // translucent letters over themselves and lose their alpha.
    if (logo != nullptr)
        addAndMakeVisible (*logo);
}

void Header::resized()
{
    if (logo != nullptr)
        Artwork::placeInto (
            *logo, getLocalBounds().toFloat(),
            juce::RectanglePlacement (juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yMid));
}

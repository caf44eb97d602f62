#include "editor/Theme.h"

#include "editor/Artwork.h"

Theme::Theme()
    : envelopeLineColor (juce::Colours::dimgrey)
    , extractionInputWaveformColor (juce::Colours::white.withBrightness (0.5f).withAlpha ((juce::uint8) 0x33))
    , extractionOutputWaveformColor (
          juce::Colours::white.withBrightness (0.7f).withAlpha ((juce::uint8) 0x99))
    , outputGraphZeroLineColor (juce::Colours::yellow.withAlpha ((juce::uint8) 0x80))
{
}

juce::Typeface::Ptr Theme::getTypeface()
{
    if (typeface == nullptr)
        typeface = Artwork::createMainTypeface();

    return typeface;
}

juce::Font Theme::getFont (float height)
{
    // A font built on a null typeface would dereference it; the framework's own face stands in when
    // the embedded one cannot be created.
    if (auto face = getTypeface())
        return juce::Font (face).withHeight (height);

    return juce::Font (height);
}

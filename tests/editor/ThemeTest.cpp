/*
 * Checks Theme's defaults and its lazily made typeface. Sizes, flags and ARGB colours are compared
 * against fixed numbers. getTypeface is then shown to create a typeface named Inter once and keep
 * it in the typeface field, which copies taken afterwards share.
 */
#include "editor/Theme.h"

#include <gtest/gtest.h>

TEST (Theme, DefaultsAreTheWindowsLook)
{
    const Theme theme;

    EXPECT_EQ (theme.margin, 9);
    EXPECT_EQ (theme.marginSmall, 4);
    EXPECT_EQ (theme.gridUnitSlider, 9);
    EXPECT_EQ (theme.gridGap, 4);
    EXPECT_EQ (theme.fontSizeMain, 36);
    EXPECT_EQ (theme.editorWidth, 990);
    EXPECT_EQ (theme.editorHeight, 504);
    EXPECT_FLOAT_EQ (theme.graphSizeFactor, 0.2f);
    EXPECT_FALSE (theme.baselineGrid);
    EXPECT_FALSE (theme.componentBounds);
    EXPECT_EQ (theme.typeface, nullptr);

    // Each colour is paired with its expected ARGB value and compared as a uint32, so alpha
    // differs visibly; for example, 0x33808080 carries alpha 0x33.
    const std::pair<juce::Colour, juce::uint32> colours[] = {
        { theme.backgroundColor, 0xff000000 },
        { theme.fontMainColor, 0xffffffff },
        { theme.fontDim1Color, 0xff909090 },
        { theme.fontDim2Color, 0xff262626 },
        { theme.fontDim3Color, 0xff242424 },
        { theme.fontDim4Color, 0xff1f1f1f },
        { theme.fontErrorColor, 0xffff0000 },
        { theme.gfxMainColor, 0xffcacaca },
        { theme.gfxDim1Color, 0xff262626 },
        { theme.gfxDim2Color, 0xff171717 },
        { theme.accent1Color, 0xffcd5c5c },
        { theme.accent2Color, 0xffffff00 },
        { theme.mixEnvelopeColor, 0xff04cb8f },
        { theme.sensitivityEnvelopeColor, 0xff0008ca },
        { theme.noiseEnvelopeColor, 0xfffc979c },
        { theme.tonalEnvelopeColor, 0xffcd3f02 },
        { theme.envelopeLineColor, 0xff696969 },
        // the three worked out from the framework's named colours
        { theme.extractionInputWaveformColor, 0x33808080 },
        { theme.extractionOutputWaveformColor, 0x99b2b2b2 },
        { theme.outputGraphZeroLineColor, 0x80ffff00 },
    };

    // The index in the message names the failing pair.
    for (size_t i = 0; i < std::size (colours); ++i)
        EXPECT_EQ (colours[i].first.getARGB(), colours[i].second) << "colour " << i;
}

TEST (Theme, TypefaceIsInterCreatedOnceAndSharedByLaterCopies)
{
    Theme theme;
    // Taken before getTypeface, so this copy's typeface stays null.
    const Theme copyBefore = theme;

    auto face = theme.getTypeface();
    ASSERT_NE (face, nullptr);
    EXPECT_EQ (face->getName(), "Inter");
    // A second call returns the same pointer, showing that the typeface is cached in the field
    // rather than rebuilt.
    EXPECT_EQ (theme.getTypeface().get(), face.get()) << "created once";

    // A copy taken before the typeface existed keeps its null pointer; one taken after shares it.
    EXPECT_EQ (copyBefore.typeface, nullptr);
    const Theme copyAfter = theme;
    EXPECT_EQ (copyAfter.typeface.get(), face.get());

    // getFont uses the cached typeface at the requested height.
    EXPECT_EQ (theme.getFont (20.0f).getTypefacePtr().get(), face.get());
    EXPECT_FLOAT_EQ (theme.getFont (20.0f).getHeight(), 20.0f);
}

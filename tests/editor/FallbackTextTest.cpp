/*
 * Checks that text falls back to a font of the system for characters the theme's typeface cannot
 * draw. The checks cover glyph lookup for single characters, a family found for each missing one,
 * and pixel comparisons of one line drawn with and without the fallback. drawnLine renders a
 * string into a fixed 200 by 30 image either way, and differingPixels counts the pixels where two
 * such images disagree, so each claim about drawing becomes a count of changed pixels. A second
 * test draws a file path line with mixed scripts into a saved picture sheet, first wide and then
 * cut narrow.
 */
#include "editor/FallbackText.h"
#include "Rendering.h"
#include "editor/FileButton.h"

namespace
{
const auto chinese = (juce::juce_wchar) 0x9f13; // 鼓, a drum
const auto katakana = (juce::juce_wchar) 0x30ad; // キ
const auto note = (juce::juce_wchar) 0x1f3b5; // an emoji: a musical note

// Draws white on an RGB image that is cleared to black when created. Both branches get the same
// area and the same centred-left placement, so any pixel difference comes from the fallback alone.
// The plain branch allows a single line, matching the one fitted line the fallback draws.
juce::Image drawnLine (const juce::String& text, const juce::Font& font, bool fallback)
{
    juce::Image image (juce::Image::RGB, 200, 30, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);
    if (fallback)
        FallbackText::drawFittedLine (g, text, font, { 0, 0, 200, 30 }, juce::Justification::centredLeft);
    else
    {
        g.setFont (font);
        g.drawFittedText (text, { 0, 0, 200, 30 }, juce::Justification::centredLeft, 1);
    }
    return image;
}

// Walks over the size of a and reads b at the same coordinates, so b must be at least as large.
// That holds here because every image passed in comes from drawnLine at 200 by 30.
int differingPixels (const juce::Image& a, const juce::Image& b)
{
    int differing = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            differing += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    return differing;
}
} // namespace

TEST (FallbackText, AFontOfTheSystemDrawsWhatInterLacks)
{
    Rendering::WindowLook look;
    auto inter = look.theme.getTypeface();
    ASSERT_EQ (inter->getName(), "Inter");

    EXPECT_TRUE (FallbackText::hasGlyph (*inter, 'a'));
    EXPECT_TRUE (FallbackText::hasGlyph (*inter, ' ')) << "an empty glyph of its own is not a box";
    for (const auto c : { chinese, katakana, note })
    {
        SCOPED_TRACE ((int) c);
        EXPECT_FALSE (FallbackText::hasGlyph (*inter, c));
        const auto family = FallbackText::familyFor (c);
        ASSERT_TRUE (family.isNotEmpty()) << "no installed font has it (scripts/install-deps installs some)";
        auto face = juce::Font (family, 14.0f, juce::Font::plain).getTypefacePtr();
        EXPECT_TRUE (FallbackText::hasGlyph (*face, c)) << family;
    }

    const juce::Font font (inter);
    const juce::String ascii ("/home/me/kicks/loop 01.wav");
    EXPECT_FALSE (FallbackText::needsFallback (ascii, font));
    // Zero differing pixels means that, for text needing no fallback, the fallback path must draw
    // exactly what plain drawFittedText draws, down to every pixel.
    EXPECT_EQ (differingPixels (drawnLine (ascii, font, true), drawnLine (ascii, font, false)), 0)
        << "a path Inter can draw is drawn as before";

    // With the fallback the characters are drawn as themselves: each looks unlike the box Inter
    // draws for it, and unlike the others.
    std::vector<juce::Image> glyphs;
    for (const auto c : { chinese, katakana, note })
    {
        const auto text = juce::String::charToString (c);
        EXPECT_TRUE (FallbackText::needsFallback (text, font));
        const auto box = drawnLine (text, font, false);
        glyphs.push_back (drawnLine (text, font, true));
        // More than 20 pixels apart asks for a visibly different shape rather than a few stray
        // pixels. The same margin separates each glyph from the box and, below, the glyphs from
        // one another.
        EXPECT_GT (differingPixels (glyphs.back(), box), 20) << (int) c;
    }
    EXPECT_GT (differingPixels (glyphs[0], glyphs[1]), 20);
    EXPECT_GT (differingPixels (glyphs[1], glyphs[2]), 20);
}

TEST (FallbackText, ThePathLineWithCjkAndEmoji)
{
    Rendering::WindowLook look;
    // Built from UTF-8 byte escapes, so the source file itself holds only ASCII while the string
    // holds the characters the test is named for.
    const auto path
        = juce::String::fromUTF8 ("/home/producer/\xe3\x82\xb5\xe3\x83\xb3\xe3\x83\x97\xe3\x83\xab/"
                                  "\xe9\xbc\x93 \xe5\xba\xa6 \xf0\x9f\x8e\xb5 loop.wav");
    FileButton line (path, look.theme);
    line.setSize (600, 27);
    Rendering::Sheet sheet ("path-line-cjk-emoji");
    sheet.add (line);

    // Cut to a width that cannot hold it: squeezed, then ended with an ellipsis, within the line.
    line.setSize (160, 27);
    sheet.add (line);
    const auto narrow = Rendering::render (line);
    // The area from x 9 to 149 excludes the line's ends. Its brightest pixel must lie more than 10
    // away from black, so some text is still drawn at this width.
    EXPECT_FALSE (
        Rendering::looksLike (Rendering::brightest (narrow, { 9, 0, 140, 27 }), juce::Colours::black, 10))
        << "drawn";
}

#include "editor/FallbackText.h"

#include <map>

namespace FallbackText
{
namespace
{
// Debian's packages with these cover the scripts and symbols of most paths (fonts-noto-cjk,
// fonts-droid-fallback, fonts-symbola, fonts-dejavu). The framework finds only .ttf, .otf, .pfb and
// .pcf files: the CJK fonts Debian ships as .ttc collections are not seen.
const char* const preferredFamilies[] = { "Noto Sans CJK SC",    "Noto Sans CJK JP", "WenQuanYi Micro Hei",
                                          "Droid Sans Fallback", "Symbola",          "DejaVu Sans" };

// A noncharacter: no font has a glyph for it, so what a typeface draws for it is its box.
constexpr juce::juce_wchar surelyMissing = 0x10fffd;

juce::String outlineOf (juce::Typeface& typeface, juce::juce_wchar character)
{
    // The framework's typefaces number their glyphs by character.
    juce::Path path;
    typeface.getOutlineForGlyph ((int) character, path);
    return path.toString();
}
} // namespace

bool hasGlyph (juce::Typeface& typeface, juce::juce_wchar character)
{
    static std::map<std::pair<juce::String, juce::juce_wchar>, bool> known;
    const auto key = std::make_pair (typeface.getName() + "/" + typeface.getStyle(), character);
    if (const auto found = known.find (key); found != known.end())
        return found->second;

    const auto box = outlineOf (typeface, surelyMissing);
    const bool has = character == surelyMissing ? false
        : box.isEmpty()                         ? true
                                                : outlineOf (typeface, character) != box;
    known[key] = has;
    return has;
}

juce::String familyFor (juce::juce_wchar character)
{
    static std::map<juce::juce_wchar, juce::String> known;
    if (const auto found = known.find (character); found != known.end())
        return found->second;

    const auto installed = juce::Font::findAllTypefaceNames();
    juce::StringArray order;
    for (const auto* family : preferredFamilies)
        if (installed.contains (family))
            order.add (family);
    order.addArray (installed);
    order.removeDuplicates (false);

    juce::String chosen;
    for (const auto& family : order)
        if (auto face = juce::Font (family, 14.0f, juce::Font::plain).getTypefacePtr();
            face != nullptr && hasGlyph (*face, character))
        {
            chosen = family;
            break;
        }
    known[character] = chosen;
    return chosen;
}

bool needsFallback (const juce::String& text, const juce::Font& font)
{
    auto face = font.getTypefacePtr();
    if (face == nullptr)
        return false;
    for (auto p = text.getCharPointer(); !p.isEmpty();)
        if (!hasGlyph (*face, p.getAndAdvance()))
            return true;
    return false;
}

void drawFittedLine (juce::Graphics& g, const juce::String& text, const juce::Font& font,
                     juce::Rectangle<int> area, juce::Justification justification)
{
    if (!needsFallback (text, font))
    {
        g.setFont (font);
        g.drawFittedText (text, area, justification, 1);
        return;
    }

    // Runs of characters drawn in one font each, one after the other on a common baseline.
    auto face = font.getTypefacePtr();
    juce::GlyphArrangement line;
    float x = 0.0f;
    juce::String run;
    juce::Font runFont = font;
    const auto flush = [&]
    {
        if (run.isEmpty())
            return;
        line.addLineOfText (runFont, run, x, 0.0f);
        x += runFont.getStringWidthFloat (run);
        run.clear();
    };
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        auto wanted = font;
        if (!hasGlyph (*face, c))
            if (const auto family = familyFor (c); family.isNotEmpty())
                wanted = juce::Font (family, font.getHeight(), font.getStyleFlags());
        if (wanted.getTypefaceName() != runFont.getTypefaceName())
        {
            flush();
            runFont = wanted;
        }
        run += juce::String::charToString (c);
    }
    flush();

    // Too wide: squeezed down to the framework's usual limit, then cut with an ellipsis.
    const auto width = (float) area.getWidth();
    if (x > width && x > 0.0f)
    {
        const float squeeze = juce::jmax (juce::Font::getDefaultMinimumHorizontalScaleFactor(), width / x);
        line.stretchRangeOfGlyphs (0, line.getNumGlyphs(), squeeze);
        if (x * squeeze > width)
        {
            const auto ellipsis = juce::String::charToString (0x2026);
            const float room = width - font.getStringWidthFloat (ellipsis);
            int keep = line.getNumGlyphs();
            while (keep > 0 && line.getGlyph (keep - 1).getRight() > room)
                --keep;
            line.removeRangeOfGlyphs (keep, -1);
            const float end = keep > 0 ? line.getGlyph (keep - 1).getRight() : 0.0f;
            line.addLineOfText (font, ellipsis, end, 0.0f);
        }
    }

    line.justifyGlyphs (0, line.getNumGlyphs(), (float) area.getX(), (float) area.getY(),
                        (float) area.getWidth(), (float) area.getHeight(), justification);
    line.draw (g);
}
} // namespace FallbackText

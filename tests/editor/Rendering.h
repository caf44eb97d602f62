#pragma once

#include "editor/CustomLookAndFeel.h"
#include "editor/Theme.h"

#include <gtest/gtest.h>

#include <cmath>

/** Paints components headless into images the way the window shows them (over the theme's
    background), reads colours back and keeps a PNG of each picture in the build folder. */
namespace Rendering
{
inline juce::Image render (juce::Component& component, float scale = 1.0f,
                           juce::Colour background = juce::Colours::black)
{
    juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) component.getWidth() * scale),
                       juce::roundToInt ((float) component.getHeight() * scale), true);
    juce::Graphics g (image);
    g.fillAll (background);
    g.addTransform (juce::AffineTransform::scale (scale));
    component.paintEntireComponent (g, true);
    return image;
}

inline juce::File pngFolder()
{
    return juce::File (VELMORA_EDITOR_PNG_DIR);
}

inline void savePng (const juce::Image& image, const juce::String& name)
{
    auto file = pngFolder().getChildFile (name + ".png");
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
    juce::PNGImageFormat().writeImageToStream (image, out);
}

/** The brightest pixel in an area, by the sum of its channels: the full colour of text or strokes,
    where anti-aliased edges are only partly covered. */
inline juce::Colour brightest (const juce::Image& image, juce::Rectangle<int> area)
{
    juce::Colour best = juce::Colours::transparentBlack;
    int bestSum = -1;
    area = area.getIntersection (image.getBounds());

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            const int sum = c.getRed() + c.getGreen() + c.getBlue();

            if (sum > bestSum)
            {
                bestSum = sum;
                best = c;
            }
        }

    return best;
}

inline bool near (juce::Colour a, juce::Colour b, int tolerance = 3)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance
        && std::abs (a.getGreen() - b.getGreen()) <= tolerance
        && std::abs (a.getBlue() - b.getBlue()) <= tolerance
        && std::abs (a.getAlpha() - b.getAlpha()) <= tolerance;
}

inline ::testing::AssertionResult looksLike (juce::Colour actual, juce::Colour expected, int tolerance = 3)
{
    if (near (actual, expected, tolerance))
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure()
        << "colour " << actual.toDisplayString (true) << ", expected " << expected.toDisplayString (true);
}

/** The contrast ratio of two opaque colours as the web's accessibility guidelines define it, from
    1 (the same) to 21 (black on white); 4.5 is their least for text. */
inline double contrast (juce::Colour a, juce::Colour b)
{
    const auto luminance = [] (juce::Colour c)
    {
        const auto linear = [] (juce::uint8 v)
        {
            const double x = v / 255.0;
            return x <= 0.03928 ? x / 12.92 : std::pow ((x + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear (c.getRed()) + 0.7152 * linear (c.getGreen()) + 0.0722 * linear (c.getBlue());
    };
    const double la = luminance (a), lb = luminance (b);
    return (juce::jmax (la, lb) + 0.05) / (juce::jmin (la, lb) + 0.05);
}

/** The pixel of an area that differs most from `background` in contrast: the colour text or an
    icon is drawn in there. */
inline juce::Colour mostContrasting (const juce::Image& image, juce::Rectangle<int> area,
                                     juce::Colour background)
{
    juce::Colour best = background;
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (const auto c = image.getPixelAt (x, y);
                contrast (c, background) > contrast (best, background))
                best = c;
    return best;
}

/** Pictures of one control in its states, one under the other, at 1x and 2x, kept as PNG files. */
class Sheet
{
public:
    explicit Sheet (juce::String nameToUse)
        : name (std::move (nameToUse))
    {
    }

    ~Sheet()
    {
        for (float scale : { 1.0f, 2.0f })
        {
            const auto& images = scale == 1.0f ? at1x : at2x;
            int width = 0, height = gap;

            for (const auto& image : images)
            {
                width = juce::jmax (width, image.getWidth());
                height += image.getHeight() + gap;
            }

            juce::Image sheet (juce::Image::RGB, width + 2 * gap, height, true);
            juce::Graphics g (sheet);
            g.fillAll (juce::Colour (0xff101418)); // a tint around the pictures shows where each ends
            int y = gap;

            for (const auto& image : images)
            {
                g.drawImageAt (image, gap, y);
                y += image.getHeight() + gap;
            }

            savePng (sheet, name + (scale == 1.0f ? "@1x" : "@2x"));
        }
    }

    void add (juce::Component& component)
    {
        at1x.push_back (render (component, 1.0f));
        at2x.push_back (render (component, 2.0f));
    }

private:
    static constexpr int gap = 6;
    juce::String name;
    std::vector<juce::Image> at1x, at2x;
};

/** The editor's setting: the look-and-feel as the application's default, with Inter as its sans-serif face.
 */
struct WindowLook
{
    Theme theme;
    CustomLookAndFeel lookAndFeel { theme };

    WindowLook()
    {
        lookAndFeel.setDefaultSansSerifTypeface (theme.getTypeface());
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
        juce::Typeface::clearTypefaceCache();
    }

    ~WindowLook()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        juce::Typeface::clearTypefaceCache();
    }
};
} // namespace Rendering

#include "editor/EnvelopeComponent.h"
#include "Mouse.h"
#include "Rendering.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
/** A layer 442 pixels wide showing samples 0 .. 4410 of a 4411-sample envelope; its area is 201
    pixels high (5 .. 205), so a height fraction is (205 - cy) / 200. */
struct Layer
{
    Theme theme;
    BreakpointEnvelope envelope;
    EnvelopeComponent layer { theme };
    int changes = 0, focuses = 0;

    explicit Layer (
        std::vector<Segment> breakpoints, std::function<double (double)> scale = [] (double h) { return h; },
        std::function<double (double)> unscale = [] (double v) { return v; })
    {
        envelope.setData (4411, 0.0, 1.0, breakpoints);
        layer.setBounds (0, 0, 442, 210);
        layer.viewStart = 0.0;
        layer.viewEnd = 4410.0;
        layer.setEnvelopeData (&envelope, std::move (scale), std::move (unscale));
        layer.onChange = [this] { ++changes; };
        layer.onFocus = [this] { ++focuses; };
    }

    BreakpointComponent& handle (size_t i) { return *layer.breakpointComponents.at (i); }
    juce::Point<int> centre (size_t i) { return handle (i).getBounds().getCentre(); }

    void dragHandle (size_t i, std::initializer_list<juce::Point<int>> path)
    {
        Mouse::drag (handle (i), layer, centre (i), path);
    }

    void doubleClick (size_t i)
    {
        auto& h = handle (i);
        h.mouseDoubleClick (Mouse::event (h, layer, centre (i), centre (i), 2));
    }

    /** The envelope's buffer against a fresh render of its breakpoints, and the handles in step. */
    void expectConsistent()
    {
        auto full = envelope;
        full.renderEnvelopeInBuffer();
        ASSERT_EQ (envelope.buffer.size(), full.buffer.size());
        const auto differs
            = std::mismatch (envelope.buffer.begin(), envelope.buffer.end(), full.buffer.begin());
        EXPECT_EQ (differs.first, envelope.buffer.end())
            << "the in-place render differs from a full one at sample "
            << (differs.first - envelope.buffer.begin());
        ASSERT_EQ (layer.breakpointComponents.size(), envelope.segments.size());

        for (size_t i = 0; i < envelope.segments.size(); ++i)
        {
            if (i > 0)
            {
                EXPECT_LE (envelope.segments[i - 1].x, envelope.segments[i].x) << "order of breakpoint " << i;
            }
            EXPECT_EQ (centre (i), layer.positionOf (envelope.segments[i])) << "handle " << i;
        }
    }
};
} // namespace

TEST (EnvelopeComponent, MapsBreakpointsToPixelsAndBack)
{
    Layer l ({ { 2205, 0.5, 0.0 } });
    EXPECT_EQ (l.layer.graphArea, juce::Rectangle<int> (0, 5, 442, 201));

    // 220.5 pixels: the tie goes to the even pixel.
    EXPECT_EQ (l.centre (0), juce::Point<int> (220, 105));
    EXPECT_EQ (l.layer.sampleAt (220), 2200);
    EXPECT_EQ (l.layer.sampleAt (441), 4410);
    EXPECT_DOUBLE_EQ (l.layer.valueAt (55), 0.75);

    // Dropped one pixel right and back again: the breakpoint lands on the pixel's first sample.
    l.dragHandle (0, { { 221, 105 }, { 220, 105 } });
    EXPECT_EQ (l.envelope.segments[0].x, 2200);
    EXPECT_DOUBLE_EQ (l.envelope.segments[0].y, 0.5);
    EXPECT_EQ (l.handle (0).getTooltip(), "50.0%");
    EXPECT_GE (l.focuses, 3) << "every touch of a handle focuses the layer";
    l.expectConsistent();
}

TEST (EnvelopeComponent, DragsAreHeldByTheNeighboursAndTheArea)
{
    struct Case
    {
        const char* what;
        size_t index;
        juce::Point<int> to;
        int64_t x;
        double y;
    };

    // Breakpoints at pixels 100, 220 and 300; scaled upside down (value 0 at the top), so that the
    // scale is seen to be applied.
    const Case cases[] = {
        { "first to the far left", 0, { -300, 105 }, 0, 0.5 },
        { "last to the far right", 2, { 900, 105 }, 4410, 0.5 },
        { "middle past its right neighbour", 1, { 400, 105 }, 3000, 0.5 },
        { "middle past its left neighbour", 1, { 20, 105 }, 1000, 0.5 },
        // The neighbour at 2205 sits on pixel 220, whose first sample is 2200: the breakpoint
        // stops at its neighbour's sample rather than passing it.
        { "last onto its left neighbour's pixel", 2, { 150, 105 }, 2205, 0.5 },
        { "above the area", 1, { 220, -400 }, 2200, 0.0 },
        { "below the area", 1, { 220, 600 }, 2200, 1.0 },
        { "inside", 1, { 250, 55 }, 2500, 0.25 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Layer l (
            { { 1000, 0.5, 0.0 }, { 2205, 0.5, 0.0 }, { 3000, 0.5, 0.0 } }, [] (double h) { return 1.0 - h; },
            [] (double v) { return 1.0 - v; });
        const auto before = l.envelope.segments;

        l.dragHandle (c.index, { c.to });

        EXPECT_EQ (l.envelope.segments[c.index].x, c.x);
        EXPECT_NEAR (l.envelope.segments[c.index].y, c.y, 1e-12);
        EXPECT_EQ (l.changes, 1);

        for (size_t i = 0; i < before.size(); ++i)
            if (i != c.index)
            {
                EXPECT_EQ (l.envelope.segments[i].x, before[i].x) << "a neighbour moved";
            }

        l.expectConsistent();
    }
}

TEST (EnvelopeComponent, ALongDragRendersInPlaceAtEveryStep)
{
    Layer l ({ { 0, 0.2, 0.0 }, { 1500, 0.9, 0.0 }, { 2500, 0.1, 0.0 }, { 4410, 0.6, 0.0 } });
    const auto from = l.centre (1);
    Mouse::drag (l.handle (1), l.layer, from, {});

    for (auto to : { juce::Point<int> { 180, 30 }, { 240, 200 }, { 60, 120 }, { 0, 0 }, { 260, 100 } })
    {
        l.handle (1).mouseDrag (Mouse::event (l.handle (1), l.layer, to, from));
        l.expectConsistent();
    }

    EXPECT_EQ (l.changes, 5);
}

TEST (EnvelopeComponent, DoubleClickDeletesDownToOneBreakpoint)
{
    Layer l ({ { 1000, 0.2, 0.0 }, { 2205, 0.5, 0.0 }, { 3000, 0.8, 0.0 } });

    l.doubleClick (1);
    ASSERT_EQ (l.envelope.segments.size(), 2u);
    EXPECT_EQ (l.envelope.segments[1].x, 3000);
    l.expectConsistent();

    l.doubleClick (1); // the last handle: the one that was clicked goes
    ASSERT_EQ (l.envelope.segments.size(), 1u);
    EXPECT_EQ (l.envelope.segments[0].x, 1000);

    l.doubleClick (0); // the only one stays, and the edit is still reported
    ASSERT_EQ (l.envelope.segments.size(), 1u);
    EXPECT_EQ (l.changes, 3);
    l.expectConsistent();
    EXPECT_EQ (l.envelope.buffer.front(), 0.2);
    EXPECT_EQ (l.envelope.buffer.back(), 0.2);

    // The remaining handle is bound to the remaining breakpoint.
    l.dragHandle (0, { { 300, 105 } });
    EXPECT_EQ (l.envelope.segments[0].x, 3000);
}

TEST (EnvelopeComponent, TooltipsShowTheHeightFractionInPercent)
{
    Layer identity ({ { 100, 0.54, 0.0 } });
    EXPECT_EQ (identity.handle (0).getTooltip(), "54.0%");

    Layer squared (
        { { 100, 0.25, 0.0 } }, [] (double h) { return h * h; }, [] (double v) { return std::sqrt (v); });
    EXPECT_EQ (squared.handle (0).getTooltip(), "50.0%");
    EXPECT_EQ (squared.centre (0).y, 105) << "placed by its height fraction, halfway up";
}

TEST (EnvelopeComponent, DrawsItsLineAndHandlesOnlyWhileEnabled)
{
    Layer l ({ { 1000, 0.2, 0.0 }, { 3000, 0.8, 0.0 } });
    l.theme.fontMainColor = juce::Colours::orange; // the handles' fill by default
    const auto handleCentre = l.centre (1);

    auto enabled = Rendering::render (l.layer);
    Rendering::savePng (enabled, "envelope-layer");
    EXPECT_TRUE (
        Rendering::looksLike (enabled.getPixelAt (handleCentre.x, handleCentre.y), juce::Colours::orange));
    // The line runs flat from the left edge at the first breakpoint's value (0.2: y 165).
    EXPECT_GT (Rendering::brightest (enabled, { 0, 163, 40, 5 }).getBrightness(), 0.2f);

    l.layer.setEnabled (false);
    const auto disabled = Rendering::render (l.layer);

    for (int y = 0; y < disabled.getHeight(); ++y)
        for (int x = 0; x < disabled.getWidth(); ++x)
            ASSERT_EQ (disabled.getPixelAt (x, y), juce::Colour (0xff000000)) << x << ", " << y;
}

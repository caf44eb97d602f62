#include "editor/XYSlider.h"

#include <gtest/gtest.h>

namespace
{
juce::MouseEvent mouseAt (juce::Component& component, juce::Point<int> position, juce::Point<int> downAt)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(),
             position.toFloat(),
             {},
             0.0f,
             0.0f,
             0.0f,
             0.0f,
             0.0f,
             &component,
             &component,
             now,
             downAt.toFloat(),
             now,
             1,
             position != downAt };
}

/** A slider as the views set it up: one second of 44.1 kHz audio, skewed towards short views. */
struct Surface
{
    XYSlider slider;
    int changes = 0;

    Surface (int width, int zoom, int position)
    {
        slider.setSize (width, 100);
        slider.range = juce::NormalisableRange<double> (0.0, 44099.0, 1.0, 0.1);
        slider.zoom = zoom;
        slider.position = position;
        slider.onViewRangeChange = [this] { ++changes; };
    }

    void drag (juce::Point<int> from, juce::Point<int> to)
    {
        slider.mouseDown (mouseAt (slider, from, from));
        slider.mouseDrag (mouseAt (slider, to, from));
    }

    int sampleAt (int x) const
    {
        return (int) ((float) (slider.position - slider.zoom / 2)
                      + (float) x * ((float) slider.zoom / (float) slider.getWidth()));
    }
};
} // namespace

TEST (XYSlider, SetZoomSnapsToTheRangeAndKeepsTheViewInside)
{
    struct Case
    {
        int zoom, position, expectedZoom, expectedPosition;
    };

    const Case cases[] = {
        { 1001, 100, 1001, 500 }, // centre clamped up to 500 ..
        { 1001, 44000, 1001, 43599 }, // .. and down to 43599
        { 1001, 20000, 1001, 20000 }, // inside: kept
        { 90000, 20000, 44099, 22049 }, // above the range's end: the end, the view centred on the file
        { -5, 7, 0, 7 }, // below the start: zero
    };

    for (const auto& c : cases)
    {
        Surface surface (441, 4410, c.position);
        surface.slider.setZoom (c.zoom);
        EXPECT_EQ (surface.slider.zoom, c.expectedZoom) << "zoom " << c.zoom;
        EXPECT_EQ (surface.slider.position, c.expectedPosition)
            << "zoom " << c.zoom << ", position " << c.position;
        EXPECT_EQ (surface.changes, 0) << "setZoom does not report";
    }
}

TEST (XYSlider, HorizontalDragScrollsTheContentWithTheMouse)
{
    // 100 pixels right on a 441-pixel view of 4410 samples: the view moves 1000 samples to the start.
    Surface surface (441, 4410, 10000);
    surface.drag ({ 200, 50 }, { 300, 50 });
    EXPECT_EQ (surface.slider.position, 9000);
    EXPECT_EQ (surface.slider.zoom, 4410);
    EXPECT_EQ (surface.changes, 1);

    // and back left past the file's end: the view stops at the last full window
    surface.drag ({ 300, 50 }, { 0, 50 });
    EXPECT_EQ (surface.slider.position, 12000);
    for (int i = 0; i < 12; ++i)
        surface.drag ({ 440, 50 }, { 0, 50 });
    EXPECT_EQ (surface.slider.position, 44099 - 2205);

    // A sideways drag leaves any zoom as it was, also those the skewed mapping does not give back exactly.
    for (int zoom : { 441, 1001, 12345, 20000 })
    {
        Surface other (441, zoom, 22000);
        other.drag ({ 100, 50 }, { 150, 50 });
        EXPECT_EQ (other.slider.zoom, zoom);
    }
}

TEST (XYSlider, VerticalDragZoomsAroundTheSampleUnderTheMouse)
{
    struct Case
    {
        int fromZoom, dy, mouseX;
    };

    // up zooms out, down zooms in; 800 pixels sweep the whole range
    // the last zooms out so far that the view would start before the file: it is kept inside
    const Case cases[] = { { 441, -80, 100 }, { 441, -80, 300 }, { 4410, 120, 220 }, { 20000, -40, 50 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("from zoom " + std::to_string (c.fromZoom) + ", dy " + std::to_string (c.dy));
        Surface surface (441, c.fromZoom, 15000);
        const double before = surface.slider.range.convertTo0to1 (c.fromZoom);
        const int anchor = surface.sampleAt (c.mouseX);

        surface.drag ({ c.mouseX, 400 }, { c.mouseX, 400 + c.dy });

        const double proportion = juce::jlimit (0.0, 1.0, before - c.dy / 800.0);
        EXPECT_NEAR (surface.slider.zoom, 44099.0 * std::pow (proportion, 10.0), 1.0);
        EXPECT_NEAR (surface.sampleAt (c.mouseX), anchor, 2) << "the sample under the mouse stays there";
        EXPECT_EQ (surface.changes, 1);
    }

    // Dragging all the way up shows the whole range, whatever the position was.
    Surface surface (441, 441, 30000);
    surface.drag ({ 100, 900 }, { 100, 0 });
    EXPECT_EQ (surface.slider.zoom, 44099);
    EXPECT_EQ (surface.slider.position, 22050); // the only centres that keep the view inside: 22049 .. 22050
}

TEST (XYSlider, DoubleClickGoesToTheOwnerOrNowhere)
{
    Surface surface (441, 4410, 10000);
    const auto click = mouseAt (surface.slider, { 10, 10 }, { 10, 10 });

    surface.slider.mouseDoubleClick (click); // no owner callback: nothing happens

    juce::Point<float> clickedAt;
    surface.slider.onDoubleClick = [&] (const juce::MouseEvent& e) { clickedAt = e.position; };
    surface.slider.mouseDoubleClick (click);
    EXPECT_EQ (clickedAt, juce::Point<float> (10.0f, 10.0f));
    EXPECT_EQ (surface.changes, 0);
}

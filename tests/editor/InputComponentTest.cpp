/*
 * Exercises the input waveform view, starting with its mapping between pixels and samples. It
 * checks the start, end and middle markers and how their drags are held inside the file and in
 * order, and zoom and scroll through its xySlider. It also checks the settled flag that picks a
 * detailed line over the overview form, and the ticks for found kicks. Each test builds a View
 * over a sine file written to a temporary folder, so a real thumbnail loads. Marker drags are made
 * of one mouseDown followed by mouseDrags that all carry the press point as their origin. A
 * separate test checks that the debouncing timer fires once after its last restart.
 */
#include "editor/InputComponent.h"
#include "../extraction/SyntheticKick.h"
#include "Mouse.h"
#include "Rendering.h"
#include "tests/plugin/PluginTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
/** A 441 Hz sine of `seconds` at 44.1 kHz, written into a folder of this run's own that goes when
    the run ends. */
juce::File sineFile (double seconds)
{
    // Static, so every call in the run shares one folder. File names differ only by length, so
    // asking for a length twice writes the same file again.
    static const PluginTest::TempFolder folder;
    const auto file = folder.file ("input-view-" + juce::String (seconds) + "s.wav");
    // Truncated to whole samples: 2.0 s gives 88200 samples and 0.5 s gives 22050.
    const int length = (int) (seconds * 44100.0);
    std::vector<float> samples ((size_t) length);

    for (int i = 0; i < length; ++i)
        samples[(size_t) i]
            = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 441.0 * i / 44100.0);

    // EXPECT rather than ASSERT, because a gtest ASSERT can only be used in a function returning
    // void. A failed write is therefore reported, and the file is returned anyway.
    EXPECT_TRUE (SyntheticKick::writeWav (file, { samples }, 44100.0));
    return file;
}

/** An input view 781 pixels wide showing the first second of a file, the region marked 0 .. 6615. */
struct View
{
    Theme theme;
    InputComponent view { theme };
    juce::int64 length;
    int changes = 0;

    // length is the whole file's sample count. The region 0 .. 6615 given to setInput is 150 ms at
    // 44.1 kHz.
    explicit View (double seconds = 2.0)
        : length ((juce::int64) (seconds * 44100.0))
    {
        view.setBounds (0, 0, 781, 120);
        // onChange is hooked before setInput, so any change the load itself reports is counted in
        // changes as well.
        view.onChange = [this] { ++changes; };
        view.setInput (sineFile (seconds), length, 44100.0, 0, 6615);
    }

    // Presses at the marker's centre, at its vertical middle, and moves only horizontally through
    // xs. No mouseUp is sent, and the tests read positions straight after the last move.
    void drag (InputStartMarkerComponent& marker, std::initializer_list<int> xs)
    {
        const juce::Point<int> from { marker.getCentre(), marker.getBounds().getCentreY() };
        std::vector<juce::Point<int>> path;

        for (int x : xs)
            path.push_back ({ x, from.y });

        // Every drag event carries the press point as its origin, so the component measures each
        // move from where the drag began, not from the previous step.
        marker.mouseDown (Mouse::event (marker, view, from, from));

        for (auto to : path)
            marker.mouseDrag (Mouse::event (marker, view, to, from));
    }
};
} // namespace

TEST (InputComponent, MapsPixelsAndSamplesOfTheVisibleSecond)
{
    View v;
    // zoom is the number of visible samples and position is their centre: one second starting at
    // sample 0, centred on 22050.
    EXPECT_EQ (v.view.xySlider.zoom, 44100);
    EXPECT_EQ (v.view.xySlider.position, 22050);
    // With 781 pixels over 44100 samples, one pixel spans about 56.47 samples. Pixel 100 gives
    // 5646.6, taken down to 5646, and sample 6615 gives 117.1, which lands on pixel 117.
    EXPECT_EQ (v.view.sampleAt (100), 5646);
    EXPECT_EQ (v.view.pixelOf (6615), 117);
    EXPECT_EQ (v.view.startMarker.getCentre(), 0);
    EXPECT_EQ (v.view.endMarker.getCentre(), 117);
    // Halfway between the start at 0 and the end at 117, with integer division: 117 / 2 = 58.
    EXPECT_EQ (v.view.middleMarker.getCentre(), 58);
    // The middle marker is a tab that reaches down to the bottom edge of the 120-pixel view.
    EXPECT_EQ (v.view.middleMarker.getBottom(), 120);

    // Markers beyond the file are brought inside it.
    v.view.setInput (sineFile (2.0), v.length, 44100.0, -50, 100000);
    EXPECT_EQ (v.view.startPosition, 0);
    EXPECT_EQ (v.view.endPosition, v.length - 1);
    EXPECT_FALSE (v.view.endMarker.isVisible()) << "its place is right of the view";
}

TEST (InputComponent, MarkerDragsKeepTheRegionInOrderAndInsideTheFile)
{
    {
        SCOPED_TRACE ("start past the end, no alt: one pixel left of the end");
        View v;
        // The start goes first to pixel 60 and then to 400. It may neither reach nor pass the end
        // on pixel 117, so it stops on 116. Two moves give two changes.
        v.drag (v.view.startMarker, { 60, 400 });
        EXPECT_EQ (v.view.startMarker.getCentre(), 116);
        EXPECT_EQ (v.view.startPosition, v.view.sampleAt (116));
        EXPECT_EQ (v.view.endPosition, 6615);
        EXPECT_EQ (v.changes, 2);
        // The middle marker sits at 116 + 1 / 2, and the integer division leaves 116.
        EXPECT_EQ (v.view.middleMarker.getCentre(), 116 + (117 - 116) / 2);
    }
    {
        SCOPED_TRACE ("end before the start, no alt: one pixel right of the start");
        View v;
        v.drag (v.view.startMarker, { 50 });
        // With the start already on pixel 50, the end dragged to 10 is held one pixel to the right
        // of it, on 51.
        v.drag (v.view.endMarker, { 10 });
        EXPECT_EQ (v.view.endMarker.getCentre(), 51);
        EXPECT_EQ (v.view.endPosition, v.view.sampleAt (51));
    }
    {
        SCOPED_TRACE ("start with alt: the end follows, and stops at the file's end");
        View v (1.0); // the whole file in view
        Mouse::AltHeld alt;
        // With alt held, the region keeps its length of 6615 samples and moves with the start.
        v.drag (v.view.startMarker, { 200 });
        const auto start = v.view.sampleAt (200);
        EXPECT_EQ (v.view.startPosition, start);
        EXPECT_EQ (v.view.endPosition, 6615 + start);
        EXPECT_EQ (v.view.endMarker.getCentre(), v.view.pixelOf (6615 + start));

        // Dragged to 2000, the start's centre is held on column 780, the last of 781. The end,
        // pushed past the file, stops on its last sample, length - 1, so the region shrinks.
        v.drag (v.view.startMarker, { 2000 });
        EXPECT_EQ (v.view.startMarker.getCentre(), 780) << "the centre stays on the last column";
        EXPECT_EQ (v.view.startPosition, v.view.sampleAt (780));
        EXPECT_EQ (v.view.endPosition, v.length - 1);
    }
    {
        SCOPED_TRACE ("end with alt: the start follows, and stops at the file's start");
        View v;
        v.drag (v.view.startMarker, { 50 });
        Mouse::AltHeld alt;
        v.drag (v.view.endMarker, { 80, 30 });
        EXPECT_EQ (v.view.startPosition, 0);
        EXPECT_EQ (v.view.endPosition, v.view.sampleAt (30));
    }
    {
        SCOPED_TRACE ("start left of the file: sample 0");
        View v;
        // Passing through 40 and then -300 pixels, the start is held at the file's first sample
        // and its handle at pixel 0.
        v.drag (v.view.startMarker, { 40, -300 });
        EXPECT_EQ (v.view.startMarker.getCentre(), 0);
        EXPECT_EQ (v.view.startPosition, 0);
    }
    {
        SCOPED_TRACE ("end to the far right: the last visible sample");
        View v (0.5); // a file shorter than the second the view would show
        // A half-second file has 22050 samples. The zoom is capped at 22049, one less than the
        // file's length, instead of a full second.
        EXPECT_EQ (v.view.xySlider.zoom, 22049);
        v.drag (v.view.endMarker, { 5000 });
        EXPECT_EQ (v.view.endMarker.getCentre(), 780);
        EXPECT_EQ (v.view.endPosition, v.view.sampleAt (780));
        // At this zoom one pixel spans about 22049 / 781 ≈ 28 samples. The last column's sample
        // therefore lies within 40 samples of the file's end.
        EXPECT_GT (v.view.endPosition, v.length - 40);
    }
}

TEST (InputComponent, TheMiddleHandleMovesTheRegionUntilAnEndMeetsTheFilesEdge)
{
    View v (1.0);
    v.drag (v.view.startMarker, { 100 });
    v.drag (v.view.endMarker, { 200 });
    // The region is fixed by the two drags above, so the middle drags that follow can be measured
    // against its length.
    const auto regionLength = v.view.endPosition - v.view.startPosition;
    const int bottom = v.view.middleMarker.getY();

    // Dragged through 300 and then 420, the tab moves both markers by the same number of samples,
    // keeping the region's length.
    v.drag (v.view.middleMarker, { 300, 420 });
    EXPECT_EQ (v.view.endPosition - v.view.startPosition, regionLength);
    EXPECT_EQ (v.view.middleMarker.getY(), bottom) << "the tab stays at the bottom";
    EXPECT_EQ (v.view.startMarker.getCentre(), v.view.pixelOf (v.view.startPosition));
    EXPECT_EQ (v.view.endMarker.getCentre(), v.view.pixelOf (v.view.endPosition));

    // Pushed far right, the end is held on the file's last sample while the start goes on moving,
    // so the region shrinks and never turns over.
    v.drag (v.view.middleMarker, { 2000 });
    EXPECT_EQ (v.view.endPosition, v.length - 1);
    EXPECT_LT (v.view.endPosition - v.view.startPosition, regionLength) << "shrunk against the end";
    EXPECT_GT (v.view.endPosition, v.view.startPosition);

    v.drag (v.view.middleMarker, { -2000 });
    EXPECT_EQ (v.view.startPosition, 0);
    EXPECT_GT (v.view.endPosition, 0);
    // Six reports: one move each for the start and end drags, two for the first middle drag, and
    // one each for the last two.
    EXPECT_EQ (v.changes, 6);
}

TEST (InputComponent, ZoomAndScrollMoveTheHandlesButNoPosition)
{
    View v;
    auto& slider = v.view.xySlider;

    // Zoom in around the end marker: the handles spread out on screen.
    slider.mouseDown (Mouse::event (slider, v.view, { 117, 60 }, { 117, 60 }));
    slider.mouseDrag (Mouse::event (slider, v.view, { 117, 160 }, { 117, 60 }));
    EXPECT_LT (slider.zoom, 44100);
    EXPECT_EQ (v.view.startPosition, 0);
    EXPECT_EQ (v.view.endPosition, 6615);
    EXPECT_EQ (v.changes, 0);
    EXPECT_EQ (v.view.endMarker.getCentre(), v.view.pixelOf (6615));
    // Any interaction with the slider clears settled until the debounce runs out.
    EXPECT_FALSE (v.view.settled);

    // Scroll right until the start leaves the view: its handle hides.
    slider.mouseDown (Mouse::event (slider, v.view, { 400, 60 }, { 400, 60 }));
    // Dragging 300 pixels to the left scrolls the view to the right.
    slider.mouseDrag (Mouse::event (slider, v.view, { 100, 60 }, { 400, 60 }));
    // position - zoom / 2 is the first visible sample. Above 0, sample 0 and the start marker lie
    // left of the view.
    EXPECT_GT (slider.position - slider.zoom / 2, 0);
    EXPECT_FALSE (v.view.startMarker.isVisible());
    EXPECT_EQ (v.view.startPosition, 0);
    EXPECT_EQ (v.changes, 0);

    // Settled again 100 ms after the last interaction.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    EXPECT_TRUE (v.view.settled);
}

TEST (DebouncingTimer, FiresOnceAfterTheLastRestart)
{
    DebouncingTimer timer;
    int calls = 0;
    timer.callback = [&] { ++calls; };

    // Five restarts 30 ms apart, about 150 ms in all, never let the 300 ms interval run out, so
    // nothing fires during the loop.
    for (int i = 0; i < 5; ++i)
    {
        timer.startTimer (300);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
    }

    EXPECT_EQ (calls, 0);
    // 700 ms covers the full 300 ms after the last restart with room to spare. Exactly one call
    // shows the timer fires once and then stops itself.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (700);
    EXPECT_EQ (calls, 1);
    EXPECT_FALSE (timer.isTimerRunning());
}

TEST (InputComponent, InvitesAFileUntilOneIsShownAndShadesOutsideTheRegion)
{
    Theme theme;
    InputComponent view { theme };
    view.setBounds (0, 0, 781, 120);
    // A disabled view with no input must still draw its invitation to pick a file.
    view.setEnabled (false); // as the window keeps it while nothing is loaded
    const auto empty = Rendering::render (view);
    Rendering::savePng (empty, "input-view-empty");
    // The brightest pixel in the middle of the view has the dim text colour, which is the
    // invitation text.
    EXPECT_TRUE (
        Rendering::looksLike (Rendering::brightest (empty, { 200, 40, 380, 40 }), theme.fontDim1Color, 12));
    // No region to mark yet: no marker stands at the left edge.
    EXPECT_FALSE (view.startMarker.isVisible() || view.endMarker.isVisible()
                  || view.middleMarker.isVisible());
    // The strip along the left edge holds only background, where a start marker at sample 0 would
    // otherwise be drawn.
    EXPECT_TRUE (
        Rendering::looksLike (Rendering::brightest (empty, { 0, 0, 20, 120 }), theme.backgroundColor, 12));

    View v;
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;

    // The thumbnail loads asynchronously, so the message loop runs in 10 ms slices for up to 10 s
    // until it is complete.
    while (!v.view.thumbnail.isFullyLoaded() && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    ASSERT_TRUE (v.view.thumbnail.isFullyLoaded());
    // Settled and at 1.3 ms per pixel: the detailed line, white at half strength. Above the middle
    // handle's tab, between the markers, the sine reaches its peak; right of the end marker it is
    // darkened to 40 %.
    const juce::Colour line (0xff808080);
    // inside spans x 20 to 110, between the start at 0 and the end at 117. outside begins at 300,
    // right of the end marker.
    const juce::Rectangle<int> inside { 20, 0, 90, 100 }, outside { 300, 0, 400, 100 };
    const auto detailed = Rendering::render (v.view);
    EXPECT_TRUE (Rendering::looksLike (Rendering::brightest (detailed, inside), line, 4));
    EXPECT_TRUE (Rendering::looksLike (Rendering::brightest (detailed, outside),
                                       line.interpolatedWith (juce::Colours::black, 0.6f), 4));

    // While the user interacts: the overview form, in the waveform colour.
    v.view.settled = false;
    const auto overview = Rendering::render (v.view);
    EXPECT_TRUE (Rendering::looksLike (Rendering::brightest (overview, inside), theme.gfxMainColor, 4));

    v.view.setEnabled (false);
    const auto disabled = Rendering::render (v.view);
    // Disabled, the area right of the region keeps the full waveform colour, without the
    // darkening.
    EXPECT_TRUE (Rendering::looksLike (Rendering::brightest (disabled, outside), theme.gfxMainColor, 4))
        << "nothing shaded while disabled";
}

TEST (InputComponent, TheLineDrawingFollowsAPauseOnlyWhenZoomedIn)
{
    // Ten seconds, so that zooming out to the whole file gives about 564.7 samples, or 12.8 ms,
    // per pixel.
    View v (10.0);
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;

    while (!v.view.thumbnail.isFullyLoaded() && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    ASSERT_TRUE (v.view.thumbnail.isFullyLoaded());
    const juce::Colour line (0xff808080);
    const juce::Rectangle<int> region { 60, 0, 50, 100 }; // between the markers after the drag below

    // One second in view, 1.3 ms per pixel: the overview form during the drag ..
    v.drag (v.view.startMarker, { 50 });
    EXPECT_TRUE (Rendering::looksLike (Rendering::brightest (Rendering::render (v.view), region),
                                       v.theme.gfxMainColor, 4));

    // .. and the line once the user has paused.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    ASSERT_TRUE (v.view.settled);
    EXPECT_TRUE (Rendering::looksLike (Rendering::brightest (Rendering::render (v.view), region), line, 4));

    // The whole file, 12.8 ms per pixel: the overview form even when settled.
    v.view.xySlider.setZoom ((int) v.length);
    v.view.updateMarkerPositionsOnScreen();
    // The switch from line to overview therefore happens somewhere between 1.3 and 12.8 ms per
    // pixel.
    const auto whole = Rendering::render (v.view);
    // Right of the region, so darkened as well.
    EXPECT_TRUE (Rendering::looksLike (Rendering::brightest (whole, { 100, 0, 600, 100 }),
                                       v.theme.gfxMainColor.interpolatedWith (juce::Colours::black, 0.6f),
                                       4));
}

TEST (InputComponent, FoundKicksAreTickedAlongTheBottomEdgeOverTheShade)
{
    View v;
    v.view.setKicks ({ 22050, 30000, 60000 }); // the last lies beyond the visible second
    const auto image = Rendering::render (v.view);
    // Sample 22050 maps to about pixel 390, well right of the end marker on 117.
    const int x = v.view.pixelOf (22050);
    ASSERT_GT (x, v.view.endMarker.getCentre()) << "outside the marked region";
    // Row 118 lies two pixels above the bottom edge. A tolerance of 0 asks for the exact accent
    // colour, so the shade is not drawn over the tick.
    EXPECT_TRUE (Rendering::looksLike (image.getPixelAt (x, 118), v.theme.accent2Color, 0))
        << "bright, not shaded";
    // Twenty pixels higher the accent colour is absent, so the tick is shorter than that.
    EXPECT_FALSE (Rendering::looksLike (image.getPixelAt (x, 100), v.theme.accent2Color, 40)) << "short";
    EXPECT_EQ (v.view.getKicks().size(), 3u);

    // Loading a file again, even the same one, clears the kicks of the previous input.
    v.view.setInput (sineFile (2.0), v.length, 44100.0, 0, 6615);
    EXPECT_TRUE (v.view.getKicks().empty()) << "another file's kicks are forgotten";
}

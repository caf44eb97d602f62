/*
 * Drives an OutputComponent through its mouse handlers and paints it headless to check its view,
 * breakpoint editing and drawing. The View fixture owns every buffer and envelope the component
 * points at: resize refills them and show hands them over again. So a test calls resize before
 * show whenever the length changes, and calls show before any mouse event or render. Mouse events
 * come from the Mouse helpers in the view's coordinates, and pixels are read back through
 * Rendering.
 */
#include "editor/OutputComponent.h"
#include "Mouse.h"
#include "Rendering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
/** An output view 990 x 310 (envelope area y 5 .. 305, so a height fraction is (305 - y) / 300)
    over a result of `length` samples, with four envelopes of the same length. */
struct View
{
    // Declared before view because members are built in declaration order and the component is
    // constructed from this theme; a later test changes a theme colour and expects the next paint
    // to show it.
    Theme theme;
    OutputComponent view { theme };
    juce::AudioBuffer<float> output, input;
    BreakpointEnvelope mix, sensitivity, noise, tonal;
    int changes = 0;

    // The default of 4411 samples spans indices 0 .. 4410, which is why the whole view has a zoom
    // of 4410 and its centre at 2205.
    explicit View (int length = 4411)
    {
        view.setBounds (0, 0, 990, 310);
        view.onChange = [this] { ++changes; };
        resize (length);
    }

    void resize (int length)
    {
        // setSize does not promise silent content, so both buffers are cleared after it; the
        // waveforms stay flat until a test writes samples.
        output.setSize (1, length);
        input.setSize (1, length);
        output.clear();
        input.clear();

        // Each envelope gets breakpoints at length / 4 and length / 2 with values 0.5 and 0.2; for
        // 4411 samples these are samples 1102 and 2205, so a breakpoint added at 2207 becomes the
        // third.
        for (auto* e : { &mix, &sensitivity, &noise, &tonal })
            e->setData (length, 0.0, 1.0, { { length / 4, 0.5, 0.0 }, { length / 2, 0.2, 0.0 } });
    }

    void show (int endSample = 6615, bool allEnabled = true)
    {
        // The mix layer is always enabled and the other three follow allEnabled; the region runs
        // from sample 0 to endSample, and a changed endSample makes the component show the whole
        // new output again.
        view.setOutput (&output, &input, &mix, true, &sensitivity, allEnabled, &noise, allEnabled, &tonal,
                        allEnabled, 0, endSample);
    }

    void doubleClick (juce::Point<int> at)
    {
        view.xySlider.mouseDoubleClick (Mouse::event (view.xySlider, view, at, at, 2));
    }

    void dragBackground (juce::Point<int> from, juce::Point<int> to)
    {
        view.xySlider.mouseDown (Mouse::event (view.xySlider, view, from, from));
        view.xySlider.mouseDrag (Mouse::event (view.xySlider, view, to, from));
    }

    static void expectRenderedInPlace (const BreakpointEnvelope& envelope)
    {
        // The copy is rendered from scratch, so equal buffers mean the component's update of the
        // envelope after an edit left nothing stale.
        auto full = envelope;
        full.renderEnvelopeInBuffer();
        EXPECT_TRUE (envelope.buffer == full.buffer) << "the in-place render differs from a full one";
    }
};
} // namespace

TEST (OutputComponent, ShowsTheWholeOutputUntilZoomedAndKeepsTheZoomForTheSameRegion)
{
    View v;
    v.show();
    // The 310-pixel height leaves a graph area from row 5 through row 305.
    EXPECT_EQ (v.view.xySlider.zoom, 4410);
    EXPECT_EQ (v.view.xySlider.position, 2205);
    EXPECT_EQ (v.view.graphArea, juce::Rectangle<int> (0, 5, 990, 301));

    for (auto* layer : { &v.view.mixEnvelopeComponent, &v.view.tonalEnvelopeComponent })
    {
        EXPECT_EQ (layer->viewStart, 0.0);
        EXPECT_EQ (layer->viewEnd, 4410.0);
    }

    // Zoomed in by dragging the background down: the layers follow the new view.
    v.dragBackground ({ 500, 100 }, { 600, 300 });
    const int zoom = v.view.xySlider.zoom, position = v.view.xySlider.position;
    ASSERT_LT (zoom, 4410);
    EXPECT_EQ (v.view.mixEnvelopeComponent.viewStart, position - zoom / 2);
    EXPECT_EQ (v.view.noiseEnvelopeComponent.viewEnd, position + zoom / 2);
    const auto handle = v.view.mixEnvelopeComponent.breakpointComponents[0]->getBounds().getCentre();
    EXPECT_EQ (handle, v.view.mixEnvelopeComponent.positionOf (v.mix.segments[0]));

    // A new result of the same region keeps the view, within the new length.
    v.resize (4000);
    v.show();
    EXPECT_EQ (v.view.xySlider.zoom, zoom);
    // Same endSample with a shorter output: the zoom is kept and the position is pulled in so the
    // right edge stays at or before the last sample, 3999.
    EXPECT_LE (v.view.xySlider.position + zoom / 2, 3999);

    // A moved end marker: the whole new output.
    v.resize (3000);
    v.show (7000);
    // 3000 samples give a zoom of 2999, centred at 1499.5, which the integer position may round
    // either way.
    EXPECT_EQ (v.view.xySlider.zoom, 2999);
    EXPECT_NEAR (v.view.xySlider.position, 1499.5, 0.5) << "centred";

    // An output of one sample still gives the view a range to stand on.
    v.resize (1);
    v.show (8000);
    EXPECT_EQ (v.view.xySlider.range.start, 0.0);
    EXPECT_EQ (v.view.xySlider.range.end, 1.0);
}

TEST (OutputComponent, DoubleClickAddsAValueOnTheFocusedLayersScale)
{
    struct Case
    {
        const char* what;
        int layer; // 0 mix, 1 sensitivity, 2 noise, 3 tonal
        int y;
        double value;
    };

    // Height fractions are (305 - y) / 300: y 155 is 0.5, y 230 is 0.25, y 5 is 1 and y -40 lies
    // past the top. Each layer has its own scale: mix gives 0.25 at half height and clamps to 1.0
    // above the area, sensitivity keeps 0.5, and noise and tonal run the other way, 0.25 giving
    // 0.75 and 1 giving 0.0.
    const Case cases[] = {
        { "mix at half height", 0, 155, 0.25 },        { "sensitivity at half height", 1, 155, 0.5 },
        { "noise at a quarter height", 2, 230, 0.75 }, { "tonal at the top", 3, 5, 0.0 },
        { "mix above the area", 0, -40, 1.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        View v;
        v.show();
        EnvelopeComponent* layers[] = { &v.view.mixEnvelopeComponent, &v.view.sensitivityEnvelopeComponent,
                                        &v.view.noiseEnvelopeComponent, &v.view.tonalEnvelopeComponent };
        BreakpointEnvelope* envelopes[] = { &v.mix, &v.sensitivity, &v.noise, &v.tonal };

        // Touching one of the layer's handles makes it the one that receives new breakpoints.
        auto& handle = *layers[c.layer]->breakpointComponents[0];
        const auto at = handle.getBounds().getCentre();
        // Press and release at the handle's centre without moving, in the layer's coordinates.
        handle.mouseDown (Mouse::event (handle, *layers[c.layer], at, at));
        handle.mouseUp (Mouse::event (handle, *layers[c.layer], at, at));
        EXPECT_EQ (v.view.focusedEnvelopeComponent, layers[c.layer]);

        v.doubleClick ({ 495, c.y }); // column 495 of 990: sample (int) (495 * 4410 / 989) = 2207

        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (envelopes[i]->segments.size(), i == c.layer ? 3u : 2u) << "layer " << i;

        const auto& added = envelopes[c.layer]->segments[2];
        EXPECT_EQ (added.x, 2207);
        EXPECT_NEAR (added.y, c.value, 1e-12);
        EXPECT_EQ (layers[c.layer]->breakpointComponents.size(), 3u);
        EXPECT_EQ (v.changes, 1);
        View::expectRenderedInPlace (*envelopes[c.layer]);
    }
}

TEST (OutputComponent, ABreakpointAddedOnAnOccupiedSampleGoesAfterTheOnesThere)
{
    View v;
    v.mix.setData (4411, 0.0, 1.0, { { 0, 0.1, 0.0 }, { 1, 0.2, 0.0 }, { 500, 0.3, 0.0 } });
    v.show();

    // The mix layer is focused from the start, even before it is touched.
    v.doubleClick ({ -20, 155 });
    ASSERT_EQ (v.mix.segments.size(), 4u);
    EXPECT_EQ (v.mix.segments[0].y, 0.1);
    EXPECT_EQ (v.mix.segments[1].x, 0);
    EXPECT_EQ (v.mix.segments[1].y, 0.25);
    EXPECT_EQ (v.mix.segments[2].x, 1);
    View::expectRenderedInPlace (v.mix);

    // A disabled focused layer still takes the breakpoint.
    v.view.setOutput (&v.output, &v.input, &v.mix, false, &v.sensitivity, true, &v.noise, true, &v.tonal,
                      true, 0, 6615);
    // Column 989 is sample 4410, the last, and row 305 is the bottom, so the value is 0.0 and the
    // breakpoint becomes the fifth.
    v.doubleClick ({ 989, 305 });
    ASSERT_EQ (v.mix.segments.size(), 5u);
    EXPECT_EQ (v.mix.segments[4].x, 4410);
    EXPECT_EQ (v.mix.segments[4].y, 0.0);
}

TEST (OutputComponent, TooltipsShowEachLayersHeightFraction)
{
    View v;
    v.mix.setData (4411, 0.0, 1.0, { { 100, 0.25, 0.0 } });
    v.noise.setData (4411, 0.0, 1.0, { { 100, 0.2, 0.0 } });
    v.show();
    // The mix value 0.25 reads as 50.0% and the noise value 0.2 as 80.0%, the same scales as the
    // double-click cases; sensitivity shows the 0.5 that resize set.
    EXPECT_EQ (v.view.mixEnvelopeComponent.breakpointComponents[0]->getTooltip(), "50.0%");
    EXPECT_EQ (v.view.noiseEnvelopeComponent.breakpointComponents[0]->getTooltip(), "80.0%");
    EXPECT_EQ (v.view.sensitivityEnvelopeComponent.breakpointComponents[0]->getTooltip(), "50.0%");
}

TEST (OutputComponent, DisabledLayersDrawNothing)
{
    View v;
    // Sample 2000 of 4410 over 989 columns is about 448.5, hence column 449; the value 0.5 on the
    // noise scale sits at half height, row 155.
    v.noise.setData (4411, 0.0, 1.0, { { 2000, 0.5, 0.0 } }); // its handle alone at (449, 155)
    v.show (6615, false);
    const auto handle = v.view.noiseEnvelopeComponent.breakpointComponents[0]->getBounds().getCentre();
    ASSERT_EQ (handle, juce::Point<int> (449, 155));

    const auto off = Rendering::render (v.view);
    EXPECT_FALSE (Rendering::near (off.getPixelAt (handle.x, handle.y - 2), v.theme.noiseEnvelopeColor, 40));
    // The zero line (yellow), under the silent waveforms drawn along it.
    const auto zeroLine = off.getPixelAt (900, 155);
    // Red well above blue marks the yellow line, while 15 rows above it the pixel stays pure
    // opaque black.
    EXPECT_GT (zeroLine.getRed(), 0x70);
    EXPECT_LT (zeroLine.getBlue() + 0x30, zeroLine.getRed()) << zeroLine.toDisplayString (true);
    EXPECT_EQ (off.getPixelAt (900, 140), juce::Colour (0xff000000));

    v.show (6615, true);
    const auto on = Rendering::render (v.view);
    EXPECT_TRUE (Rendering::looksLike (on.getPixelAt (handle.x, handle.y - 2), v.theme.noiseEnvelopeColor));
}

TEST (OutputComponent, AStripRepaintedAloneLooksAsInTheWholePicture)
{
    View v;

    for (int i = 0; i < v.output.getNumSamples(); ++i)
    {
        v.output.setSample (0, i, 0.8f * std::sin ((float) i * 0.05f) * std::exp (-(float) i / 2000.0f));
        v.input.setSample (0, i, 0.5f * std::sin ((float) i * 0.9f));
    }

    v.show();

    for (int zoom : { 4410, 300 }) // several samples per column, and less than one
    {
        SCOPED_TRACE (zoom);
        v.view.xySlider.setZoom (zoom);
        v.view.xySlider.position = 1200;
        const auto whole = Rendering::render (v.view);

        // What a drag of the mix layer's first handle repaints.
        const auto strip = v.view.mixEnvelopeComponent.areaAffectedByMoving (0);
        // Narrower than the view, so the comparison really covers a partial repaint.
        ASSERT_LT (strip.getWidth(), 600);
        // Painted over black inside the strip's clip only, just as Rendering::render paints the
        // whole picture over black.
        juce::Image part (juce::Image::ARGB, 990, 310, true);
        {
            juce::Graphics g (part);
            g.reduceClipRegion (strip);
            g.fillAll (juce::Colours::black);
            v.view.paintEntireComponent (g, true);
        }

        int differing = 0;

        for (int y = 0; y < 310; ++y)
            for (int x = strip.getX(); x < strip.getRight(); ++x)
                if (!Rendering::near (whole.getPixelAt (x, y), part.getPixelAt (x, y), 2))
                    ++differing;

        EXPECT_EQ (differing, 0);
    }
}

TEST (OutputComponent, TheWaveformsFollowANewResultInTheSameBuffersAndTheView)
{
    View v;
    auto fill = [&v] (float frequency)
    {
        for (int i = 0; i < v.output.getNumSamples(); ++i)
            v.output.setSample (0, i, 0.8f * std::sin ((float) i * frequency));
    };

    auto differ = [] (const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return true;
        return false;
    };

    fill (0.01f);
    v.show();
    const auto first = Rendering::render (v.view);
    // Two paints of an unchanged view are identical, so the differences found later come from the
    // data, the zoom and the theme.
    EXPECT_FALSE (differ (first, Rendering::render (v.view))) << "painted again unchanged";

    fill (0.03f); // the owner rewrites its buffer in place, then hands it over again
    v.show();
    const auto second = Rendering::render (v.view);
    // The buffer is the same object as before, so a new picture shows that show re-reads its
    // samples instead of keeping the earlier ones.
    EXPECT_TRUE (differ (first, second));

    v.view.xySlider.setZoom (500);
    const auto zoomed = Rendering::render (v.view);
    EXPECT_TRUE (differ (second, zoomed));

    v.theme.extractionOutputWaveformColor = juce::Colours::red;
    EXPECT_TRUE (differ (zoomed, Rendering::render (v.view)));
}

// How long one step of a drag takes in the two working views, each measured as the user's hand
// sees it: the mouse handler and a repaint of the whole view into an image.
//  - a breakpoint drag in the output view over a 1.5 s kick at 96 kHz (144000 samples, stereo):
//    the handler re-renders the spans next to the breakpoint, then the view (990 x 300) repaints the
//    strip the layer marks as changed (and, for comparison, the whole view) with both waveforms and
//    the four layers; the handler alone is timed as well;
//  - a start-marker drag in the input view over a 10-minute 44.1 kHz stereo file shown whole (the
//    overview form), 990 x 160.
// Both alternate between two positions, so that every step moves something. A zoom step of the output
// view, which redraws its waveforms, is timed for comparison. A 60 Hz frame is 16.7 ms.
#include "Mouse.h"
#include "editor/InputComponent.h"
#include "editor/OutputComponent.h"
#include "extraction/job/KickSettings.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
void paintInto (juce::Component& component, juce::Image& image)
{
    juce::Graphics g (image);
    g.fillAll (juce::Colours::black);
    component.paintEntireComponent (g, true);
}

/** The output view as the window shows it after an extraction of a long kick at 96 kHz. */
struct OutputScene
{
    static constexpr double rate = 96000.0;
    static constexpr int length = (int) (1.5 * rate);

    Theme theme;
    OutputComponent view { theme };
    juce::AudioBuffer<float> output { 2, length }, input { 2, length };
    KickSettings settings = KickSettings::defaults();
    BreakpointEnvelope &mix = settings.mixEnvelope, &sensitivity = settings.sensitivityEnvelope,
                       &noise = settings.noiseEnvelope, &tonal = settings.tonalEnvelope;
    juce::Image image { juce::Image::ARGB, 990, 300, true };

    OutputScene()
    {
        for (int i = 0; i < length; ++i)
        {
            const double t = i / rate;
            const auto kick = (float) (0.9 * std::exp (-t * 4.0)
                                       * std::sin (2.0 * juce::MathConstants<double>::pi
                                                   * (45.0 * t + 2.0 * (1.0 - std::exp (-t * 25.0)))));
            const auto hat = (float) (0.1 * std::sin (i * 1.7) * std::exp (-std::fmod (t, 0.25) * 30.0));

            for (int c = 0; c < 2; ++c)
            {
                output.setSample (c, i, kick);
                input.setSample (c, i, kick + hat);
            }
        }

        settings.rescaleEnvelopes (rate / KickSettings::defaultEnvelopeSampleRate);
        settings.setEnvelopeLengths (length);

        view.setBounds (0, 0, 990, 300);
        view.setOutput (&output, &input, &mix, true, &sensitivity, true, &noise, true, &tonal, true, 0,
                        length);
    }
};

/** The breakpoint whose move repaints the widest strip: the worst case of a drag step. */
size_t widestBreakpoint (const EnvelopeComponent& layer)
{
    size_t best = 0;

    for (size_t i = 0; i < layer.breakpointComponents.size(); ++i)
        if (layer.areaAffectedByMoving (i).getWidth() > layer.areaAffectedByMoving (best).getWidth())
            best = i;

    return best;
}

enum class Repaint
{
    none,
    strip,
    whole
};

void dragSteps (benchmark::State& state, Repaint repaint)
{
    OutputScene scene;
    auto& layer = scene.view.sensitivityEnvelopeComponent;
    const auto index = widestBreakpoint (layer);
    auto& handle = *layer.breakpointComponents.at (index);
    const auto from = handle.getBounds().getCentre();
    handle.mouseDown (Mouse::event (handle, layer, from, from));
    paintInto (scene.view, scene.image);
    int step = 0;

    for (auto _ : state)
    {
        // Sideways and up and down by a few pixels.
        const auto to = from + juce::Point<int> ((step % 2) * 6 - 3, (step % 3) * 8 - 8);
        handle.mouseDrag (Mouse::event (handle, layer, to, from));

        if (repaint == Repaint::whole)
            paintInto (scene.view, scene.image);
        else if (repaint == Repaint::strip)
        {
            // What the layer asks to have repainted, drawn the way the window would: clipped to it.
            juce::Graphics g (scene.image);
            g.reduceClipRegion (layer.areaAffectedByMoving (index));
            g.fillAll (juce::Colours::black);
            scene.view.paintEntireComponent (g, true);
        }

        benchmark::DoNotOptimize (scene.sensitivity.buffer.data());
        ++step;
    }

    state.counters["strip_px"] = layer.areaAffectedByMoving (index).getWidth();
    const auto& segments = scene.sensitivity.segments;
    state.counters["span_samples"]
        = (double) ((index + 1 < segments.size() ? segments[index + 1].x : OutputScene::length - 1)
                    - (index > 0 ? segments[index - 1].x : 0));
}

void breakpointDragStep (benchmark::State& state)
{
    dragSteps (state, Repaint::strip);
}

void breakpointDragStepWholeRepaint (benchmark::State& state)
{
    dragSteps (state, Repaint::whole);
}

void breakpointDragHandlerOnly (benchmark::State& state)
{
    dragSteps (state, Repaint::none);
}

// A zoom step in the output view redraws both waveforms of the whole kick: the cost the cached
// picture spares the breakpoint drags.
void outputZoomStep (benchmark::State& state)
{
    OutputScene scene;
    int step = 0;

    for (auto _ : state)
    {
        scene.view.xySlider.setZoom (step % 2 == 0 ? OutputScene::length : OutputScene::length / 2);
        paintInto (scene.view, scene.image);
        ++step;
    }
}

juce::File tenMinuteFile (juce::int64& length)
{
    const double rate = 44100.0;
    const int total = (int) (600.0 * rate);
    const auto file
        = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("velmora-views-bench.wav");
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (stream.get(), rate, 2, 16, {}, 0));
    stream.release();
    juce::AudioBuffer<float> block (2, 65536);

    for (int start = 0; start < total; start += block.getNumSamples())
    {
        const int count = juce::jmin (block.getNumSamples(), total - start);

        for (int i = 0; i < count; ++i)
        {
            const int n = start + i;
            const float beat = (float) std::exp (-std::fmod (n / rate, 0.5) * 8.0);
            block.setSample (0, i, 0.8f * beat * (float) std::sin (n * 0.0071));
            block.setSample (1, i, 0.7f * beat * (float) std::sin (n * 0.0093));
        }

        writer->writeFromAudioSampleBuffer (block, 0, count);
    }

    length = total;
    return file;
}

void markerDragStep (benchmark::State& state)
{
    juce::int64 length = 0;
    const auto file = tenMinuteFile (length);
    Theme theme;
    InputComponent view (theme);
    view.setBounds (0, 0, 990, 160);
    view.setInput (file, length, 44100.0, 0, 6615);

    while (!view.thumbnail.isFullyLoaded())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    view.xySlider.setZoom ((int) length);
    view.updateMarkerPositionsOnScreen();
    view.endMarker.setCentre (700);
    view.endMarker.onDrag();
    juce::Image image (juce::Image::ARGB, 990, 160, true);
    paintInto (view, image);

    auto& marker = view.startMarker;
    const juce::Point<int> from { marker.getCentre(), 80 };
    marker.mouseDown (Mouse::event (marker, view, from, from));
    int step = 0;

    for (auto _ : state)
    {
        marker.mouseDrag (Mouse::event (marker, view, { 200 + (step % 2) * 40, 80 }, from));
        paintInto (view, image);
        ++step;
    }

    state.counters["visible_s"] = view.xySlider.zoom / 44100.0;
    file.deleteFile();
}
} // namespace

BENCHMARK (breakpointDragStep)->Unit (benchmark::kMillisecond)->MinTime (1.0);
BENCHMARK (breakpointDragStepWholeRepaint)->Unit (benchmark::kMillisecond)->MinTime (1.0);
BENCHMARK (breakpointDragHandlerOnly)->Unit (benchmark::kMicrosecond)->MinTime (0.5);
BENCHMARK (outputZoomStep)->Unit (benchmark::kMillisecond)->MinTime (1.0);
BENCHMARK (markerDragStep)->Unit (benchmark::kMillisecond)->MinTime (1.0);

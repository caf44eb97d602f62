#include "../extraction/SyntheticKick.h"
#include "Rendering.h"
#include "editor/InputComponent.h"
#include "editor/OutputComponent.h"
#include "extraction/job/KickDefaults.h"
#include "tests/plugin/PluginTestSupport.h"

#include <gtest/gtest.h>

// Both views drawn from a real file and a real extraction of it, kept as PNG files to look at.

namespace
{
constexpr double rate = 44100.0;

/** Twelve seconds of a beat at 120 BPM, stereo: kicks on every beat, a snare on the off-beats and
    hi-hats on the eighths. Long enough that the whole file is drawn in the overview form. */
juce::File beatFile (juce::int64& length)
{
    const int n = (int) (12.0 * rate);
    std::vector<float> left ((size_t) n, 0.0f);

    for (int beat = 0; beat < 24; ++beat)
    {
        const int at = (int) (beat * 0.5 * rate) + 2000;
        auto kick = SyntheticKick::kick ({}, rate, juce::jmin (n, at + (int) (0.45 * rate)), at);
        kick.resize ((size_t) n, 0.0f);
        SyntheticKick::addInto (left, kick);

        if (beat % 2 == 1)
            SyntheticKick::addInto (left, SyntheticKick::snare (rate, n, at + (int) (0.25 * rate), 0.3f));
    }

    SyntheticKick::addInto (left, SyntheticKick::hiHats (rate, n, 0.0, 0.25, 0.15f));
    auto right = left;

    for (auto& s : right)
        s *= 0.8f;

    length = n;
    // In a folder of this run's own, removed when the run ends.
    static const PluginTest::TempFolder folder;
    const auto file = folder.file ("views-beat.wav");
    EXPECT_TRUE (SyntheticKick::writeWav (file, { left, right }, rate));
    return file;
}

void waitFor (std::function<bool()> done)
{
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;

    while (!done() && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
}

/** The rows a picture's columns reach from, to: how much of the height the drawing spans. */
juce::Range<int> drawnRows (const juce::Image& image, juce::Rectangle<int> area)
{
    int top = image.getHeight(), bottom = -1;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getBrightness() > 0.2f)
            {
                top = juce::jmin (top, y);
                bottom = juce::jmax (bottom, y);
            }

    return { top, juce::jmax (top, bottom) };
}

/** Columns with anything drawn in them. */
int drawnColumns (const juce::Image& image)
{
    int count = 0;

    for (int x = 0; x < image.getWidth(); ++x)
        for (int y = 0; y < image.getHeight(); ++y)
            if (image.getPixelAt (x, y).getBrightness() > 0.2f)
            {
                ++count;
                break;
            }

    return count;
}
} // namespace

TEST (ViewPictures, InputViewAtOverviewAndAtSampleZoom)
{
    Theme theme;
    InputComponent view (theme);
    view.setBounds (0, 0, 990, 160);
    juce::int64 length = 0;
    const auto file = beatFile (length);
    const int regionStart = 2000 - 500, regionEnd = 2000 + (int) (0.3 * rate);
    view.setInput (file, length, rate, regionStart, regionEnd);
    waitFor ([&] { return view.thumbnail.isFullyLoaded(); });
    ASSERT_TRUE (view.thumbnail.isFullyLoaded());

    // The whole file: 12 ms per pixel, the overview form.
    view.xySlider.setZoom ((int) length);
    view.updateMarkerPositionsOnScreen();
    const auto overview = Rendering::render (view);
    Rendering::savePng (overview, "input-view-overview");
    EXPECT_GT (drawnColumns (overview), 900) << "every column of the beat has content";
    // The kicks reach nearly the full height (peak 0.8 plus hats).
    EXPECT_GT (drawnRows (overview, overview.getBounds()).getLength(), 100);

    // The first second, settled: the detailed line.
    view.xySlider.setZoom ((int) rate);
    view.xySlider.position = (int) rate / 2;
    view.updateMarkerPositionsOnScreen();
    const auto second = Rendering::render (view);
    Rendering::savePng (second, "input-view-first-second");

    // 300 samples around the onset: single samples, a line that follows the kick's swing.
    view.xySlider.setZoom (300);
    view.xySlider.position = 2000 + 150;
    view.updateMarkerPositionsOnScreen();
    const auto samples = Rendering::render (view);
    Rendering::savePng (samples, "input-view-samples");
    EXPECT_GT (drawnColumns (samples), 980) << "a continuous line";
    EXPECT_GT (drawnRows (samples, { 100, 0, 800, 150 }).getLength(), 60) << "the line swings with the kick";
}

TEST (ViewPictures, OutputViewOfARealExtraction)
{
    juce::int64 length = 0;
    const auto file = beatFile (length);
    Extractor extractor;
    ASSERT_TRUE (extractor.replaceInput (file));

    struct Listener : juce::ChangeListener
    {
        bool changed = false;
        void changeListenerCallback (juce::ChangeBroadcaster*) override { changed = true; }
    } listener;

    extractor.addChangeListener (&listener);
    auto request = KickDefaults::request (1500, 1500 + (int) (0.4 * rate), rate);
    request.settings.noiseEnvelopeEnabled = request.settings.tonalEnvelopeEnabled = true;
    extractor.requestExtraction (request);
    waitFor ([&] { return listener.changed && !extractor.isExtracting; });
    extractor.removeChangeListener (&listener);
    const auto result = extractor.getLatestResult();
    ASSERT_NE (result, nullptr);
    ASSERT_TRUE (result->success) << result->message;

    juce::AudioBuffer<float> output (result->kick), input (result->region);
    ASSERT_GT (output.getNumSamples(), 1000);

    auto& settings = request.settings;
    settings.setEnvelopeLengths (output.getNumSamples());

    Theme theme;
    OutputComponent view (theme);
    view.setBounds (0, 0, 990, 300);
    view.setOutput (&output, &input, &settings.mixEnvelope, true, &settings.sensitivityEnvelope, true,
                    &settings.noiseEnvelope, true, &settings.tonalEnvelope, true, request.startSample,
                    request.endSample);

    const auto whole = Rendering::render (view);
    Rendering::savePng (whole, "output-view");
    EXPECT_GT (drawnColumns (whole), 900);
    EXPECT_GT (drawnRows (whole, { 20, 0, 200, 300 }).getLength(), 150) << "the kick's first swings are tall";

    // Zoomed to 200 samples of the attack: the sample-per-column form.
    view.xySlider.setZoom (200);
    view.xySlider.position = 620;
    view.setOutput (&output, &input, &settings.mixEnvelope, true, &settings.sensitivityEnvelope, true,
                    &settings.noiseEnvelope, true, &settings.tonalEnvelope, true, request.startSample,
                    request.endSample);
    EXPECT_EQ (view.xySlider.zoom, 200) << "kept for the same region";
    const auto zoomed = Rendering::render (view);
    Rendering::savePng (zoomed, "output-view-zoomed");
    EXPECT_GT (drawnColumns (zoomed), 900);
}

// How long the user waits to hear an edit: from a marker move (or a breakpoint drag in the output
// view) with autoplay on, through the window's 200 ms debounce and the extraction, to the first
// non-silent sample of the new kick that processBlock writes. Everything is real: the window, its
// timer and the processor on the message loop, and an audio thread that renders a 512-sample block
// every block period at 48 kHz, as a host would. The time is taken when the block that holds the
// first sound has been rendered, so it includes up to one block period (10.7 ms) of waiting.
//  - default region: the 150 ms the processor marks on a freshly loaded file (the demo loop's first kick);
//  - long region: 1.5 s, the longest the extraction reads, with the noise and tonal envelopes and the
//    smooth release on (the most work an edit can cause).
// The debounce alone is 200 ms; the goal for the default region is under 230 ms.
#include "Mouse.h"
#include "editor/BrondalAudioProcessorEditor.h"
#include "tools/demo-loop/DemoLoop.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace
{
constexpr double hostRate = 48000.0;
constexpr int blockSize = 512;

/** The demo loop in a temporary file of its own (two runs side by side do not share it), removed
    when the run ends. */
juce::File writeDemoLoop()
{
    static juce::TemporaryFile temporary (".wav");
    const auto loop = renderDemoLoop (hostRate, 120.0);
    const auto& file = temporary.getFile();
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), hostRate, 2, 24, {}, 0));
    writer->writeFromAudioSampleBuffer (loop, 0, loop.getNumSamples());
    return file;
}

/** A host's audio thread: one block per block period, under the processor's callback lock. Reports
    the time of the first block with sound once armed. */
class AudioThread
{
public:
    explicit AudioThread (BrondalAudioProcessor& p)
        : processor (p)
        , thread ([this] { run(); })
    {
    }

    ~AudioThread()
    {
        stop = true;
        thread.join();
    }

    void armAt (double now)
    {
        heardAt = 0.0;
        armedAt = now;
    }

    double heard() const { return heardAt.load(); }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        const auto period = std::chrono::duration<double> (blockSize / hostRate);
        auto next = std::chrono::steady_clock::now();

        while (!stop)
        {
            buffer.clear();
            {
                const juce::ScopedLock lock (processor.getCallbackLock());
                if (!processor.isSuspended())
                    processor.processBlock (buffer, midi);
            }

            if (armedAt > 0.0 && heardAt == 0.0 && buffer.getMagnitude (0, blockSize) > 1.0e-6f)
                heardAt = juce::Time::getMillisecondCounterHiRes();

            next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
            std::this_thread::sleep_until (next);
        }
    }

    BrondalAudioProcessor& processor;
    std::atomic<bool> stop { false };
    std::atomic<double> armedAt { 0.0 }, heardAt { 0.0 };
    std::thread thread;
};

bool pumpUntil (const std::function<bool()>& condition, int timeoutMilliseconds = 30000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    return true;
}

struct Scene
{
    BrondalAudioProcessor processor;
    std::unique_ptr<BrondalAudioProcessorEditor> editor;
    std::unique_ptr<AudioThread> audio;

    explicit Scene (bool longRegion)
    {
        processor.prepareToPlay (hostRate, blockSize);
        editor = std::make_unique<BrondalAudioProcessorEditor> (processor);
        editor->filesDropped ({ writeDemoLoop().getFullPathName() }, 0, 0);
        settle();

        if (longRegion)
        {
            processor.setSwitch (&KickSettings::noiseEnvelopeEnabled, true);
            processor.setSwitch (&KickSettings::tonalEnvelopeEnabled, true);
            processor.setSwitch (&KickSettings::smoothReleaseEnabled, true);
            moveEndMarker ((int) (1.5 * hostRate));
            settle();
        }
        audio = std::make_unique<AudioThread> (processor);
    }

    ~Scene()
    {
        audio.reset();
        editor.reset();
    }

    void settle()
    {
        pumpUntil (
            [this]
            {
                const auto status = editor->statusLabel.getText();
                return !editor->debouncingTimer.isTimerRunning()
                    && (status == "finished" || status == "failed");
            });
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    }

    void silence()
    {
        const juce::ScopedLock lock (processor.synthesiser.lock);
        if (auto* voice = processor.synthesiser.getVoice (0))
            voice->stopNote (0.0f, false);
    }

    void moveEndMarker (int end)
    {
        editor->inputComponent.startPosition = 0;
        editor->inputComponent.endPosition = end;
        editor->inputComponent.onChange();
    }

    void dragBreakpoint (int dy)
    {
        auto& layer = editor->outputComponent.mixEnvelopeComponent;
        auto& handle = *layer.breakpointComponents.at (1);
        const auto centre = handle.getBounds().getCentre();
        Mouse::drag (handle, layer, centre, { centre.translated (0, dy) });
    }

    /** One edit, timed until it is heard. */
    double editToSound (const std::function<void()>& edit)
    {
        silence();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (30); // at least one silent block
        const auto start = juce::Time::getMillisecondCounterHiRes();
        audio->armAt (start);
        edit();
        pumpUntil ([this] { return audio->heard() > 0.0; });
        const auto heard = audio->heard();
        settle();
        return heard - start;
    }
};

void run (benchmark::State& state, bool longRegion, bool breakpoint)
{
    Scene scene (longRegion);
    const int end = longRegion ? (int) (1.5 * hostRate) : scene.processor.endSample;
    int step = 0;

    for (auto _ : state)
    {
        const bool odd = (++step % 2) != 0;
        const double ms = scene.editToSound (
            [&]
            {
                if (breakpoint)
                    scene.dragBreakpoint (odd ? 6 : -6);
                else
                    scene.moveEndMarker (odd ? end - 480 : end);
            });
        state.SetIterationTime (ms / 1000.0);
    }
    state.SetLabel (scene.editor->statusLabel.getText().toStdString());
}

void markerEditDefaultRegion (benchmark::State& s)
{
    run (s, false, false);
}
void breakpointEditDefaultRegion (benchmark::State& s)
{
    run (s, false, true);
}
void markerEditLongRegion (benchmark::State& s)
{
    run (s, true, false);
}
void breakpointEditLongRegion (benchmark::State& s)
{
    run (s, true, true);
}
} // namespace

BENCHMARK (markerEditDefaultRegion)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (12);
BENCHMARK (breakpointEditDefaultRegion)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (12);
BENCHMARK (markerEditLongRegion)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (8);
BENCHMARK (breakpointEditLongRegion)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (8);

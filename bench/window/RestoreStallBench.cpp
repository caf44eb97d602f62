// Whether a host restoring a project on its own thread freezes the window while an extraction runs:
// a 1.5 s region of a high-rate file is being extracted when the host thread restores a state that
// names the same file (with other markers), three times in a row, while the message thread keeps
// taking the settings lock as the window's painting does and handles its messages. Printed: the
// message thread's longest stall (one lock taken and one pass of the loop), the longest restore
// on the host thread and the extraction's own length for comparison. The goal is a longest stall
// under one 60 Hz frame (16.7 ms), whatever the extraction's length.
#include "plugin/BrondalAudioProcessor.h"
#include "tools/demo-loop/DemoLoop.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

namespace
{
constexpr double fileSeconds = 4.0;
constexpr int restores = 3;

juce::File writeLoop (const juce::File& file, double rate)
{
    const auto loop = renderDemoLoop (rate, 120.0);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, 24, {}, 0));
    const auto total = (juce::int64) (fileSeconds * rate);
    for (juce::int64 done = 0; done < total; done += loop.getNumSamples())
        writer->writeFromAudioSampleBuffer (
            loop, 0, (int) juce::jmin<juce::int64> (loop.getNumSamples(), total - done));
    return file;
}

double now()
{
    return juce::Time::getMillisecondCounterHiRes();
}

// Runs the message loop, taking the settings lock between passes as painting does, until `done`;
// returns the longest pass, lock included.
template <typename Done> double longestStallUntil (BrondalAudioProcessor& processor, Done&& done)
{
    double longest = 0.0;
    const double start = now();
    while (!done() && now() - start < 60000.0)
    {
        const double before = now();
        {
            const juce::ScopedLock lock (processor.settingsLock);
            benchmark::DoNotOptimize (processor.startSample);
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        longest = juce::jmax (longest, now() - before - 1.0);
    }
    return longest;
}

void restoreDuringExtraction (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    juce::TemporaryFile temporary (".wav");
    const auto file = writeLoop (temporary.getFile(), rate);
    const int regionStart = (int) (0.5 * rate);
    const int regionEnd = regionStart + (int) (1.5 * rate);

    double longestStall = 0.0, longestRestore = 0.0, extractionMs = 0.0;
    for (auto _ : state)
    {
        BrondalAudioProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        int finished = 0;
        struct Counter : juce::ChangeListener
        {
            explicit Counter (int& c)
                : count (c)
            {
            }
            void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
            int& count;
        } counter (finished);
        processor.extractionFinishedBroadcaster.addChangeListener (&counter);

        processor.load (file);
        longestStallUntil (processor, [&] { return finished > 0; });

        // One extraction alone, for the length an unlucky restore would wait.
        processor.setMarkers (regionStart, regionEnd);
        const int before = finished;
        const double started = now();
        processor.extractAsync();
        longestStallUntil (processor, [&] { return finished > before; });
        extractionMs = now() - started;

        // The state the host restores: the same file, the markers a little later.
        processor.setMarkers (regionStart + 100, regionEnd + 100);
        juce::MemoryBlock saved;
        processor.getStateInformation (saved);

        processor.setMarkers (regionStart, regionEnd);
        processor.extractAsync();
        while (!processor.extractor.isExtracting)
            juce::Thread::yield();

        std::atomic<bool> restored { false };
        std::atomic<double> restoreMs { 0.0 };
        std::thread host (
            [&]
            {
                for (int i = 0; i < restores; ++i)
                {
                    const double t = now();
                    processor.setStateInformation (saved.getData(), (int) saved.getSize());
                    restoreMs = juce::jmax (restoreMs.load(), now() - t);
                }
                restored = true;
            });
        longestStall = longestStallUntil (processor, [&] { return restored.load(); });
        host.join();
        longestRestore = restoreMs;
        state.SetIterationTime (longestStall / 1000.0);

        // The restored request finishes before the processor goes.
        const int afterRestore = finished;
        longestStallUntil (processor,
                           [&]
                           {
                               return finished > afterRestore && !processor.extractor.isExtracting
                                   && !processor.extractor.extractionRequested;
                           });
        processor.extractionFinishedBroadcaster.removeChangeListener (&counter);
    }

    state.counters["stall_ms"] = longestStall;
    state.counters["restore_ms"] = longestRestore;
    state.counters["extraction_ms"] = extractionMs;
}
} // namespace

BENCHMARK (restoreDuringExtraction)
    ->Arg (96000)
    ->Arg (384000)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1);

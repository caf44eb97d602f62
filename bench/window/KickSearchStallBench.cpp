// Whether loading a long file freezes the window: a 10-minute 96 kHz stereo file (the demo loop
// over and over) is dropped on the open window, and the message loop is run until the kicks of the
// whole file are found. Printed: the message thread's longest stall (the drop itself, or any one
// message handled while the file is searched), the time the search took and the kicks it found.
// The goal is a longest stall under one 60 Hz frame (16.7 ms).
#include "editor/BrondalAudioProcessorEditor.h"
#include "tools/demo-loop/DemoLoop.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr double fileRate = 96000.0;
constexpr double fileSeconds = 600.0;

/** The file, written once per run into a temporary file removed at the end. */
const juce::File& longFile()
{
    static juce::TemporaryFile file (".wav");
    static const bool written = []
    {
        const auto loop = renderDemoLoop (fileRate, 120.0);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (file.getFile()), fileRate, 2, 16, {}, 0));
        const auto total = (juce::int64) (fileSeconds * fileRate);
        for (juce::int64 done = 0; done < total; done += loop.getNumSamples())
            writer->writeFromAudioSampleBuffer (
                loop, 0, (int) juce::jmin<juce::int64> (loop.getNumSamples(), total - done));
        return true;
    }();
    juce::ignoreUnused (written);
    return file.getFile();
}

void longFileLoadedAndSearched (benchmark::State& state)
{
    const auto& file = longFile();
    double longestStall = 0.0, searchSeconds = 0.0, dropMilliseconds = 0.0, longestPass = 0.0;
    size_t kicks = 0;

    for (auto _ : state)
    {
        BrondalAudioProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        auto editor = std::make_unique<BrondalAudioProcessorEditor> (processor);
        editor->setSize (editor->getWidth(), editor->getHeight());

        auto now = [] { return juce::Time::getMillisecondCounterHiRes(); };
        const double start = now();
        editor->filesDropped ({ file.getFullPathName() }, 0, 0);
        dropMilliseconds = now() - start;
        longestStall = dropMilliseconds;

        // Each pass of the loop handles what is due; a pass that takes long is a frozen window.
        bool complete = false;
        while (!complete)
        {
            const double before = now();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            longestPass = juce::jmax (longestPass, now() - before - 1.0);
            longestStall = juce::jmax (longestStall, longestPass);
            kicks = processor.getFileKicks (&complete).size();
            if (now() - start > 600000.0)
                break;
        }
        searchSeconds = (now() - start) / 1000.0;
        state.SetIterationTime (longestStall / 1000.0);
        editor.reset();
    }

    state.counters["stall_ms"] = longestStall;
    // The stall's two parts: the drop's own handling (opening the file), and the longest other pass.
    state.counters["drop_ms"] = dropMilliseconds;
    state.counters["pass_ms"] = longestPass;
    state.counters["search_s"] = searchSeconds;
    state.counters["kicks"] = (double) kicks;
}
} // namespace

BENCHMARK (longFileLoadedAndSearched)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1);

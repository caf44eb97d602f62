// Whether loading a long file freezes the window: a 10-minute 96 kHz stereo file (the demo loop
// over and over) is dropped on the open window, and the message loop is run until the file is
// taken over and the kicks of the whole file are found. Printed: the message thread's longest stall
// (the drop itself, or any one message handled while the file is opened and searched), its parts,
// the time the search took and the kicks it found. The goal is a longest stall under one 60 Hz
// frame (16.7 ms).
#include "editor/BrondalAudioProcessorEditor.h"
#include "tools/demo-loop/DemoLoop.h"

#include <benchmark/benchmark.h>

#include <ctime>

namespace
{
constexpr double fileRate = 96000.0;
constexpr double fileSeconds = 600.0;

/** The message thread's own processor time in milliseconds: on a machine shared with other work a
    pass can take long in wall time without doing much; this tells the two apart. */
double threadMilliseconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec * 1000.0 + (double) now.tv_nsec / 1.0e6;
}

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

/** The drop as the window handles it (the file opened on the opener's thread), or, for comparison,
    as it did before: the processor's load on the message thread, then the window's update. */
void longFileLoadedAndSearched (benchmark::State& state, bool onMessageThread)
{
    const auto& file = longFile();
    double longestStall = 0.0, searchSeconds = 0.0, dropMilliseconds = 0.0, longestPass = 0.0,
           takeOverMilliseconds = 0.0, longestPassWork = 0.0;
    size_t kicks = 0;

    for (auto _ : state)
    {
        BrondalAudioProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        auto editor = std::make_unique<BrondalAudioProcessorEditor> (processor);
        editor->setSize (editor->getWidth(), editor->getHeight());

        auto now = [] { return juce::Time::getMillisecondCounterHiRes(); };
        const double start = now();
        const double startWork = threadMilliseconds();
        if (onMessageThread)
        {
            if (processor.load (file))
                editor->handleInputSourceChanged();
        }
        else
        {
            editor->filesDropped ({ file.getFullPathName() }, 0, 0);
        }
        dropMilliseconds = now() - start;
        longestPassWork = threadMilliseconds() - startWork;
        longestStall = dropMilliseconds;

        // Each pass of the loop handles what is due; a pass that takes long is a frozen window.
        // The file is opened in the background; the search starts once it is taken over.
        bool complete = false, opening = !onMessageThread;
        takeOverMilliseconds = onMessageThread ? dropMilliseconds : 0.0;
        while (opening || !complete)
        {
            const double before = now(), beforeWork = threadMilliseconds();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            const double pass = now() - before - 1.0;
            longestPassWork = juce::jmax (longestPassWork, threadMilliseconds() - beforeWork);
            longestPass = juce::jmax (longestPass, pass);
            longestStall = juce::jmax (longestStall, longestPass);
            if (opening && !processor.isLoadPending())
            {
                opening = false;
                takeOverMilliseconds = pass;
            }
            kicks = processor.getFileKicks (&complete).size();
            if (now() - start > 600000.0)
                break;
        }
        searchSeconds = (now() - start) / 1000.0;
        state.SetIterationTime (longestStall / 1000.0);
        editor.reset();
    }

    state.counters["stall_ms"] = longestStall;
    // The stall's parts: the drop's own handling, the pass that took the opened file over (with
    // the first request), and the longest pass of all after the drop.
    state.counters["drop_ms"] = dropMilliseconds;
    state.counters["take_over_ms"] = takeOverMilliseconds;
    // The longest pass (or the drop) in the message thread's own processor time.
    state.counters["pass_cpu_ms"] = longestPassWork;
    state.counters["pass_ms"] = longestPass;
    state.counters["search_s"] = searchSeconds;
    state.counters["kicks"] = (double) kicks;
}

void longFileDropped (benchmark::State& state)
{
    longFileLoadedAndSearched (state, false);
}
void longFileLoadedOnTheMessageThread (benchmark::State& state)
{
    longFileLoadedAndSearched (state, true);
}
} // namespace

BENCHMARK (longFileDropped)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (longFileLoadedOnTheMessageThread)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1);

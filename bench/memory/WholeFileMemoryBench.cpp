// The memory the whole-file modes of velmora-extract hold: a one-hour 44.1 kHz stereo WAV file
// (the demo loop over and over, 3600 kicks) is written to a temporary folder, and the tool itself
// runs --find and --consensus on it as a user would. "peakResidentMB" is the tool's peak resident
// memory (the kernel's count for the finished child process); the time is the tool's whole run.
#include "tools/demo-loop/DemoLoop.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace
{
constexpr double rate = 44100.0;
constexpr double hours = 1.0;

struct HourLongFile
{
    HourLongFile()
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("velmora-memory-" + juce::Uuid().toString());
        folder.createDirectory();
        file = folder.getChildFile ("hour.wav");
        const auto loop = renderDemoLoop (rate, 120.0);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (file.createOutputStream().release(), rate, 2, 16, {}, 0));
        const auto total = (juce::int64) (hours * 3600.0 * rate);
        for (juce::int64 at = 0; writer != nullptr && at < total; at += loop.getNumSamples())
            writer->writeFromAudioSampleBuffer (
                loop, 0, (int) juce::jmin<juce::int64> (loop.getNumSamples(), total - at));
    }
    ~HourLongFile() { folder.deleteRecursively(); }

    juce::File folder, file;
};

struct ChildRun
{
    int status = -1;
    double peakResidentMB = 0.0;
};

ChildRun runTool (const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back (const_cast<char*> (argument.c_str()));
    argv.push_back (nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    ChildRun run;
    if (posix_spawn (&child, argv[0], &actions, nullptr, argv.data(), environ) == 0)
    {
        int status = 0;
        rusage usage {};
        if (wait4 (child, &status, 0, &usage) == child && WIFEXITED (status))
            run.status = WEXITSTATUS (status);
        run.peakResidentMB = (double) usage.ru_maxrss / 1024.0; // kilobytes on Linux
    }
    posix_spawn_file_actions_destroy (&actions);
    return run;
}

void wholeFileMode (benchmark::State& state, const char* mode)
{
    static HourLongFile input;
    const auto output = input.folder.getChildFile ("kick.wav").getFullPathName().toStdString();
    ChildRun run;
    for (auto _ : state)
        run = runTool (
            { VELMORA_EXTRACT_PATH, input.file.getFullPathName().toStdString(), mode, "-o", output });
    if (run.status != 0)
        state.SkipWithError ("the tool failed");
    state.counters["peakResidentMB"] = run.peakResidentMB;
}
} // namespace

BENCHMARK_CAPTURE (wholeFileMode, find, "--find")->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK_CAPTURE (wholeFileMode, consensus, "--consensus")->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK_MAIN();

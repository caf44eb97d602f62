// Cost of one extraction, the time a producer waits after each edit. The worst case is a 1.5 s
// region (the longest the job reads) with a kick, hi-hats, a snare and noise, smooth release on and
// both residual parts switched on, so every stage runs at full length; beside it the 150 ms region
// a fresh plug-in marks, and mono material (both channels alike).
//
// The Time and CPU columns include copying the request's envelopes for each pass, as the job does
// when a request comes in; the counters below do not.
//
// Counters, as medians over the repetitions: "cpuShare" is the CPU time of the whole process during
// one extraction (every thread the pipeline uses) over the region's duration, "wallShare" the wall
// time over that duration, "wallMs" the wall time itself. The targets are wall time, on an idle
// machine: for the worst case at most 1 % of the region at 48 kHz and 2 % at 96 kHz, and with every
// switch added since on, 2 % and 4 %; the default region with every switch on at most 3 ms. CPU
// time is the steadier figure on a machine shared with other work.
//
// Each case runs twice, side by side: "fast" is the pipeline as shipped, "direct" the same with its
// real transforms done by the framework's FFT, the form the fast one is tested against. A table at
// the end gives fast / direct for every case, from the medians of this one run.
//
// bassRemoval: the cost of taking a bass out before the kick is looked for; the target is at most
// 3 ms for the stage on the default region at 48 kHz.
//
// peakMemoryOfOneExtraction: the heap a worst-case request at 96 kHz holds at its fullest, over
// what was in use before it, on a fresh job (so its kept working buffers count) and on the same
// one again, and what the job holds between requests; sampled at every cancellation check, which come
// between the stages and inside their long loops, on every thread the request uses.
#include "extraction/SyntheticKick.h"
#include "extraction/analysis/BassRemoval.h"
#include "extraction/dsp/RealFft.h"
#include "extraction/job/ExtractionCancellation.h"
#include "extraction/job/ExtractionPipeline.h"
#include "extraction/job/ExtractionWorkspace.h"
#include "extraction/job/KickDefaults.h"
#include "extraction/stages/PartialBody.h"
#include "extraction/stages/RepeatRemoval.h"
#include "extraction/stages/ToneSynthesis.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/resource.h>

namespace
{
// The pipeline's inputs as a benchmark sets them up once, and the result of its latest pass: the
// job's part without its thread.
struct DirectJob
{
    double inputSampleRate = 44100.0;
    double hostSampleRate = 44100.0;
    juce::AudioBuffer<float> inputBuffer;
    ExtractionWorkspace workspace;
    ExtractionResult result;

    /** The material at its rate, extracted for a host at hostRate. */
    void take (const juce::AudioBuffer<float>& input, double rate, double hostRate)
    {
        inputSampleRate = rate;
        hostSampleRate = hostRate;
        inputBuffer.makeCopyOf (input);
    }

    void extract (long long startOffset, long long endOffset, KickSettings settings)
    {
        result = ExtractionPipeline::run ({ inputBuffer, startOffset, endOffset }, std::move (settings),
                                          inputSampleRate, hostSampleRate, workspace);
    }
    const ExtractionResult& getResult() const { return result; }
    const ExtractionDiagnostics& getDiagnostics() const { return result.diagnostics; }
};

/** The request with every switch on, as the job hands it over: its own copy, whose envelopes move
    into the pipeline. */
KickSettings worstCaseSettings (const ExtractionParameters& request)
{
    auto settings = request.settings;
    settings.smoothReleaseEnabled = true;
    settings.stereoOutputEnabled = true;
    settings.mixEnvelopeEnabled = true;
    settings.sensitivityEnvelopeEnabled = true;
    settings.noiseEnvelopeEnabled = true;
    settings.tonalEnvelopeEnabled = true;
    return settings;
}

void extractOnce (DirectJob& extractor, const SyntheticKick::BusyRegion& material, KickSettings settings)
{
    extractor.extract (material.startOffset, material.endOffset, std::move (settings));
}

double processCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

/** The same with the switches added since: bass removal, full body, repeat removal, kick onset. */
KickSettings everySwitchOn (const ExtractionParameters& request)
{
    auto settings = worstCaseSettings (request);
    settings.bassRemovalEnabled = true;
    settings.partialBodyEnabled = true;
    settings.repeatRemovalEnabled = true;
    settings.kickOnsetEnabled = true;
    return settings;
}

void extraction (benchmark::State& state)
{
    const auto sr = (double) state.range (0);
    const bool stereo = state.range (1) != 0;
    const double regionSeconds = (double) state.range (2) / 1000.0;
    const bool everySwitch = state.range (3) != 0;
    const bool direct = state.range (4) != 0;
    std::optional<RealFft::ScopedDirectForm> directForm;
    if (direct)
        directForm.emplace();
    state.SetLabel (direct ? "direct" : "fast");

    DirectJob extractor;
    const auto material = SyntheticKick::busyRegion (sr, regionSeconds, stereo);
    extractor.take (material.input, sr, 44100.0);
    const auto request = KickDefaults::request (0, material.endOffset - material.startOffset, sr);

    double cpu = 0.0, wall = 0.0;
    const auto settings = everySwitch ? everySwitchOn (request) : worstCaseSettings (request);
    for (auto _ : state)
    {
        // The copy the job would have made when the request came in; outside the figures.
        auto copy = settings;
        const double cpuBefore = processCpuSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        extractOnce (extractor, material, std::move (copy));
        benchmark::ClobberMemory();
        wall += std::chrono::duration<double> (std::chrono::steady_clock::now() - wallBefore).count();
        cpu += processCpuSeconds() - cpuBefore;
    }

    if (!extractor.getResult().success)
        state.SkipWithError (extractor.getResult().message.toRawUTF8());

    const double duration = (material.endOffset - material.startOffset + 1) / sr;
    const auto iterations = (double) state.iterations();
    state.counters["cpuShare"] = cpu / iterations / duration;
    state.counters["wallShare"] = wall / iterations / duration;
    state.counters["wallMs"] = wall / iterations * 1000.0;
}

// The region a fresh plug-in marks (150 ms at 48 kHz) with repeat removal off and on, inside 3 s of
// the busy material (hats on every eighth), of which the stage reads what lies within 1.5 s.
void repeatRemoval (benchmark::State& state)
{
    const double sr = 48000.0;
    const bool on = state.range (0) != 0;
    state.SetLabel (on ? "on" : "off");
    DirectJob extractor;
    const auto material = SyntheticKick::busyRegion (sr, 3.0);
    extractor.take (material.input, sr, sr);
    const int end = material.startOffset + (int) (0.15 * sr) - 1;
    auto request = KickDefaults::request (0, end - material.startOffset, sr);
    request.settings.repeatRemovalEnabled = on;
    for (auto _ : state)
        extractor.extract (material.startOffset, end, request.settings);
    if (!extractor.getResult().success)
        state.SkipWithError (extractor.getResult().message.toRawUTF8());
}

// The repeat removal alone, both its steps, on a region at the start of 3 s of the busy material
// (what lies within 1.5 s of it is read): the region taken in, then a kick given its high band.
// Arguments: rate; region in ms.
void repeatRemovalStage (benchmark::State& state)
{
    const auto sr = (double) state.range (0);
    const auto material = SyntheticKick::busyRegion (sr, 3.0);
    const int length = (int) ((double) state.range (1) / 1000.0 * sr);
    juce::AudioBuffer<float> original (2, length), region (2, length), kick (2, length);
    for (int c = 0; c < 2; ++c)
        original.copyFrom (c, 0, material.input, c, material.startOffset, length);
    RepeatRemoval::Scratch scratch;
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
        {
            region.copyFrom (c, 0, original, c, 0, length);
            kick.copyFrom (c, 0, original, c, 0, length);
        }
        RepeatRemoval::remove (region, material.input, material.startOffset, sr, scratch);
        RepeatRemoval::keepHighBand (kick, region, sr, scratch);
        benchmark::ClobberMemory();
    }
}

//==============================================================================
// Bass removal on the region a fresh plug-in marks (150 ms at 48 kHz), in material that has what the
// stage looks at: 0.6 s on each side, a kick, hi-hats and a bass note held across the kick, so that
// every step of it runs. Argument: 0 the pipeline with the switch off, 1 with it on, 2 the stage alone.
void bassRemoval (benchmark::State& state)
{
    constexpr double sr = 48000.0;
    const int margin = (int) (0.65 * sr);
    const int region = (int) (0.15 * sr);
    const int length = margin + region + margin;
    const int kickAt = margin + (int) (0.004 * sr);
    auto mix = SyntheticKick::kick ({}, sr, length, kickAt);
    SyntheticKick::addInto (mix, SyntheticKick::hiHats (sr, length, 0.05, 0.25, 0.2f));
    for (int i = 0; i < length; ++i)
        mix[(size_t) i] += (float) (0.45 * std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * i / sr));

    DirectJob extractor;
    extractor.inputSampleRate = sr;
    extractor.hostSampleRate = 44100.0;
    extractor.inputBuffer.setSize (2, length);
    for (int c = 0; c < 2; ++c)
        extractor.inputBuffer.copyFrom (c, 0, mix.data(), length);
    const auto request = KickDefaults::request (0, region - 1, sr);
    auto settings = request.settings;
    settings.bassRemovalEnabled = state.range (0) != 0;
    const bool stageAlone = state.range (0) == 2;

    // Alone, the stage writes what the job would have read: the region with 50 ms on each side.
    const int context = (int) (0.05 * sr);
    juce::AudioBuffer<float> target (2, region + 2 * context);
    BassRemovalScratch scratch;
    size_t removed = 0;
    for (auto _ : state)
    {
        if (stageAlone)
        {
            for (int c = 0; c < 2; ++c)
                target.copyFrom (c, 0, extractor.inputBuffer, c, margin - context, target.getNumSamples());
            removed = removeBass (extractor.inputBuffer, margin, margin + region - 1, sr, target,
                                  margin - context, scratch)
                          .removed.size();
        }
        else
        {
            auto copy = settings;
            extractor.extract (margin, margin + region - 1, std::move (copy));
            removed = extractor.getDiagnostics().bass.removed.size();
        }
        benchmark::ClobberMemory();
    }
    if (!stageAlone && !extractor.getResult().success)
        state.SkipWithError (extractor.getResult().message.toRawUTF8());
    state.counters["componentsRemoved"] = (double) removed;
}

// The full body on the region a fresh plug-in marks (150 ms at 48 kHz) with the default settings:
// the whole extraction with the switch off and on, and the stage alone (the energy onset and the
// fit added to a tone that follows the kick's pitch). The target is at most 5 ms for the stage.
void fullBodyExtraction (benchmark::State& state)
{
    const double sr = 48000.0;
    const bool on = state.range (0) != 0;
    state.SetLabel (on ? "full body on" : "full body off");
    DirectJob extractor;
    const auto material = SyntheticKick::busyRegion (sr, 0.15);
    extractor.take (material.input, sr, sr);
    auto settings = KickDefaults::request (0, material.endOffset - material.startOffset, sr).settings;
    settings.partialBodyEnabled = on;
    for (auto _ : state)
    {
        auto copy = settings;
        extractOnce (extractor, material, std::move (copy));
        benchmark::ClobberMemory();
    }
    if (!extractor.getResult().success)
        state.SkipWithError (extractor.getResult().message.toRawUTF8());
}

void fullBodyStage (benchmark::State& state)
{
    const double sr = 48000.0;
    const auto material = SyntheticKick::busyRegion (sr, 0.15);
    const int length = material.endOffset - material.startOffset;
    juce::AudioBuffer<float> region (2, length);
    for (int c = 0; c < 2; ++c)
        region.copyFrom (c, 0, material.input, c, material.startOffset, length);

    // A tone 10 ms longer than the region, as the decay half-cycles make it.
    const SyntheticKick::Shape shape;
    std::vector<double> frequencyCurve, amplitudeCurve;
    for (int i = 0; i < length + (int) (0.01 * sr); ++i)
    {
        frequencyCurve.push_back (SyntheticKick::pitchAt (shape, i / sr));
        amplitudeCurve.push_back (SyntheticKick::amplitudeAt (shape, i / sr));
    }
    juce::AudioBuffer<float> tone;
    renderTone (tone, frequencyCurve, amplitudeCurve, sr);
    ExtractionWorkspace workspace;
    juce::AudioBuffer<float> withBody;
    for (auto _ : state)
    {
        withBody.makeCopyOf (tone, true);
        const int kickStart = kickEnergyOnset (region, sr);
        addPartialBody (withBody, region, frequencyCurve, kickStart, sr, workspace);
        benchmark::ClobberMemory();
    }
}

//==============================================================================
// Heap in use, in bytes: what the allocator has handed out and not had back.
size_t heapInUse()
{
#if defined(__GLIBC__)
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
#else
    return 0;
#endif
}

std::atomic<size_t> heapPeak { 0 };

void sampleHeap()
{
    const size_t now = heapInUse();
    size_t seen = heapPeak.load();
    while (now > seen && !heapPeak.compare_exchange_weak (seen, now))
    {
    }
}

void peakMemoryOfOneExtraction (benchmark::State& state)
{
    const auto sr = (double) state.range (0);
    const auto material = SyntheticKick::busyRegion (sr, 1.5);
    const auto request = KickDefaults::request (0, material.endOffset - material.startOffset, sr);

    double firstMB = 0.0, againMB = 0.0, heldMB = 0.0;
    for (auto _ : state)
    {
        const size_t beforeTheJob = heapInUse();
        DirectJob extractor;
        extractor.take (material.input, sr, 44100.0);

        ExtractionCancellation::checkHookForTests = &sampleHeap;
        for (double* figure : { &firstMB, &againMB })
        {
            const size_t before = heapInUse();
            heapPeak = before;
            extractOnce (extractor, material, worstCaseSettings (request));
            sampleHeap();
            *figure = (double) (heapPeak.load() - before) / (1024.0 * 1024.0);
        }
        ExtractionCancellation::checkHookForTests = nullptr;
        heldMB = (double) (heapInUse() - beforeTheJob) / (1024.0 * 1024.0);
    }

    // Over what was in use before the request: on a fresh job (whose kept buffers are made then),
    // and on the same job again; and what the job holds between requests (its input, the published
    // buffers and the kept ones).
    state.counters["firstRequestMB"] = firstMB;
    state.counters["nextRequestMB"] = againMB;
    state.counters["heldBetweenMB"] = heldMB;
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    // Linux reports it in kilobytes: the process's peak so far, every benchmark before this included.
    state.counters["processMaxRssMB"] = (double) usage.ru_maxrss / 1024.0;
}

//==============================================================================
/** The console output, and at the end the fast form's medians over the direct form's. */
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        for (const auto& run : runs)
        {
            if (run.aggregate_name != "median" || run.run_name.function_name != "extraction")
                continue;
            // The last argument is the form; the rest name the case.
            const auto& args = run.run_name.args;
            const auto cut = args.find_last_of ('/');
            auto& entry = medians[args.substr (0, cut)];
            (args.substr (cut + 1) == "1" ? entry.direct : entry.fast) = run;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        if (medians.empty())
            return;
        std::printf (
            "\nfast / direct, medians (rate/stereo/region ms/every switch): cpuShare fast, direct, ratio; "
            "wall time ratio\n");
        for (const auto& [name, entry] : medians)
        {
            if (!entry.fast || !entry.direct)
                continue;
            const double fastCpu = entry.fast->counters.at ("cpuShare");
            const double directCpu = entry.direct->counters.at ("cpuShare");
            const double fastWall = entry.fast->counters.at ("wallShare");
            const double directWall = entry.direct->counters.at ("wallShare");
            std::printf ("  %-20s %8.5f %8.5f   %5.3f   %5.3f\n", name.c_str(), fastCpu, directCpu,
                         fastCpu / directCpu, fastWall / directWall);
        }

        // The figures the targets are set in: median wall time over the region's duration (and in
        // milliseconds), the fast form beside the direct one.
        std::printf ("\nwall time, medians: %% of the region's duration and ms, fast | direct\n");
        for (const auto& [name, entry] : medians)
        {
            if (!entry.fast || !entry.direct)
                continue;
            std::printf ("  %-20s %7.3f %% %8.2f ms | %7.3f %% %8.2f ms\n", name.c_str(),
                         100.0 * entry.fast->counters.at ("wallShare"),
                         (double) entry.fast->counters.at ("wallMs"),
                         100.0 * entry.direct->counters.at ("wallShare"),
                         (double) entry.direct->counters.at ("wallMs"));
        }
    }

private:
    struct Entry
    {
        std::optional<Run> fast, direct;
    };
    std::map<std::string, Entry> medians;
};
} // namespace

// Arguments: rate; 1 stereo material, 0 the same material in both channels, as a mono file gives;
// region in ms; 1 every switch added since on (bass removal, full body, repeat removal, kick onset),
// 0 off; 0 the fast form, 1 the direct form.
BENCHMARK (extraction)
    ->ArgsProduct ({ { 48000, 96000 }, { 1 }, { 1500 }, { 0, 1 }, { 0, 1 } })
    ->ArgsProduct ({ { 48000 }, { 1 }, { 150 }, { 0, 1 }, { 0, 1 } })
    ->ArgsProduct ({ { 96000 }, { 1 }, { 150 }, { 0 }, { 0, 1 } })
    ->ArgsProduct ({ { 48000, 96000 }, { 0 }, { 1500 }, { 0 }, { 0, 1 } })
    ->Unit (benchmark::kMillisecond)
    ->Repetitions (7)
    ->ReportAggregatesOnly (true);

BENCHMARK (bassRemoval)
    ->DenseRange (0, 2)
    ->Unit (benchmark::kMillisecond)
    ->Repetitions (7)
    ->ReportAggregatesOnly (true);
BENCHMARK (fullBodyExtraction)
    ->Arg (0)
    ->Arg (1)
    ->Unit (benchmark::kMillisecond)
    ->Repetitions (7)
    ->ReportAggregatesOnly (true);
BENCHMARK (fullBodyStage)->Unit (benchmark::kMillisecond)->Repetitions (7)->ReportAggregatesOnly (true);
// Argument: 0 repeat removal off, 1 on.
BENCHMARK (repeatRemoval)
    ->Arg (0)
    ->Arg (1)
    ->Unit (benchmark::kMillisecond)
    ->Repetitions (7)
    ->ReportAggregatesOnly (true);
BENCHMARK (repeatRemovalStage)
    ->ArgsProduct ({ { 48000, 96000 }, { 150, 1500 } })
    ->Unit (benchmark::kMillisecond)
    ->Repetitions (7)
    ->ReportAggregatesOnly (true);

BENCHMARK (peakMemoryOfOneExtraction)->Arg (96000)->Iterations (1)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();
    return 0;
}

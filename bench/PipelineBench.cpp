// Worst-case cost of one extraction: a 1.5 s stereo region (the longest the job reads) with a kick,
// hi-hats, a snare and noise, smooth release on and both residual parts switched on, so every
// stage runs at full length. Reported: the median wall and CPU time of one extraction and, as
// "ratio", the CPU time divided by the region's duration (the target is at most 0.02). CPU time is
// the steadier figure on a machine shared with other work; the wall time is in the Time column.
// Each case runs twice, side by side: "fast" is the pipeline as shipped, "direct" the same with its
// real transforms done by the framework's FFT, the form the fast one is tested against.
#include "extraction/KickDefaults.h"
#include "extraction/RealFft.h"
#include "extraction/SyntheticKick.h"

#include <benchmark/benchmark.h>

#include <optional>
#include <random>

namespace
{
void fillWorstCaseInput (Extractor& extractor, double sr, bool stereo, int& startOffset, int& endOffset)
{
    const int margin = (int) (0.05 * sr);
    const int region = (int) (1.5 * sr);
    const int length = margin + region + margin;
    const int kickAt = margin + (int) (0.02 * sr);

    SyntheticKick::Shape shape;
    shape.decaySeconds = 1.0;
    auto mix = SyntheticKick::kick (shape, sr, length, kickAt);
    SyntheticKick::addInto (mix, SyntheticKick::hiHats (sr, length, 0.0, 0.125, 0.3f));
    SyntheticKick::addInto (mix, SyntheticKick::snare (sr, length, kickAt + (int) (0.5 * sr), 0.4f));
    std::mt19937 random (17);
    std::uniform_real_distribution<float> noise (-0.02f, 0.02f);

    extractor.inputSampleRate = sr;
    extractor.hostSampleRate = 44100.0;
    extractor.inputBuffer.setSize (2, length);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            extractor.inputBuffer.setSample (
                c, i, stereo ? mix[(size_t) i] * (c == 0 ? 1.0f : 0.8f) + noise (random) : mix[(size_t) i]);

    startOffset = margin;
    endOffset = margin + region - 1;
}

void extractWorstCase (benchmark::State& state)
{
    const auto sr = (double) state.range (0);
    const bool stereo = state.range (1) != 0;
    const bool direct = state.range (2) != 0;
    std::optional<RealFft::ScopedDirectForm> directForm;
    if (direct)
        directForm.emplace();
    state.SetLabel (direct ? "direct" : "fast");
    Extractor extractor;
    int startOffset = 0, endOffset = 0;
    fillWorstCaseInput (extractor, sr, stereo, startOffset, endOffset);
    const auto request = KickDefaults::request (0, endOffset - startOffset, sr);

    for (auto _ : state)
    {
        extractor.extract (startOffset, endOffset, true, true, true, true, request.settings.mixEnvelope, true,
                           request.settings.sensitivityEnvelope, true, request.settings.noiseEnvelope, true,
                           request.settings.tonalEnvelope);
        benchmark::ClobberMemory();
    }

    if (!extractor.getResult().success)
        state.SkipWithError (extractor.getResult().message.toRawUTF8());

    const double regionSeconds = (endOffset - startOffset + 1) / sr;
    state.counters["ratio"] = benchmark::Counter (
        regionSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
} // namespace

// Second argument 1: stereo material (the worst case); 0: the same material in both channels, as a
// mono file gives, for comparison. Third argument 0: the fast form; 1: the direct form.
BENCHMARK (extractWorstCase)
    ->Args ({ 48000, 1, 0 })
    ->Args ({ 48000, 1, 1 })
    ->Args ({ 96000, 1, 0 })
    ->Args ({ 96000, 1, 1 })
    ->Args ({ 48000, 0, 0 })
    ->Args ({ 48000, 0, 1 })
    ->Args ({ 96000, 0, 0 })
    ->Args ({ 96000, 0, 1 })
    ->Unit (benchmark::kMillisecond)
    ->Repetitions (7)
    ->ReportAggregatesOnly (true);

BENCHMARK_MAIN();

// What finding the kicks of a whole file costs: ten minutes of the demo loop (120 beats per
// minute, kicks, snares, hats and a bass line), found from a 16-bit WAV file read through its
// reader in blocks, as velmora-extract --find reads it, and from the same audio held in memory.
// "kicks" is the number found (600 are there, in either file).
#include "extraction/analysis/KickFinder.h"
#include "tools/demo-loop/DemoLoop.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
constexpr double rate = 44100.0;
constexpr double minutes = 10.0;

// `loop` (stereo) played over and over for ten minutes.
juce::AudioBuffer<float> tenMinutesOf (const juce::AudioBuffer<float>& loop)
{
    const int total = (int) (minutes * 60.0 * rate);
    juce::AudioBuffer<float> audio (2, total);
    for (int at = 0; at < total; at += loop.getNumSamples())
        for (int c = 0; c < 2; ++c)
            audio.copyFrom (c, at, loop, c, 0, juce::jmin (loop.getNumSamples(), total - at));
    return audio;
}

juce::AudioBuffer<float> tenMinutes()
{
    return tenMinutesOf (renderDemoLoop (rate, 120.0));
}

void findKicksInATenMinuteFile (benchmark::State& state)
{
    const juce::TemporaryFile file (".wav");
    {
        const auto audio = tenMinutes();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (file.getFile().createOutputStream().release(), rate, 2, 16, {}, 0));
        if (writer == nullptr || !writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
        {
            state.SkipWithError ("cannot write the file");
            return;
        }
    }
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    size_t found = 0;
    for (auto _ : state)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file.getFile()));
        KickFinder::ReaderSource source (*reader);
        const auto kicks = KickFinder::findKicks (source, {});
        found = kicks ? kicks->size() : 0;
    }
    state.counters["kicks"] = (double) found;
}

// Ten minutes of two bars: in the first the kicks sound alone, in the second each kick and snare
// starts a bass note held until the next hit. The hits that start notes are compared with the
// kicks alone above the bass, so every hit found is read again once more.
juce::AudioBuffer<float> tenMinutesOfHitsStartingNotes()
{
    const double beat = 0.5 * rate;
    LoopScore score;
    score.sampleRate = rate;
    score.length = (int) (8.0 * beat);
    for (int b = 0; b < 8; ++b)
    {
        (b % 2 == 0 ? score.kicks : score.snares).push_back ((int) (b * beat));
        if (b >= 4)
            score.bass.push_back ({ (int) (b * beat), (int) (0.95 * beat), b % 2 == 0 ? 55.0 : 65.41 });
    }
    for (int eighth = 0; eighth < 16; ++eighth)
        score.closedHats.push_back ((int) (eighth * 0.5 * beat));
    return tenMinutesOf (renderLoop (score));
}

void findKicksInMemory (benchmark::State& state, const juce::AudioBuffer<float>& audio)
{
    size_t found = 0;
    for (auto _ : state)
        found = KickFinder::findKicks (audio, rate).size();
    state.counters["kicks"] = (double) found;
}

void findKicksOfHitsStartingNotesInMemory (benchmark::State& state)
{
    findKicksInMemory (state, tenMinutesOfHitsStartingNotes());
}

void findKicksInTenMinutesInMemory (benchmark::State& state)
{
    findKicksInMemory (state, tenMinutes());
}
} // namespace

BENCHMARK (findKicksInATenMinuteFile)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (findKicksInTenMinutesInMemory)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (findKicksOfHitsStartingNotesInMemory)->Unit (benchmark::kMillisecond)->Iterations (3);

// How long the input view waits for the whole waveform of a long file: a 10-minute 48 kHz stereo
// WAV, from setSource until isFullyLoaded, against one plain sequential read of the same file through
// a JUCE reader in the same run (the least any thumbnail could cost). Each iteration times both, in
// alternating order; reported is the median of the iterations' ratios as "thumbnail / plain read"
// (target at most 1.5), the median being the figure least moved by other work on a shared machine.
// Both reads find the file in the page cache: it was just written and is read once more before timing.
#include "editor/SmoothAudioThumbnail.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int lengthInSamples = 10 * 60 * 48000;
constexpr int blockSize = 131072;

std::vector<double> ratios;

// Processor time of the whole process: while the thumbnail loads, the main thread only sleeps, so this
// is the background thread's work. Set against the wall time it shows how much of the difference is
// waiting for a processor (the thread runs at low priority) rather than work.
double processSeconds()
{
    return (double) std::clock() / CLOCKS_PER_SEC;
}

juce::File writeTestFile (const juce::File& folder)
{
    auto file = folder.getChildFile ("ten-minutes.wav");
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (stream.get(), sampleRate, 2, 16, {}, 0));
    stream.release();

    // A tone whose level wanders, so that the levels differ from block to block.
    juce::AudioBuffer<float> block (2, blockSize);

    for (int start = 0; start < lengthInSamples; start += blockSize)
    {
        const int count = juce::jmin (blockSize, lengthInSamples - start);

        for (int i = 0; i < count; ++i)
        {
            const int n = start + i;
            const float level = 0.5f + 0.4f * (float) std::sin (n * 1.0e-4);
            block.setSample (0, i, level * (float) std::sin (n * 0.0131));
            block.setSample (1, i, level * (float) std::sin (n * 0.0173));
        }

        writer->writeFromAudioSampleBuffer (block, 0, count);
    }

    return file;
}

double plainRead (juce::AudioFormatManager& formats, const juce::File& file)
{
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    juce::AudioBuffer<float> buffer (2, blockSize);

    for (juce::int64 position = 0; position < reader->lengthInSamples; position += blockSize)
    {
        const int count = (int) juce::jmin ((juce::int64) blockSize, reader->lengthInSamples - position);
        reader->read (buffer.getArrayOfWritePointers(), 2, position, count);
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[count - 1]);
    }

    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

double thumbnailRead (juce::AudioFormatManager& formats, const juce::File& file, double& processorSeconds)
{
    juce::AudioThumbnailCache cache (5); // a fresh cache: the file must be read, not found
    SmoothAudioThumbnail thumbnail (512, formats, cache);

    const double processorAtStart = processSeconds();
    const auto start = std::chrono::steady_clock::now();
    thumbnail.setSource (new juce::FileInputSource (file));

    while (!thumbnail.isFullyLoaded())
        std::this_thread::sleep_for (
            std::chrono::milliseconds (1)); // coarse, so as not to take the reader's processor

    processorSeconds += processSeconds() - processorAtStart;
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

void thumbnailOfTenMinutes (benchmark::State& state)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("velmora-thumbnail-bench", {}, false);
    folder.createDirectory();
    const auto file = writeTestFile (folder);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    plainRead (formats, file);

    double plainHere = 0.0, thumbnailProcessor = 0.0;

    for (auto _ : state)
    {
        // alternating, so that neither always runs on a warmer machine
        const bool thumbnailFirst = ratios.size() % 2 == 1;
        double thumbnail = thumbnailFirst ? thumbnailRead (formats, file, thumbnailProcessor) : 0.0;
        const double plain = plainRead (formats, file);

        if (!thumbnailFirst)
            thumbnail = thumbnailRead (formats, file, thumbnailProcessor);

        plainHere += plain;
        ratios.push_back (thumbnail / plain);
        state.SetIterationTime (thumbnail);
    }

    state.counters["plain_ms"] = 1000.0 * plainHere / (double) state.iterations();
    state.counters["thumbnail_cpu_ms"] = 1000.0 * thumbnailProcessor / (double) state.iterations();

    folder.deleteRecursively();
}
} // namespace

BENCHMARK (thumbnailOfTenMinutes)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (9);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (!ratios.empty())
    {
        std::sort (ratios.begin(), ratios.end());
        std::printf (
            "thumbnail / plain read: %.2f (median of %d; lowest %.2f, highest %.2f; target at most 1.5)\n",
            ratios[ratios.size() / 2], (int) ratios.size(), ratios.front(), ratios.back());
    }

    return 0;
}

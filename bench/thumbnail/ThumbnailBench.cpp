// How long the input view waits for the whole waveform of a long file: a 10-minute 48 kHz stereo
// WAV, from setSource until isFullyLoaded, against one plain sequential read of the same file through
// a JUCE reader in the same run (the least any thumbnail could cost). Reported per run and, at the end,
// as "thumbnail / plain read" over all runs; the target is at most 1.5. Both reads find the file in the
// page cache: it was just written and is read once more before timing starts.
#include "editor/SmoothAudioThumbnail.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int lengthInSamples = 10 * 60 * 48000;
constexpr int blockSize = 131072;

double plainSeconds = 0.0, thumbnailSeconds = 0.0;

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

double thumbnailRead (juce::AudioFormatManager& formats, const juce::File& file)
{
    juce::AudioThumbnailCache cache (5); // a fresh cache: the file must be read, not found
    SmoothAudioThumbnail thumbnail (512, formats, cache);

    const auto start = std::chrono::steady_clock::now();
    thumbnail.setSource (new juce::FileInputSource (file));

    while (!thumbnail.isFullyLoaded())
        std::this_thread::sleep_for (std::chrono::microseconds (100));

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

    double plainHere = 0.0, thumbnailHere = 0.0;

    for (auto _ : state)
    {
        const double plain = plainRead (formats, file);
        const double thumbnail = thumbnailRead (formats, file);
        plainHere += plain;
        thumbnailHere += thumbnail;
        state.SetIterationTime (thumbnail);
    }

    plainSeconds += plainHere;
    thumbnailSeconds += thumbnailHere;
    state.counters["plain_ms"] = 1000.0 * plainHere / (double) state.iterations();
    state.counters["ratio"] = thumbnailHere / plainHere;

    folder.deleteRecursively();
}
} // namespace

BENCHMARK (thumbnailOfTenMinutes)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (plainSeconds > 0.0)
        std::printf ("thumbnail / plain read: %.2f (target at most 1.5)\n", thumbnailSeconds / plainSeconds);

    return 0;
}

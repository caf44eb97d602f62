#include "PluginTestSupport.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace PluginTest;

namespace
{
/** A 10 s file at 44.1 kHz holding a constant level, so that every previewed sample is easy to
    tell from silence even after resampling. */
struct PreviewFixture
{
    PreviewFixture (double hostRate, int blockSize)
        : block (blockSize)
    {
        file = writeWav (folder.file ("level.wav"), 44100.0, 2, 441000, 16, [] (int, int) { return 0.5f; });
        EXPECT_TRUE (p.load (file));
        p.prepareToPlay (hostRate, blockSize);
        waitForExtraction (p, finished, 1);
    }

    /** Renders blocks until the preview has been silent for two blocks; returns the count of
        audible samples and the index of the block in which the last one was heard. */
    std::pair<int, int> playToEnd()
    {
        int audible = 0, lastAudibleBlock = -1;
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        for (int n = 0; n < 1000 && n <= lastAudibleBlock + 2; ++n)
        {
            buffer.clear();
            renderAsHost (p, buffer, midi);
            for (int i = 0; i < block; ++i)
                if (std::abs (buffer.getSample (0, i)) > 0.25f)
                {
                    ++audible;
                    lastAudibleBlock = n;
                }
        }
        return { audible, lastAudibleBlock };
    }

    TempFolder folder;
    juce::File file;
    BrondalAudioProcessor p;
    ChangeCounter finished { p.extractionFinishedBroadcaster };
    int block;
};
} // namespace

TEST (Preview, PlaysTheSectionResampledToTheHostRateThenFallsSilent)
{
    PreviewFixture f (48000.0, 512);
    ASSERT_EQ (f.p.endSample, 6615);

    f.p.playInput();
    EXPECT_TRUE (f.p.transport.isPlaying());
    const auto [audible, lastBlock] = f.playToEnd();

    // 6615 file samples at 48 kHz are about 7200 host samples; the resampler's filter smears the
    // edges by a few samples.
    EXPECT_NEAR (audible, 7200, 16);
    EXPECT_EQ (lastBlock, 7200 / 512);
    EXPECT_FALSE (f.p.transport.isPlaying());
}

TEST (Preview, PlayInputRestartsFromTheStartMarkerWithoutAFade)
{
    PreviewFixture f (44100.0, 256);
    f.p.startSample = 1000;
    f.p.endSample = 2000;
    f.p.playInput();

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    renderAsHost (f.p, buffer, midi);
    renderAsHost (f.p, buffer, midi);
    EXPECT_GE (f.p.transport.getNextReadPosition(), 1512);

    f.p.playInput();
    EXPECT_EQ (f.p.transport.getNextReadPosition(), 1000);
    renderAsHost (f.p, buffer, midi);
    // Not faded: the block's end is as loud as its middle.
    EXPECT_GT (std::abs (buffer.getSample (0, 255)), 0.4f);
    EXPECT_TRUE (f.p.transport.isPlaying());
}

TEST (Preview, StartMarkerAtTheEndPlaysOneSilentBlock)
{
    PreviewFixture f (44100.0, 256);
    f.p.startSample = 3000;
    f.p.endSample = 3000;
    f.p.playInput();
    const auto [audible, lastBlock] = f.playToEnd();
    EXPECT_EQ (audible, 0);
    EXPECT_FALSE (f.p.transport.isPlaying());
}

TEST (Preview, PlayOutputStopsThePreviewWithAFadeFirst)
{
    PreviewFixture f (44100.0, 512);
    // A kick far quieter than the preview's 0.5, so that the two are told apart.
    deliverKick (f.p, rampKick (2, 1000), rampKick (2, 1000));
    f.p.endSample = 40000;
    f.p.playInput();

    // stop() waits for the audio thread to fade the preview out, so blocks must keep coming. The
    // audio thread plays two blocks of the preview, then waits until the stop is under way, so the
    // preview cannot reach its end marker first however slow the machine; each block's left
    // channel is kept.
    std::mutex blocksLock;
    std::vector<std::vector<float>> blocks;
    std::atomic<bool> running { true }, stopping { false };
    std::atomic<int> rendered { 0 };
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            while (running)
            {
                if (rendered >= 2 && !stopping)
                {
                    juce::Thread::sleep (1);
                    continue;
                }
                buffer.clear();
                renderAsHost (f.p, buffer, midi);
                const std::lock_guard<std::mutex> lock (blocksLock);
                blocks.emplace_back (buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
                ++rendered;
            }
        });

    // The block that fades: it starts at the preview's level and ends silent.
    const auto fadeBlock = [&]
    {
        const std::lock_guard<std::mutex> lock (blocksLock);
        for (size_t b = 0; b + 1 < blocks.size(); ++b)
            if (blocks[b].front() > 0.25f && std::abs (blocks[b].back()) < 0.01f)
                return (int) b;
        return -1;
    };

    ASSERT_TRUE (pumpUntil ([&] { return rendered >= 2; }));
    stopping = true;
    f.p.playOutput();
    const bool faded = pumpUntil ([&] { return fadeBlock() >= 0; });
    running = false;
    audio.join();
    ASSERT_TRUE (faded) << "no block fades the preview out";
    EXPECT_FALSE (f.p.transport.isPlaying());

    const int fade = fadeBlock();
    ASSERT_GE (fade, 1);
    const auto& before = blocks[(size_t) fade - 1];
    EXPECT_GT (*std::min_element (before.begin(), before.end()), 0.45f) << "the preview was already fading";

    // A fade of about 6 ms (256 samples) from the preview's level to silence, with no step on the
    // way that would click; then nothing of the preview.
    const auto& block = blocks[(size_t) fade];
    EXPECT_GT (block[0], 0.45f);
    float largestStep = 0.0f;
    for (size_t i = 1; i < block.size(); ++i)
        largestStep = std::max (largestStep, std::abs (block[i] - block[i - 1]));
    EXPECT_LT (largestStep, 0.01f);
    EXPECT_NEAR (block[128], 0.25f, 0.02f) << "half-way through the fade";
    for (size_t i = 256; i < block.size(); ++i)
        ASSERT_LT (std::abs (block[i]), 0.01f) << "sample " << i << " after the fade";
    for (size_t b = (size_t) fade + 1; b < blocks.size(); ++b)
        EXPECT_LT (*std::max_element (blocks[b].begin(), blocks[b].end()), 0.01f) << "block " << b;
}

#include "PluginTestSupport.h"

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
    deliverKick (f.p, rampKick (2, 1000), rampKick (2, 1000));
    f.p.endSample = 40000;
    f.p.playInput();

    // stop() waits for the audio thread to fade the preview out, so blocks must keep coming.
    std::atomic<bool> running { true };
    std::vector<float> firstSamplesAfterStop;
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            while (running)
            {
                renderAsHost (f.p, buffer, midi);
                juce::Thread::sleep (1);
            }
        });

    juce::Thread::sleep (20);
    f.p.playOutput();
    running = false;
    audio.join();

    EXPECT_FALSE (f.p.transport.isPlaying());
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    buffer.clear();
    renderAsHost (f.p, buffer, midi);
    // The preview is gone; the kick may already be under way.
    EXPECT_LT (buffer.getMagnitude (0, 0, 512), 0.01f);
}

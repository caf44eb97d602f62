#include "extraction/ExtractionWorkspace.h"

#include "SyntheticKick.h"
#include "extraction/Extractor.h"
#include "extraction/KickDefaults.h"
#include "tests/common/Signals.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
/** A kick with hi-hats and a little noise, different in the two channels, `seconds` long plus the
    50 ms of context the job reads on each side. */
juce::AudioBuffer<float> busyMaterial (double sr, double seconds)
{
    const int margin = (int) (0.05 * sr);
    const int length = margin + (int) (seconds * sr) + margin;
    SyntheticKick::Shape shape;
    shape.decaySeconds = 0.8;
    auto mix = SyntheticKick::kick (shape, sr, length, margin + (int) (0.01 * sr));
    SyntheticKick::addInto (mix, SyntheticKick::hiHats (sr, length, 0.0, 0.125, 0.3f));
    std::mt19937 random (5);
    std::uniform_real_distribution<float> noise (-0.02f, 0.02f);
    juce::AudioBuffer<float> buffer (2, length);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample (c, i, mix[(size_t) i] * (c == 0 ? 1.0f : 0.7f) + noise (random));
    return buffer;
}

/** One request on `extractor` with every switch on, so that each kept buffer is used. */
juce::AudioBuffer<float> extractEverything (Extractor& extractor, const juce::AudioBuffer<float>& material,
                                            int start, int end, double sr)
{
    extractor.inputSampleRate = sr;
    extractor.hostSampleRate = 44100.0;
    extractor.inputBuffer.makeCopyOf (material);
    auto settings = KickDefaults::request (0, end - start, sr).settings;
    settings.smoothReleaseEnabled = true;
    settings.stereoOutputEnabled = true;
    settings.noiseEnvelopeEnabled = true;
    settings.tonalEnvelopeEnabled = true;
    extractor.extract (start, end, true, std::move (settings));
    EXPECT_TRUE (extractor.getResult().success) << extractor.getResult().message;
    juce::AudioBuffer<float> kick;
    extractor.copyExtractionOutput (kick);
    return kick;
}
} // namespace

TEST (ExtractionWorkspace, AJobReusingItsBuffersGivesTheKickOfAFreshJob)
{
    // Longest first, then shorter and at another rate, then long again: kept buffers are larger than
    // needed, hold the previous request's values, and change rate.
    struct Request
    {
        double sampleRate;
        double seconds;
    };
    const Request requests[] = { { 48000.0, 1.5 }, { 48000.0, 0.15 }, { 96000.0, 0.4 }, { 44100.0, 1.2 } };

    Extractor reused;
    for (const auto& request : requests)
    {
        SCOPED_TRACE (juce::String (request.sampleRate) + " Hz, " + juce::String (request.seconds) + " s");
        const auto material = busyMaterial (request.sampleRate, request.seconds);
        const int start = (int) (0.05 * request.sampleRate);
        const int end = material.getNumSamples() - start - 1;

        const auto again = extractEverything (reused, material, start, end, request.sampleRate);
        Extractor freshJob;
        const auto fresh = extractEverything (freshJob, material, start, end, request.sampleRate);

        EXPECT_GT (fresh.getMagnitude (0, 0, fresh.getNumSamples()), 0.1f);
        EXPECT_TRUE (Signals::identical (again, fresh));
    }
}

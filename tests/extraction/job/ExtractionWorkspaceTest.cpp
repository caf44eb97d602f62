#include "extraction/job/ExtractionWorkspace.h"

#include "extraction/SyntheticKick.h"
#include "extraction/job/ExtractionPipeline.h"
#include "extraction/job/KickDefaults.h"
#include "extraction/stages/MixAndResidual.h"
#include "tests/common/Signals.h"

#include <gtest/gtest.h>

#include <functional>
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

/** One request on `workspace` with every switch on, so that each kept buffer is used. */
juce::AudioBuffer<float> extractEverything (ExtractionWorkspace& workspace,
                                            const juce::AudioBuffer<float>& material, int start, int end,
                                            double sr)
{
    auto settings = KickDefaults::request (0, end - start, sr).settings;
    settings.smoothReleaseEnabled = true;
    settings.stereoOutputEnabled = true;
    settings.noiseEnvelopeEnabled = true;
    settings.tonalEnvelopeEnabled = true;
    auto result
        = ExtractionPipeline::run ({ material, start, end }, std::move (settings), sr, 44100.0, workspace);
    EXPECT_TRUE (result.success) << result.message;
    return std::move (result.kick);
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

    ExtractionWorkspace reused;
    for (const auto& request : requests)
    {
        SCOPED_TRACE (juce::String (request.sampleRate) + " Hz, " + juce::String (request.seconds) + " s");
        const auto material = busyMaterial (request.sampleRate, request.seconds);
        const int start = (int) (0.05 * request.sampleRate);
        const int end = material.getNumSamples() - start - 1;

        const auto again = extractEverything (reused, material, start, end, request.sampleRate);
        ExtractionWorkspace freshJob;
        const auto fresh = extractEverything (freshJob, material, start, end, request.sampleRate);

        EXPECT_GT (fresh.getMagnitude (0, 0, fresh.getNumSamples()), 0.1f);
        EXPECT_TRUE (Signals::identical (again, fresh));
    }
}

namespace
{
/** A workspace as another, longer request leaves it: every kept buffer larger than needed and full
    of values that belong to none of this request's stages. */
void poison (ExtractionWorkspace& workspace, int length)
{
    const auto fill = [] (std::vector<float>& values, size_t size) { values.assign (size, 0.37f); };
    const auto fillBuffer = [length] (juce::AudioBuffer<float>& buffer)
    {
        buffer.setSize (2, 2 * length);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), -0.61f, 2 * length);
    };
    fill (workspace.lowPass.lanes, (size_t) (16 * length));
    fillBuffer (workspace.monoRegion);
    for (auto& channel : workspace.residualChannels)
    {
        for (auto* values :
             { &channel.transform, &channel.row, &channel.median, &channel.mask, &channel.spectrum.magnitudes,
               &channel.spectrum.phaseCosines, &channel.spectrum.phaseSines })
            fill (*values, (size_t) (4 * length));
    }
}
} // namespace

// The reused-job test above compares two jobs that share the stages' code, so a stage that reads a
// kept buffer before writing it gives both the same wrong kick whenever the fresh job's own earlier
// stages have filled that buffer. Here each stage that keeps buffers is compared with its own form
// that keeps none, on a workspace full of another request's values.
TEST (ExtractionWorkspace, AStageGivesWithAWorkspaceFullOfOtherValuesWhatItGivesWithNone)
{
    const double sr = 48000.0;
    const auto region = busyMaterial (sr, 0.6);
    const int length = region.getNumSamples();
    auto settings = KickDefaults::request (0, length, sr).settings;
    settings.stereoOutputEnabled = true;
    settings.noiseEnvelopeEnabled = true;
    settings.tonalEnvelopeEnabled = true;
    const std::vector<double> cutoff ((size_t) length, 300.0);
    const auto tone = Signals::sine (55.0, sr, length, 0.7f, 1);

    juce::AudioBuffer<float> lowpass;
    SignalFunctions::applyLowPassEnvelopeFilteringMultiPass ({ &region }, { &lowpass }, cutoff, sr);
    ASSERT_GT (lowpass.getMagnitude (0, length), 0.01f);

    struct Case
    {
        const char* stage;
        std::function<juce::AudioBuffer<float> (ExtractionWorkspace*)> run;
    };
    const Case cases[] = {
        { "the low-pass",
          [&] (ExtractionWorkspace* workspace)
          {
              juce::AudioBuffer<float> out;
              SignalFunctions::applyLowPassEnvelopeFilteringMultiPass (
                  { &region }, { &out }, cutoff, sr, workspace != nullptr ? &workspace->lowPass : nullptr);
              return out;
          } },
        { "the residual's noise part",
          [&] (ExtractionWorkspace* workspace)
          {
              if (workspace == nullptr)
                  return separateResidual (region, settings.noiseEnvelope, settings.tonalEnvelope, sr).noise;
              separateResidual (region, settings.noiseEnvelope, settings.tonalEnvelope, sr, true, true,
                                *workspace);
              juce::AudioBuffer<float> part;
              part.makeCopyOf (workspace->noise);
              return part;
          } },
        { "the residual's tonal part",
          [&] (ExtractionWorkspace* workspace)
          {
              if (workspace == nullptr)
                  return separateResidual (region, settings.noiseEnvelope, settings.tonalEnvelope, sr).tonal;
              separateResidual (region, settings.noiseEnvelope, settings.tonalEnvelope, sr, true, true,
                                *workspace);
              juce::AudioBuffer<float> part;
              part.makeCopyOf (workspace->tonal);
              return part;
          } },
        { "the mix with both residual parts, stereo",
          [&] (ExtractionWorkspace* workspace)
          {
              return workspace == nullptr ? mixKick (tone, lowpass, region, settings, sr)
                                          : mixKick (tone, lowpass, region, settings, sr, *workspace);
          } },
        { "the mix with both residual parts, mono",
          [&] (ExtractionWorkspace* workspace)
          {
              auto mono = settings;
              mono.stereoOutputEnabled = false;
              return workspace == nullptr ? mixKick (tone, lowpass, region, std::move (mono), sr)
                                          : mixKick (tone, lowpass, region, std::move (mono), sr, *workspace);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stage);
        const auto alone = c.run (nullptr);
        ASSERT_GT (alone.getMagnitude (0, alone.getNumSamples()), 0.0f);
        ExtractionWorkspace workspace;
        poison (workspace, length);
        EXPECT_TRUE (Signals::identical (c.run (&workspace), alone));
    }
}

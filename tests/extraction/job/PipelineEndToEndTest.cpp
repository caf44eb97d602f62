#include "extraction/SyntheticKick.h"
#include "extraction/dsp/CutoffCurve.h"
#include "extraction/job/ExtractionPipeline.h"
#include "extraction/job/ExtractionWorkspace.h"
#include "extraction/job/Extractor.h"
#include "extraction/job/KickDefaults.h"
#include "extraction/stages/OnsetDetection.h"
#include "extraction/stages/PitchTailSmoothing.h"
#include "extraction/stages/PitchTracking.h"
#include "extraction/stages/RegionPreparation.h"

#include <gtest/gtest.h>

namespace
{
/** Runs one request through the real extraction thread and waits for its change message. */
class ExtractionRun : private juce::ChangeListener
{
public:
    explicit ExtractionRun (Extractor& e)
        : extractor (e)
    {
        extractor.addChangeListener (this);
    }
    ~ExtractionRun() override { extractor.removeChangeListener (this); }

    bool run (const ExtractionParameters& request)
    {
        changed = false;
        extractor.requestExtraction (request);
        const auto deadline = juce::Time::getMillisecondCounter() + 60000;
        while (juce::Time::getMillisecondCounter() < deadline)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
            if (changed && !extractor.isExtracting)
                return true;
        }
        return false;
    }

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override { changed = true; }

    Extractor& extractor;
    bool changed = false;
};

struct Scene
{
    double sampleRate;
    bool withDrums;
};

/** Material: 100 ms of lead-in (hi-hats only), then the kick; the marked region starts 20 ms before
    the kick and runs 400 ms. */
struct Material
{
    std::vector<float> left, right, cleanKick;
    int kickAt = 0;
    int regionStart = 0;
    int regionEnd = 0;
};

Material makeMaterial (const SyntheticKick::Shape& shape, const Scene& scene)
{
    const double sr = scene.sampleRate;
    const int length = (int) (0.8 * sr);
    Material m;
    m.kickAt = (int) (0.1 * sr);
    m.regionStart = m.kickAt - (int) (0.02 * sr);
    m.regionEnd = m.regionStart + (int) (0.4 * sr);
    m.cleanKick = SyntheticKick::kick (shape, sr, length, m.kickAt);
    m.left = m.cleanKick;
    if (scene.withDrums)
    {
        // Hats on a 62.5 ms grid that meets the kick, as a hat played with it; none falls between
        // the region's start and the kick.
        SyntheticKick::addInto (m.left, SyntheticKick::hiHats (sr, length, 0.0375, 0.0625, 0.25f));
        SyntheticKick::addInto (m.left,
                                SyntheticKick::snare (sr, length, m.kickAt + (int) (0.15 * sr), 0.3f));
    }
    m.right = m.left;
    return m;
}

std::string sceneName (const ::testing::TestParamInfo<Scene>& scene)
{
    return std::to_string ((int) scene.param.sampleRate) + (scene.param.withDrums ? "WithDrums" : "Alone");
}

class PipelineEndToEnd : public ::testing::TestWithParam<Scene>
{
};

TEST_P (PipelineEndToEnd, ExtractedKickMatchesTheCleanKick)
{
    const auto scene = GetParam();
    const double sr = scene.sampleRate;
    const SyntheticKick::Shape shape;
    const auto material = makeMaterial (shape, scene);

    const auto folder = juce::File::createTempFile ("velmora-pipeline");
    ASSERT_TRUE (folder.createDirectory());
    const auto file = folder.getChildFile ("kick.wav");
    ASSERT_TRUE (SyntheticKick::writeWav (file, { material.left, material.right }, sr));

    {
        Extractor extractor;
        extractor.hostSampleRate = 48000.0;
        ASSERT_TRUE (extractor.replaceInput (file));
        ExtractionRun run (extractor);
        ASSERT_TRUE (run.run (KickDefaults::request (material.regionStart, material.regionEnd, sr)));

        const auto result = extractor.getLatestResult();
        ASSERT_NE (result, nullptr);
        ASSERT_TRUE (result->success) << result->message;
        const auto& region = result->region;
        const auto& kick = result->kick;
        const auto& hostKick = result->hostRateKick;

        EXPECT_EQ (region.getNumChannels(), 2);
        EXPECT_EQ (region.getNumSamples(), material.regionEnd - material.regionStart - 1);
        ASSERT_EQ (kick.getNumChannels(), 2);
        EXPECT_GE (kick.getNumSamples(), minimumKickLength (sr));
        EXPECT_NEAR ((double) hostKick.getNumSamples(), kick.getNumSamples() * 48000.0 / sr, 1.0);

        // The clean kick over the same samples, compared from the true onset for 250 ms.
        const int onsetInRegion = material.kickAt - material.regionStart;
        const int span = juce::jmin ((int) (0.25 * sr), kick.getNumSamples() - onsetInRegion);
        const double r = SyntheticKick::correlation (kick.getReadPointer (0) + onsetInRegion,
                                                     material.cleanKick.data() + material.kickAt, span);
        std::cout << "[ measured ] " << sr << " Hz" << (scene.withDrums ? " with drums" : "")
                  << ": correlation with the clean kick " << r << "\n";
        EXPECT_GT (r, 0.95);

        float peak = 0.0f;
        for (int c = 0; c < kick.getNumChannels(); ++c)
            peak = std::max (peak, kick.getMagnitude (c, 0, kick.getNumSamples()));
        EXPECT_LE (peak, 1.0f);
    }
    folder.deleteRecursively();
}

TEST_P (PipelineEndToEnd, OnsetAndPitchFollowTheKick)
{
    const auto scene = GetParam();
    const double sr = scene.sampleRate;
    const SyntheticKick::Shape shape;
    const auto material = makeMaterial (shape, scene);

    // The stages up to the final frequency curve, on the same material as the job would read it.
    const int margin = (int) (0.05 * sr);
    const int readStart = material.regionStart - margin;
    const int count = material.regionEnd + margin - readStart;
    juce::AudioBuffer<float> input (2, count);
    input.copyFrom (0, 0, material.left.data() + readStart, count);
    input.copyFrom (1, 0, material.right.data() + readStart, count);

    const auto request = KickDefaults::request (material.regionStart, material.regionEnd, sr);
    const auto prepared = prepareRegion (input, margin, material.regionEnd - readStart - 1, true, sr);
    ASSERT_TRUE (prepared.longEnough);
    const auto onset = detectOnset (prepared.region, sr);

    const int trueOnset = material.kickAt - material.regionStart;
    const double onsetErrorMs = (onset.onsetIndex - trueOnset) * 1000.0 / sr;
    std::cout << "[ measured ] " << sr << " Hz" << (scene.withDrums ? " with drums" : "") << ": onset error "
              << onsetErrorMs << " ms\n";
    EXPECT_LE (std::abs (onsetErrorMs), 2.0);

    const auto cutoff
        = buildCutoffCurve (true, request.settings.sensitivityEnvelope, onset.fluxPeakIndex, sr);
    auto pitch = trackPitch (prepared.monoInput, prepared.start, prepared.kickLength, onset.onsetIndex,
                             cutoff, true, sr);
    ASSERT_TRUE (pitch.enoughInformation);
    const auto frequencies = smoothPitchTail (pitch.peakWidths, onset.onsetIndex, sr);

    // Tail index i is region sample i. The tracked pitch is compared with the true pitch from 15 ms
    // after the onset to 300 ms: the width cleaning merges the first few half-cycles with the long
    // stretch before the onset (its reference width rejects them as glitches), so the first
    // 10 ms or so carry one low frequency by design.
    double worst = 0.0, total = 0.0;
    int counted = 0;
    for (int i = trueOnset + (int) (0.015 * sr);
         i < trueOnset + (int) (0.3 * sr) && i < (int) frequencies.size(); ++i)
    {
        const double truth = SyntheticKick::pitchAt (shape, (i - trueOnset) / sr);
        const double error = std::abs (frequencies[(size_t) i] - truth) / truth;
        worst = std::max (worst, error);
        total += error;
        ++counted;
    }
    ASSERT_GT (counted, (int) (0.28 * sr));
    std::cout << "[ measured ] " << sr << " Hz" << (scene.withDrums ? " with drums" : "")
              << ": pitch error mean " << 100.0 * total / counted << " %, worst " << 100.0 * worst << " %\n";
    EXPECT_LT (total / counted, 0.02);
    EXPECT_LT (worst, 0.1);
}

INSTANTIATE_TEST_SUITE_P (Rates, PipelineEndToEnd,
                          ::testing::Values (Scene { 44100.0, false }, Scene { 48000.0, false },
                                             Scene { 96000.0, false }, Scene { 44100.0, true },
                                             Scene { 48000.0, true }, Scene { 96000.0, true }),
                          sceneName);

TEST (PipelineEndToEndFailures, SilenceEndsWithNotEnoughInformation)
{
    // A silent 50 ms at the start of a file, with 50 ms of silent context after it: without a sign
    // change it is refused before any stage looks for an onset in it.
    juce::AudioBuffer<float> input (1, 4800);
    input.clear();
    auto settings = KickDefaults::request (0, 2400, 48000.0).settings;
    settings.noiseEnvelopeEnabled = settings.tonalEnvelopeEnabled = true;
    ExtractionWorkspace workspace;
    const auto result
        = ExtractionPipeline::run ({ input, 0, 2399 }, std::move (settings), 48000.0, 48000.0, workspace);
    EXPECT_EQ (result.diagnostics.onsetIndex, -1);
    EXPECT_EQ (result.diagnostics.fluxPeakIndex, -1);
    EXPECT_FALSE (result.success);
    EXPECT_EQ (result.message, juce::String ("not enough information to generate kick drum"));
}

TEST (PipelineEndToEndFailures, TooShortSelectionGivesNoKick)
{
    juce::AudioBuffer<float> input (2, 3000);
    for (int i = 0; i < 3000; ++i)
        for (int c = 0; c < 2; ++c)
            input.setSample (c, i, i % 2 == 0 ? 0.5f : -0.5f);
    auto settings = KickDefaults::request (0, 300, 48000.0).settings;
    settings.noiseEnvelopeEnabled = settings.tonalEnvelopeEnabled = false;
    ExtractionWorkspace workspace;
    const auto result
        = ExtractionPipeline::run ({ input, 100, 400 }, std::move (settings), 48000.0, 48000.0, workspace);
    EXPECT_FALSE (result.success);
    EXPECT_EQ (result.message, juce::String ("the selected area is too short"));
    // The processor keeps the kick it holds: a refusal carries none to replace it with.
    EXPECT_EQ (result.kick.getNumSamples(), 0);
    EXPECT_EQ (result.hostRateKick.getNumSamples(), 0);
}
} // namespace

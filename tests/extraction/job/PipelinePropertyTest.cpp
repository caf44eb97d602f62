#include "extraction/SyntheticKick.h"
#include "extraction/job/ExtractionPipeline.h"
#include "extraction/job/ExtractionWorkspace.h"
#include "extraction/job/KickDefaults.h"
#include "extraction/stages/RegionPreparation.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace
{
BreakpointEnvelope randomEnvelope (std::mt19937& random, long length)
{
    std::uniform_int_distribution<int64_t> position (-100, length + 100);
    std::uniform_real_distribution<double> value (-0.2, 1.2); // clamped to 0 .. 1 by the envelope
    std::uniform_int_distribution<int> count (0, 8);
    std::vector<Segment> segments;
    for (int i = count (random); i > 0; --i)
        segments.push_back ({ position (random), value (random), 0.0 });
    BreakpointEnvelope envelope;
    envelope.setData (length, 0.0, 1.0, segments);
    return envelope;
}

struct Material
{
    std::vector<float> samples;
    /** Silence or a constant offset: nothing that swings through zero. */
    bool constant = false;
};

Material randomMaterial (std::mt19937& random, double sr, int length)
{
    std::uniform_int_distribution<int> kind (0, 5);
    std::uniform_real_distribution<float> level (0.0f, 1.5f);
    Material material;
    auto& out = material.samples;
    out.assign ((size_t) length, 0.0f);
    switch (kind (random))
    {
    case 0: // silence
        material.constant = true;
        break;
    case 1: // a constant offset: no zero crossing at all
        material.constant = true;
        std::fill (out.begin(), out.end(), level (random) + 0.01f);
        break;
    case 2: // loud white noise, clipping past full scale
    {
        std::uniform_real_distribution<float> white (-1.0f, 1.0f);
        for (auto& s : out)
            s = 1.5f * white (random);
        break;
    }
    default: // kicks of random shape at random places, sometimes with drums
    {
        SyntheticKick::Shape shape;
        std::uniform_real_distribution<double> unit (0.0, 1.0);
        shape.startHz = 60.0 + 400.0 * unit (random);
        shape.endHz = 20.0 + 60.0 * unit (random);
        shape.decaySeconds = 0.05 + 0.6 * unit (random);
        shape.peak = 0.05 + 1.2 * unit (random);
        const int at = (int) (unit (random) * length * 0.8);
        out = SyntheticKick::kick (shape, sr, length, at, (unsigned) random());
        if (unit (random) < 0.5)
            SyntheticKick::addInto (
                out, SyntheticKick::hiHats (sr, length, 0.01, 0.05, 0.5f, (unsigned) random()));
        break;
    }
    }
    return material;
}

TEST (PipelineProperty, EveryRequestEndsWithAResultAndOutputsStayFiniteWithinFullScale)
{
    std::mt19937 random (20240611);
    const double rates[] = { 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0 };
    std::uniform_int_distribution<int> pickRate (0, 5);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    int successes = 0, failures = 0;
    std::map<juce::String, int> refusals;

    for (int trial = 0; trial < 60; ++trial)
    {
        const double sr = rates[pickRate (random)];
        ExtractionWorkspace workspace;
        const double hostRate = rates[pickRate (random)];

        // The buffer as the job reads it: the region plus up to 50 ms either side.
        const int fileChannels = unit (random) < 0.3 ? 1 : 2;
        const int regionLength = 1 + (int) (unit (random) * unit (random) * 1.5 * sr);
        const int before = (int) (unit (random) * 0.05 * sr);
        const int after = (int) (unit (random) * 0.05 * sr);
        const int count = before + regionLength + after;
        juce::AudioBuffer<float> input (fileChannels, count);
        int constantChannels = 0;
        for (int c = 0; c < fileChannels; ++c)
        {
            const auto material = randomMaterial (random, sr, count);
            input.copyFrom (c, 0, material.samples.data(), count);
            constantChannels += material.constant ? 1 : 0;
        }

        const auto length = (long) (44100 * sr / 44100.0 * (0.2 + 2.0 * unit (random)));
        const auto sensitivity = randomEnvelope (random, length);
        const long long startOffset = before;
        const long long endOffset = before + regionLength - 1;
        const bool flags[] = { unit (random) < 0.5, unit (random) < 0.5, unit (random) < 0.7,
                               unit (random) < 0.7, unit (random) < 0.5, unit (random) < 0.5 };

        SCOPED_TRACE (testing::Message()
                      << "trial " << trial << " at " << sr << " Hz, region " << regionLength);
        KickSettings settings;
        settings.smoothReleaseEnabled = flags[0];
        settings.stereoOutputEnabled = flags[1];
        settings.mixEnvelopeEnabled = flags[2];
        settings.tonalEnvelope = randomEnvelope (random, length);
        settings.noiseEnvelope = randomEnvelope (random, length);
        settings.mixEnvelope = randomEnvelope (random, length);
        settings.sensitivityEnvelopeEnabled = flags[3];
        settings.sensitivityEnvelope = sensitivity;
        settings.noiseEnvelopeEnabled = flags[4];
        settings.tonalEnvelopeEnabled = flags[5];

        // Every request ends with a result: a throw would reach the user as "extraction failed".
        ExtractionResult result;
        try
        {
            result = ExtractionPipeline::run ({ input, startOffset, endOffset }, std::move (settings), sr,
                                              hostRate, workspace);
        }
        catch (const std::exception& e)
        {
            ADD_FAILURE() << "threw: " << e.what();
            ++failures;
            continue;
        }

        // The refusals each material may get, by name. Every channel silent or constant: nothing to
        // follow. A constant beside moving material: the mix may never cross zero. Moving material
        // in a region of 20 ms or more: a kick. Shorter: possibly too short, or without a crossing.
        const bool allConstant = constantChannels == fileChannels;
        const bool someConstant = constantChannels > 0;
        const bool shortRegion = regionLength < (int) (0.02 * sr);
        if (allConstant && !shortRegion)
            EXPECT_EQ (result.message, juce::String (RegionRefusal::noZeroCrossing));
        else if (allConstant)
            EXPECT_FALSE (result.success);
        else if (!someConstant && !shortRegion)
        {
            EXPECT_TRUE (result.success) << result.message;
        }
        if (!result.success)
        {
            const bool named = result.message == RegionRefusal::noZeroCrossing
                || (shortRegion && result.message == RegionRefusal::tooShort);
            EXPECT_TRUE (named) << result.message;
            ++refusals[result.message];
            ++failures;
            continue;
        }

        ++successes;
        const auto& kick = result.kick;
        const auto& hostKick = result.hostRateKick;
        const auto& region = result.region;
        EXPECT_EQ (kick.getNumChannels(), 2);
        EXPECT_GE (kick.getNumSamples(), (int) (sr * 180 / 1000));
        EXPECT_EQ (region.getNumSamples(), regionLength - 1);
        for (int c = 0; c < kick.getNumChannels(); ++c)
            for (int i = 0; i < kick.getNumSamples(); ++i)
            {
                const float s = kick.getSample (c, i);
                ASSERT_TRUE (std::isfinite (s) && std::abs (s) <= 1.0f)
                    << "kick " << c << " " << i << " " << s;
            }
        for (int c = 0; c < hostKick.getNumChannels(); ++c)
            for (int i = 0; i < hostKick.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (hostKick.getSample (c, i))) << "host kick " << c << " " << i;
    }

    std::cout << "[ measured ] " << successes << " kicks, " << failures << " refused:";
    for (const auto& [message, n] : refusals)
        std::cout << " " << n << " \"" << message << "\"";
    std::cout << "\n";
    // 37 today: the 51 of before less 7 regions of silence or constants alone, and 7 where a
    // constant channel lifts the mono mix of a kick above zero throughout (both refused now).
    EXPECT_GE (successes, 36);
}
} // namespace

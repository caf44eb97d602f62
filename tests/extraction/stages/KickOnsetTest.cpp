#include "extraction/stages/KickOnset.h"
#include "extraction/DirectExtraction.h"
#include "extraction/SignalMeasures.h"
#include "extraction/SyntheticKick.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
/** A kick played softly: the body swells over 8 ms instead of starting at full height, and a soft
    beater leaves it without a click (a gentle low-pass). Alone, or with a hi-hat landing on it 60 ms
    in, or with that hat plus a fainter hat and some hiss sounding before the kick as well. */
enum class Surroundings
{
    nothing,
    hatOnTheKick,
    hatAndHissBefore
};

struct SoftKickScene
{
    double sampleRate;
    int kickStart;
    std::vector<float> cleanKick;
    std::vector<float> mix;
};

SoftKickScene softKickScene (double sr, Surroundings surroundings)
{
    SoftKickScene scene { sr, (int) (0.03 * sr), {}, {} };
    const int length = (int) (0.5 * sr);
    SyntheticKick::Shape shape;
    shape.startHz = 100.0;
    shape.endHz = 50.0;
    shape.decaySeconds = 0.35;
    auto body = SyntheticKick::body (shape, sr, length, scene.kickStart);
    const double swell = 0.008 * sr;
    const double pole = std::exp (-2.0 * juce::MathConstants<double>::pi * 300.0 / sr);
    double state = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double t = i - scene.kickStart;
        if (t >= 0.0 && t < swell)
            body[(size_t) i] *= (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * t / swell));
        state = (1.0 - pole) * body[(size_t) i] + pole * state;
        body[(size_t) i] = (float) state;
    }
    scene.cleanKick = body;
    scene.mix = body;
    if (surroundings == Surroundings::nothing)
        return scene;
    SyntheticKick::addInto (scene.mix, SyntheticKick::hiHats (sr, length, 0.09, 1.0, 0.6f));
    if (surroundings == Surroundings::hatOnTheKick)
        return scene;
    SyntheticKick::addInto (scene.mix, SyntheticKick::hiHats (sr, length, 0.0, 1.0, 0.3f, 9));
    std::mt19937 random (4);
    std::uniform_real_distribution<float> hiss (-0.003f, 0.003f);
    for (auto& x : scene.mix)
        x += hiss (random);
    return scene;
}

struct Extracted
{
    DirectExtraction::Outcome outcome;
    double siSdr = 0.0;
    double jump = 0.0;
};

Extracted extractScene (const SoftKickScene& scene, OnsetRule rule)
{
    ExtractionWorkspace workspace;
    const auto input = DirectExtraction::stereo (scene.mix);
    Extracted e { DirectExtraction::extract (workspace, input, 0, input.getNumSamples() - 1, scene.sampleRate,
                                             rule) };
    const int n = std::min (e.outcome.kick.getNumSamples(), (int) scene.cleanKick.size());
    e.siSdr = SignalMeasures::siSdr (e.outcome.kick.getReadPointer (0), scene.cleanKick.data(), n);
    // From the kick's start on: what sounds before it is the region's own material.
    const int from = scene.kickStart - (int) (0.002 * scene.sampleRate);
    e.jump = SignalMeasures::largestJump (e.outcome.kick.getReadPointer (0) + from, n - from);
    return e;
}

TEST (KickOnset, ASoftKickGetsItsTrueOnsetAndComesOutCloserToTheCleanKick)
{
    const std::pair<Surroundings, const char*> scenes[]
        = { { Surroundings::nothing, "alone" },
            { Surroundings::hatOnTheKick, "under a hat" },
            { Surroundings::hatAndHissBefore, "with hat and hiss before it" } };
    for (const auto& [surroundings, label] : scenes)
        for (const double sr : { 44100.0, 48000.0, 96000.0 })
        {
            SCOPED_TRACE (juce::String (sr) + " Hz, " + label);
            const auto scene = softKickScene (sr, surroundings);
            const auto flux = extractScene (scene, OnsetRule::spectralFlux);
            const auto kick = extractScene (scene, OnsetRule::kick);
            ASSERT_TRUE (flux.outcome.result.success && kick.outcome.result.success);

            // The default rule is untouched: it is the flux rule on the region (here the whole
            // input but its last sample), which misses the swell.
            auto region = DirectExtraction::stereo (scene.mix);
            region.setSize (2, region.getNumSamples() - 1, true);
            EXPECT_EQ (flux.outcome.diagnostics.onsetIndex, detectOnset (region, sr).onsetIndex);
            EXPECT_GT (std::abs (flux.outcome.diagnostics.onsetIndex - scene.kickStart), (int) (0.01 * sr));

            EXPECT_NEAR (kick.outcome.diagnostics.onsetIndex, scene.kickStart, 0.002 * sr);
            EXPECT_LT (kick.jump, 0.05);
            // Measured from the true onset, the swell's first half-cycles are tracked as they are
            // rather than merged into the lead-in: the kick rule's result is closer to the clean
            // kick than the flux rule's, and by a margin (measured from the region's start they
            // were merged, 3.3 dB alone).
            EXPECT_GT (kick.siSdr, flux.siSdr);
            EXPECT_GT (kick.siSdr, 10.0);
            std::cout << "[ measured ] " << sr << " Hz, " << label << ": onset error "
                      << (kick.outcome.diagnostics.onsetIndex - scene.kickStart) * 1000.0 / sr
                      << " ms; SI-SDR against the clean kick " << flux.siSdr << " dB by the flux rule, "
                      << kick.siSdr << " dB by the kick rule; largest jump " << flux.jump << " / "
                      << kick.jump << " of the peak\n";
        }
}

TEST (KickOnset, AHardKickGetsTheSameOnsetByEitherRule)
{
    const double sr = 44100.0;
    const int length = (int) (0.4 * sr), kickAt = (int) (0.02 * sr);
    const auto region = DirectExtraction::stereo (SyntheticKick::kick ({}, sr, length, kickAt));
    const auto byFlux = detectOnsetBy (OnsetRule::spectralFlux, region, sr);
    const auto byKick = detectOnsetBy (OnsetRule::kick, region, sr);
    EXPECT_NEAR (byFlux.onsetIndex, kickAt, 0.002 * sr);
    EXPECT_NEAR (byKick.onsetIndex, kickAt, 0.002 * sr);
    EXPECT_GT (byKick.fluxPeakIndex, byKick.onsetIndex);

    // Through the whole pipeline, with nothing but the kick in the region, the kick rule's result
    // is at least as close to the kick as the flux rule's.
    const auto clean = SyntheticKick::kick ({}, sr, length, kickAt);
    double siSdr[2] = {};
    for (const auto rule : { OnsetRule::spectralFlux, OnsetRule::kick })
    {
        ExtractionWorkspace workspace;
        const auto outcome = DirectExtraction::extract (workspace, region, 0, length - 1, sr, rule);
        ASSERT_TRUE (outcome.result.success);
        const int n = std::min (outcome.kick.getNumSamples(), length);
        siSdr[rule == OnsetRule::kick]
            = SignalMeasures::siSdr (outcome.kick.getReadPointer (0), clean.data(), n);
    }
    EXPECT_GE (siSdr[1], siSdr[0]);
    std::cout << "[ measured ] hard kick alone: SI-SDR " << siSdr[0] << " dB by the flux rule, " << siSdr[1]
              << " dB by the kick rule\n";

    // No low band at all: the kick rule falls back on the flux rule.
    juce::AudioBuffer<float> hats (2, length);
    const auto noise = SyntheticKick::hiHats (sr, length, 0.05, 0.1, 0.5f);
    for (int c = 0; c < 2; ++c)
        hats.copyFrom (c, 0, noise.data(), length);
    EXPECT_EQ (detectOnsetBy (OnsetRule::kick, hats, sr).onsetIndex, detectOnset (hats, sr).onsetIndex);
}
} // namespace

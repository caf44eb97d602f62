#include "extraction/KickOnset.h"
#include "DirectExtraction.h"
#include "SignalMeasures.h"
#include "SyntheticKick.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
/** A kick played softly: the body swells over 8 ms instead of starting at full height, and a soft
    beater leaves it without a click (a gentle low-pass). A hi-hat lands on it 60 ms in; with
    `leadIn`, a fainter hat and some hiss sound before the kick as well. */
struct SoftKickScene
{
    double sampleRate;
    int kickStart;
    std::vector<float> cleanKick;
    std::vector<float> mix;
};

SoftKickScene softKickScene (double sr, bool leadIn)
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
    SyntheticKick::addInto (scene.mix, SyntheticKick::hiHats (sr, length, 0.09, 1.0, 0.6f));
    if (!leadIn)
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
    Extractor extractor;
    const auto input = DirectExtraction::stereo (scene.mix);
    Extracted e { DirectExtraction::extract (extractor, input, 0, input.getNumSamples() - 1, scene.sampleRate,
                                             rule) };
    const int n = std::min (e.outcome.kick.getNumSamples(), (int) scene.cleanKick.size());
    e.siSdr = SignalMeasures::siSdr (e.outcome.kick.getReadPointer (0), scene.cleanKick.data(), n);
    // From the kick's start on: what sounds before it is the region's own material.
    const int from = scene.kickStart - (int) (0.002 * scene.sampleRate);
    e.jump = SignalMeasures::largestJump (e.outcome.kick.getReadPointer (0) + from, n - from);
    return e;
}

TEST (KickOnset, ASoftKickUnderAHatGetsItsTrueOnsetAndNoStep)
{
    for (const bool leadIn : { false, true })
        for (const double sr : { 44100.0, 48000.0, 96000.0 })
        {
            const auto scene = softKickScene (sr, leadIn);
            const auto flux = extractScene (scene, OnsetRule::spectralFlux);
            const auto kick = extractScene (scene, OnsetRule::kick);
            ASSERT_TRUE (flux.outcome.result.success && kick.outcome.result.success);

            // The default rule is untouched: it is the flux rule on the region (here the whole
            // input but its last sample), which misses the swell for a hat before or after it.
            auto region = DirectExtraction::stereo (scene.mix);
            region.setSize (2, region.getNumSamples() - 1, true);
            EXPECT_EQ (flux.outcome.diagnostics.onsetIndex, detectOnset (region, sr).onsetIndex);
            EXPECT_GT (std::abs (flux.outcome.diagnostics.onsetIndex - scene.kickStart), (int) (0.01 * sr));

            EXPECT_NEAR (kick.outcome.diagnostics.onsetIndex, scene.kickStart, 0.002 * sr) << sr;
            EXPECT_LT (kick.jump, 0.05) << sr << (leadIn ? " with a lead-in" : "");
            // The SI-SDR is printed, not held to: with the true onset the peak-width stage still
            // merges the swell's first half-cycles (it measures them against the region's first
            // width), which a late onset hides under its fade-in.
            std::cout << "[ measured ] " << sr << " Hz" << (leadIn ? ", hat and hiss before the kick" : "")
                      << ": onset error "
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

    // No low band at all: the kick rule falls back on the flux rule.
    juce::AudioBuffer<float> hats (2, length);
    const auto noise = SyntheticKick::hiHats (sr, length, 0.05, 0.1, 0.5f);
    for (int c = 0; c < 2; ++c)
        hats.copyFrom (c, 0, noise.data(), length);
    EXPECT_EQ (detectOnsetBy (OnsetRule::kick, hats, sr).onsetIndex, detectOnset (hats, sr).onsetIndex);
}
} // namespace

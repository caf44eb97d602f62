#include "MidiFile.h"
#include "QualityRun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
constexpr double rate = 48000.0;

// A decaying 60 Hz sine with a short click, from `start` in a buffer of one second.
juce::AudioBuffer<float> syntheticKick (int channels, int start)
{
    juce::AudioBuffer<float> kick (channels, (int) rate);
    kick.clear();
    for (int c = 0; c < channels; ++c)
        for (int i = start; i < kick.getNumSamples(); ++i)
        {
            const double t = (i - start) / rate;
            const double click = (i - start) < 48
                ? 0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 3000.0 * t)
                : 0.0;
            kick.setSample (
                c, i,
                (float) (std::exp (-t / 0.08) * std::sin (2.0 * juce::MathConstants<double>::pi * 60.0 * t)
                         + click));
        }
    return kick;
}

double gainAt (double frequency, double cutoff, bool highPass)
{
    std::vector<double> x ((size_t) rate, 0.0);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = std::sin (2.0 * juce::MathConstants<double>::pi * frequency * (double) i / rate);
    QualityScores::zeroPhaseButterworth (x, cutoff, highPass, rate);
    double in = 0.0, out = 0.0;
    for (size_t i = x.size() / 4; i < 3 * x.size() / 4; ++i)
    {
        in += std::pow (std::sin (2.0 * juce::MathConstants<double>::pi * frequency * (double) i / rate),
                        2.0);
        out += x[i] * x[i];
    }
    return 10.0 * std::log10 (out / in);
}
} // namespace

TEST (QualityScores, ZeroPhaseButterworthHasTheResponseOfFourthOrderSquared)
{
    // Forward and backward: -6 dB at the cutoff, and 8 x 6 dB per octave beyond it.
    EXPECT_NEAR (gainAt (200.0, 200.0, false), -6.02, 0.05);
    EXPECT_NEAR (gainAt (50.0, 200.0, false), 0.0, 0.01);
    EXPECT_NEAR (gainAt (800.0, 200.0, false), -96.0, 1.5);
    EXPECT_NEAR (gainAt (1000.0, 1000.0, true), -6.02, 0.05);
    EXPECT_NEAR (gainAt (250.0, 1000.0, true), -96.0, 1.5);
    EXPECT_NEAR (gainAt (8000.0, 1000.0, true), 0.0, 0.01);
}

TEST (QualityScores, AnEstimateMovedWithinFiveMillisecondsIsFoundAndScoredAsTheKickItself)
{
    const int start = 4800;
    const auto clean = syntheticKick (2, start);
    // The estimate begins 3 ms before the kick and is placed 2 ms late: its kick comes 2 ms after the clean
    // one.
    const int lead = 144, late = 96;
    juce::AudioBuffer<float> estimate (2, 20000);
    for (int c = 0; c < 2; ++c)
        estimate.copyFrom (c, 0, clean, c, start - lead, estimate.getNumSamples());
    const auto scores = QualityScores::score (clean, start, estimate, start - lead + late, rate);
    EXPECT_NEAR (scores.lagMilliseconds, 2.0, 1.0e-9);
    EXPECT_GT (scores.siSdr, 80.0);
    EXPECT_GT (scores.body, 80.0);
    EXPECT_LT (scores.spectralDistance, 0.01);
    EXPECT_LT (scores.bleed, -80.0);

    // Half the level changes neither SI-SDR nor the lag; the spectral distance sees it, and the other
    // half of the kick is a difference that bleeds.
    estimate.applyGain (0.5f);
    const auto half = QualityScores::score (clean, start, estimate, start - lead + late, rate);
    EXPECT_GT (half.siSdr, 80.0);
    EXPECT_NEAR (half.lagMilliseconds, 2.0, 1.0e-9);
    EXPECT_GT (half.spectralDistance, 0.5);
    EXPECT_GT (half.bleed, -60.0);
}

TEST (QualityScores, SpectralDistanceOfHalfTheLevelIsHalfConvergencePlusLogTwo)
{
    // Broadband, so that every bin lies far above the 1e-5 floor of the log difference.
    std::mt19937 random (3);
    std::normal_distribution<double> normal (0.0, 1.0);
    std::vector<double> reference (14400), estimate (14400);
    for (size_t i = 0; i < reference.size(); ++i)
    {
        reference[i] = normal (random);
        estimate[i] = 0.5 * reference[i];
    }
    EXPECT_NEAR (QualityScores::spectralDistance (estimate, reference, 0, reference.size()),
                 0.5 + std::log (2.0), 0.01);
    EXPECT_NEAR (QualityScores::spectralDistance (reference, reference, 0, reference.size()), 0.0, 1.0e-9);
}

TEST (QualityScores, SpectralDistanceIgnoresADifferenceFarBelowFullScale)
{
    // A 60 Hz tone with noise 120 dB under full scale added: the noise fills bins the tone leaves empty,
    // but an amplitude spectrum puts it some 20-40 dB under the 1e-5 floor at every FFT size, so it must
    // cost next to nothing (read off raw FFT magnitudes it costs about 0.66).
    std::mt19937 random (5);
    std::normal_distribution<double> normal (0.0, 1.0e-6);
    std::vector<double> reference (14400), estimate (14400);
    for (size_t i = 0; i < reference.size(); ++i)
    {
        reference[i] = 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 60.0 * (double) i / rate);
        estimate[i] = reference[i] + normal (random);
    }
    EXPECT_LT (QualityScores::spectralDistance (estimate, reference, 0, reference.size()), 0.05);
}

TEST (QualityScores, NoiseOfKnownLevelGivesThatSiSdrAndBleedsAboveOneKilohertz)
{
    const int start = 4800;
    const auto clean = syntheticKick (1, start);
    const int n = (int) (QualityScores::scoredSeconds * rate);
    double kickEnergy = 0.0;
    for (int i = start; i < start + n; ++i)
        kickEnergy += std::pow (clean.getSample (0, i), 2.0);
    // White noise 10 dB below the kick over the scored window.
    std::mt19937 random (7);
    std::normal_distribution<double> normal (0.0, std::sqrt (kickEnergy / n / 10.0));
    auto noisy = clean;
    for (int i = 0; i < noisy.getNumSamples(); ++i)
        noisy.addSample (0, i, (float) normal (random));
    const auto scores = QualityScores::score (clean, start, noisy, 0, rate);
    EXPECT_NEAR (scores.lagMilliseconds, 0.0, 1.0e-9);
    EXPECT_NEAR (scores.siSdr, 10.0, 0.3);
    // White noise has (24 - 1) / 24 of its energy above 1 kHz at 48 kHz.
    EXPECT_NEAR (scores.bleed, -10.0 + 10.0 * std::log10 (23.0 / 24.0), 0.4);
    // Below 200 Hz the noise is a small part of itself beside the whole kick.
    EXPECT_GT (scores.body, 20.0);

    // Silence: nothing of the kick, the whole kick missing.
    juce::AudioBuffer<float> silence (1, 100);
    silence.clear();
    const auto nothing = QualityScores::score (clean, start, silence, 0, rate);
    EXPECT_LT (nothing.siSdr, -100.0);
    // The kick itself is missing above 1 kHz: its click, about 26 dB below the whole kick.
    EXPECT_NEAR (nothing.bleed, -26.0, 3.0);
}

TEST (MidiFile, WritesOneTrackWithVariableLengthDeltas)
{
    MidiFile midi;
    midi.noteOn (1000.0, 9, 36, 100); // 960 ticks: 0x87 0x40
    midi.noteOff (1000.0 + 0.5, 9, 36);
    const auto bytes = midi.bytes();
    const std::vector<std::uint8_t> expected { 'M',  'T',  'h',  'd',  0,    0,    0,    6,  0,
                                               0,    0,    1,    0x01, 0xe0, //
                                               'M',  'T',  'r',  'k',  0,    0,    0,    20, //
                                               0x00, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20, //
                                               0x87, 0x40, 0x99, 36,   100,  0x00, 0x89, 36, 0, //
                                               0x00, 0xff, 0x2f, 0x00 };
    EXPECT_EQ (bytes, expected);
}

// One case of real material end to end: rendered by fluidsynth, extracted by the job, scored.
TEST (QualityBenchmark, OneDrumsCaseRendersAndScores)
{
    juce::String missing;
    ASSERT_TRUE (QualityMaterial::materialAvailable (missing))
        << "missing " << missing << " (scripts/install-deps installs it)";
    const auto& kicks = QualityMaterial::kicks();
    const auto standard
        = std::find_if (kicks.begin(), kicks.end(), [] (const auto& k) { return k.name == "standard-36"; });
    ASSERT_NE (standard, kicks.end());

    QualityMaterial::Renderer renderer { juce::File (VELMORA_QUALITY_CACHE) };
    const auto item
        = renderer.build ({ (int) (standard - kicks.begin()), QualityMaterial::Scene::drums, rate, false });

    // The marked kick starts 2.2 s into its part (FluidSynth plays notes in steps of 64 samples, and the
    // sample may begin with a few silent ones), the markers
    // run from 5 ms before it for the 150 ms a fresh load marks, and the mix holds it.
    EXPECT_NEAR (item.kickStart, 2.2 * rate, 96.0);
    EXPECT_EQ (item.startSample, item.kickStart - 240);
    EXPECT_EQ (item.endSample, item.startSample + 7200);
    EXPECT_GT (item.clean.getMagnitude (0, item.kickStart, 2400), 0.05f);
    EXPECT_GT (item.mix.getMagnitude (0, item.kickStart, 2400),
               item.clean.getMagnitude (0, item.kickStart, 2400) * 0.5f);

    QualityRun::Velmora velmora;
    const auto outcome = QualityRun::run (velmora, item, { QualityRun::Switches {} });
    ASSERT_EQ (outcome.failures.size(), 1u);
    EXPECT_EQ (outcome.failures[0], "");
    for (const auto& s : { outcome.raw, outcome.lowPass, outcome.velmora[0] })
    {
        EXPECT_TRUE (std::isfinite (s.siSdr));
        EXPECT_TRUE (std::isfinite (s.spectralDistance));
        EXPECT_TRUE (std::isfinite (s.body));
        EXPECT_TRUE (std::isfinite (s.bleed));
        EXPECT_LE (std::abs (s.lagMilliseconds), 5.0);
    }
    // The hats land on the kick: velmora's kick keeps less of them than the region it came from, and
    // its body follows the clean kick's closely on this plain acoustic kick.
    EXPECT_LT (outcome.velmora[0].bleed, outcome.raw.bleed - 3.0);
    EXPECT_LT (outcome.velmora[0].spectralDistance, outcome.raw.spectralDistance);
    EXPECT_GT (outcome.velmora[0].siSdr, 6.0);
}

#include "extraction/DirectExtraction.h"
#include "extraction/SignalMeasures.h"
#include "extraction/SyntheticKick.h"
#include "extraction/job/KickDefaults.h"
#include "extraction/stages/MixAndResidual.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <iostream>

namespace
{
/** One kick rendered at a rate and extracted from a 500 ms region, as a producer's session at that
    rate would hand it over. */
struct RateFigures
{
    double sampleRate = 0.0;
    double siSdr = 0.0;
    double rootNoteHz = 0.0;
    double firstFrequencyHz = 0.0;
};

/** The synthetic kick with a beater click that is the same sound at every rate: a few decaying
    partials well below the lowest Nyquist, where the helper's white-noise click would put more of
    its energy out of the kick's band (and out of reach of any extraction) the higher the rate. */
std::vector<float> kickAt (const SyntheticKick::Shape& shape, double sr, int length, int onset)
{
    auto out = SyntheticKick::body (shape, sr, length, onset);
    const std::pair<double, double> partials[] = { { 1300.0, 0.3 }, { 2900.0, 1.1 }, { 5300.0, 2.0 } };
    for (int i = onset; i < length && i < onset + (int) (6.0 * shape.clickSeconds * sr); ++i)
    {
        const double t = (i - onset) / sr;
        double click = 0.0;
        for (const auto& [hz, phase] : partials)
            click += std::sin (2.0 * juce::MathConstants<double>::pi * hz * t + phase) / 3.0;
        out[(size_t) i] += (float) (shape.clickLevel * std::exp (-t / shape.clickSeconds) * click);
    }
    return out;
}

RateFigures extractAt (double sr)
{
    const SyntheticKick::Shape shape;
    const int length = (int) (0.5 * sr);
    const auto clean = kickAt (shape, sr, length, 0);

    // The region as the job reads it, with 50 ms of silence before and after.
    const int margin = (int) (0.05 * sr);
    juce::AudioBuffer<float> input (2, length + 2 * margin);
    input.clear();
    for (int c = 0; c < 2; ++c)
        input.copyFrom (c, margin, clean.data(), length);
    ExtractionWorkspace workspace;
    const auto request = KickDefaults::request (0, length - 1, sr);
    auto outcome
        = DirectExtraction::run (workspace, input, margin, margin + length - 1, sr, request.settings);
    EXPECT_TRUE (outcome.result.success) << sr << " Hz: " << outcome.result.message;

    const auto kick = std::move (outcome.kick);
    const auto diagnostics = outcome.diagnostics;
    RateFigures figures;
    figures.sampleRate = sr;
    const int n = juce::jmin (kick.getNumSamples(), length);
    figures.siSdr = n > 0 ? SignalMeasures::siSdr (kick.getReadPointer (0), clean.data(), n) : -INFINITY;
    figures.rootNoteHz = diagnostics.rootNoteHz;
    figures.firstFrequencyHz = diagnostics.firstFrequency;
    return figures;
}

double centsBetween (double a, double b)
{
    return 1200.0 * std::log2 (a / b);
}

TEST (SampleRateInvariance, TheSameKickAtEveryRateMatchesItsExtractionAt48kHz)
{
    // The kick starts with the region, near 160 Hz, as the first tracked half-cycles must say.
    const auto reference = extractAt (48000.0);
    std::cout << "[ measured ] 48000 Hz: SI-SDR " << reference.siSdr << " dB, root " << reference.rootNoteHz
              << " Hz, first " << reference.firstFrequencyHz << " Hz\n";
    EXPECT_GT (reference.siSdr, 20.0);
    EXPECT_NEAR (reference.firstFrequencyHz, 160.0, 10.0);
    for (double sr : { 44100.0, 88200.0, 96000.0, 192000.0, 768000.0 })
    {
        const auto figures = extractAt (sr);
        const double cents = centsBetween (figures.rootNoteHz, reference.rootNoteHz);
        std::cout << "[ measured ] " << sr << " Hz: SI-SDR " << figures.siSdr << " dB, root "
                  << figures.rootNoteHz << " Hz (" << cents << " ct), first " << figures.firstFrequencyHz
                  << " Hz\n";
        EXPECT_NEAR (figures.siSdr, reference.siSdr, 1.0) << sr << " Hz";
        EXPECT_NEAR (cents, 0.0, 10.0) << sr << " Hz";
        EXPECT_NEAR (centsBetween (figures.firstFrequencyHz, reference.firstFrequencyHz), 0.0, 100.0)
            << sr << " Hz";
    }
}

/** Shares of a residual's energy in its noise part and in its tonal part. */
struct PartShares
{
    double noise = 0.0;
    double tonal = 0.0;
};

/** A residual of 0.8 s, the same sound at every rate: a 1 kHz tone sounding for 120 ms (shorter than
    the 180 ms the tonal median spans, longer than half of it) and a band of steady partials 1.4 kHz
    wide (narrower than the 2.4 kHz the noise median spans, wider than half of it). */
PartShares separatedShares (double sr)
{
    const int length = (int) (0.8 * sr);
    juce::AudioBuffer<float> residual (2, length);
    for (int i = 0; i < length; ++i)
    {
        const double t = i / sr;
        const double burst
            = t > 0.2 && t < 0.32 ? std::sin (juce::MathConstants<double>::pi * (t - 0.2) / 0.12) : 0.0;
        double value = 0.3 * burst * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * t);
        for (int k = 0; k <= 35; ++k)
            value += 0.01
                * std::sin (2.0 * juce::MathConstants<double>::pi * (3000.0 + 40.0 * k) * t + 0.7 * k * k);
        for (int c = 0; c < 2; ++c)
            residual.setSample (c, i, (float) value);
    }
    BreakpointEnvelope open;
    open.setData (length, 0.0, 1.0, { { 0, 0.0, 0.0 } });
    const auto parts = separateResidual (residual, open, open, sr);
    const auto energy = [] (const juce::AudioBuffer<float>& b)
    {
        double sum = 0.0;
        for (int i = 0; i < b.getNumSamples(); ++i)
            sum += (double) b.getSample (0, i) * b.getSample (0, i);
        return sum;
    };
    const double total = energy (residual);
    return { energy (parts.noise) / total, energy (parts.tonal) / total };
}

TEST (SampleRateInvariance, ResidualPartsTakeTheSameShareAtEveryRate)
{
    // A frame of the separation is 1024 samples at 44.1 kHz as at 48 kHz, so those two split a
    // residual a little differently; each is the reference for the rates whose frames match its own.
    const std::pair<double, std::vector<double>> families[]
        = { { 48000.0, { 96000.0, 192000.0 } }, { 44100.0, { 88200.0 } } };
    for (const auto& [referenceRate, rates] : families)
    {
        const auto reference = separatedShares (referenceRate);
        std::cout << "[ measured ] residual parts at " << referenceRate << " Hz: noise " << reference.noise
                  << ", tonal " << reference.tonal << "\n";
        for (const double sr : rates)
        {
            const auto shares = separatedShares (sr);
            std::cout << "[ measured ] residual parts at " << sr << " Hz: noise " << shares.noise
                      << ", tonal " << shares.tonal << "\n";
            EXPECT_NEAR (shares.noise, reference.noise, 0.1 * reference.noise) << sr << " Hz";
            EXPECT_NEAR (shares.tonal, reference.tonal, 0.1 * reference.tonal) << sr << " Hz";
        }
    }
}
} // namespace

namespace
{
/** FNV-1a over the bits of every kick sample and of the root note: equal digests mean equal kicks. */
std::uint64_t digestOf (const juce::AudioBuffer<float>& kick, double rootNoteHz)
{
    std::uint64_t hash = 14695981039346656037ull;
    const auto add = [&hash] (const void* data, size_t size)
    {
        const auto* bytes = static_cast<const unsigned char*> (data);
        for (size_t i = 0; i < size; ++i)
            hash = (hash ^ bytes[i]) * 1099511628211ull;
    };
    const int length = kick.getNumSamples();
    add (&length, sizeof (length));
    for (int c = 0; c < kick.getNumChannels(); ++c)
        add (kick.getReadPointer (c), sizeof (float) * (size_t) length);
    add (&rootNoteHz, sizeof (rootNoteHz));
    return hash;
}

struct DigestCase
{
    const char* name;
    double regionSeconds;
    std::function<void (KickSettings&)> change;
    std::uint64_t expected;
};

TEST (SampleRateInvariance, KicksAt44100HzAreTheOnesTheyWere)
{
    const std::vector<DigestCase> cases {
        { "defaults", 0.5, [] (KickSettings&) {}, 0xc84a82e45a08f281 },
        { "kick onset", 0.5, [] (KickSettings& s) { s.kickOnsetEnabled = true; }, 0x91db47c04403c01f },
        { "longest region", 1.5, [] (KickSettings&) {}, 0xea8cb3bfc09ee5a8 },
        { "bent sensitivity, mono, short release", 0.5,
          [] (KickSettings& s)
          {
              s.sensitivityEnvelope.setData (44100, 0.0, 1.0,
                                             { { 0, 0.8, 0.0 }, { 3000, 0.3, 0.0 }, { 20000, 0.6, 0.0 } });
              s.stereoOutputEnabled = false;
              s.smoothReleaseEnabled = false;
          },
          0xb81723e69ba09269 },
        { "noise and tonal parts", 0.5,
          [] (KickSettings& s)
          {
              s.noiseEnvelopeEnabled = true;
              s.tonalEnvelopeEnabled = true;
          },
          0x2874a2bbb0e6c64 },
        { "no mix, no sensitivity", 0.5,
          [] (KickSettings& s)
          {
              s.mixEnvelopeEnabled = false;
              s.sensitivityEnvelopeEnabled = false;
          },
          0x4803df02a49802c2 },
    };
    for (const auto& c : cases)
    {
        const double sr = 44100.0;
        const auto busy = SyntheticKick::busyRegion (sr, c.regionSeconds);
        ExtractionWorkspace workspace;
        auto request = KickDefaults::request (0, busy.endOffset - busy.startOffset, sr);
        c.change (request.settings);
        const auto outcome = DirectExtraction::run (workspace, busy.input, busy.startOffset, busy.endOffset,
                                                    sr, request.settings);
        ASSERT_TRUE (outcome.result.success) << c.name;
        const auto digest = digestOf (outcome.kick, outcome.diagnostics.rootNoteHz);
        std::cout << "[ measured ] " << c.name << ": 0x" << std::hex << digest << std::dec << "\n";
        EXPECT_EQ (digest, c.expected) << c.name;
    }
}
} // namespace

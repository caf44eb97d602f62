#include "extraction/stages/RepeatRemoval.h"
#include "extraction/DirectExtraction.h"
#include "extraction/SyntheticKick.h"
#include "extraction/dsp/RealFft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <random>
#include <tuple>

namespace
{
constexpr double rate = 48000.0;
constexpr double kickSeconds = 1.0;
constexpr double regionLeadSeconds = 0.005;
constexpr double regionSeconds = 0.245;
constexpr unsigned hatSeed = 101;

// One hat sample, as a drum machine or a sampled kit plays it every time: a burst of high noise
// with a ring. `seed` picks another sample (another velocity layer of a kit); the kick's click is
// noise of seed 1, which no hat uses.
std::vector<float> hatSample (unsigned seed)
{
    std::vector<float> out ((size_t) (0.15 * rate));
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    float previous = 0.0f;
    for (size_t i = 0; i < out.size(); ++i)
    {
        const float white = noise (random);
        out[i] = 0.5f * (white - previous) * (float) std::exp (-(double) i / rate / 0.03);
        previous = white;
    }
    return out;
}

struct Hat
{
    double seconds;
    float level;
    unsigned sample;
};

struct Material
{
    juce::AudioBuffer<float> mix, kick;
    int regionStart = 0;
    int regionLength = 0;
};

// A kick (with its click) at one second, over hats on every eighth, one of them on the kick.
Material render (const std::vector<Hat>& hats, double clickLevel = 0.3)
{
    const int length = (int) (3.0 * rate);
    SyntheticKick::Shape shape;
    shape.clickLevel = clickLevel;
    const auto kick = SyntheticKick::kick (shape, rate, length, (int) (kickSeconds * rate));
    auto mix = kick;
    for (const auto& hat : hats)
    {
        const auto sample = hatSample (hat.sample);
        const auto at = (size_t) (hat.seconds * rate);
        for (size_t i = 0; i < sample.size() && at + i < mix.size(); ++i)
            mix[at + i] += hat.level * sample[i];
    }
    Material material;
    material.mix = DirectExtraction::stereo (mix);
    material.kick = DirectExtraction::stereo (kick);
    material.regionStart = (int) ((kickSeconds - regionLeadSeconds) * rate);
    material.regionLength = (int) (regionSeconds * rate);
    return material;
}

// A loop: the same kick (click and all) at each of `kicks` (seconds), a hat on every quarter, and a
// bass. `bass` gives the bass's sample at a time in seconds.
Material renderLoop (const std::vector<double>& kicks, const std::function<double (double)>& bass)
{
    const int length = (int) (3.0 * rate);
    SyntheticKick::Shape shape;
    std::vector<float> kick ((size_t) length, 0.0f), mix ((size_t) length, 0.0f);
    for (const double at : kicks)
    {
        const auto one = SyntheticKick::kick (shape, rate, length, (int) (at * rate));
        for (size_t i = 0; i < one.size(); ++i)
        {
            mix[i] += one[i];
            if (at == kickSeconds)
                kick[i] += one[i];
        }
    }
    const auto hat = hatSample (hatSeed);
    for (int k = 0; k < 12; ++k)
        for (size_t i = 0, at = (size_t) (k * 0.25 * rate); i < hat.size() && at + i < mix.size(); ++i)
            mix[at + i] += 0.5f * hat[i];
    for (int i = 0; i < length; ++i)
        mix[(size_t) i] += (float) bass (i / rate);
    Material material;
    material.mix = DirectExtraction::stereo (mix);
    material.kick = DirectExtraction::stereo (kick);
    material.regionStart = (int) ((kickSeconds - regionLeadSeconds) * rate);
    material.regionLength = (int) (regionSeconds * rate);
    return material;
}

const std::vector<double> kicksEveryHalfSecond { 0.0, 0.5, 1.0, 1.5, 2.0, 2.5 };

// A bass note that starts with each kick, another note each time, bright: its partials reach far
// above 1 kHz, where they differ from one kick to the next.
double brightBassNote (double seconds)
{
    const int note = (int) (seconds / 0.5);
    const double t = seconds - note * 0.5;
    const double f0 = 45.0 * std::pow (2.0, (note * 5 % 12) / 12.0);
    double sum = 0.0;
    for (int k = 1; k <= 60; ++k)
        sum += std::sin (2.0 * juce::MathConstants<double>::pi * k * f0 * t + k) / k;
    return 0.05 * sum * std::min (1.0, t / 0.002);
}

std::vector<Hat> eighths (float level, unsigned sample)
{
    std::vector<Hat> hats;
    for (int k = 0; k < 12; ++k)
        hats.push_back ({ k * 0.25, level, sample });
    return hats;
}

// Energy above 1 kHz of a channel of `a` less `b` (both regions) over that of `b`, dB.
double highBandError (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    std::vector<float> difference ((size_t) a.getNumSamples()), reference ((size_t) a.getNumSamples());
    for (int i = 0; i < a.getNumSamples(); ++i)
    {
        difference[(size_t) i] = a.getSample (0, i) - b.getSample (0, i);
        reference[(size_t) i] = b.getSample (0, i);
    }
    double energies[2] = {};
    int which = 0;
    for (auto* x : { &difference, &reference })
    {
        for (const double q : { 0.5411961, 1.3065630 })
        {
            juce::IIRFilter section;
            section.setCoefficients (juce::IIRCoefficients::makeHighPass (rate, 1000.0, q));
            section.processSamples (x->data(), (int) x->size());
        }
        for (const float v : *x)
            energies[which] += (double) v * v;
        ++which;
    }
    return 10.0 * std::log10 (energies[0] / energies[1]);
}

juce::AudioBuffer<float> regionOf (const juce::AudioBuffer<float>& audio, const Material& m)
{
    juce::AudioBuffer<float> region (2, m.regionLength);
    for (int c = 0; c < 2; ++c)
        region.copyFrom (c, 0, audio, c, m.regionStart, m.regionLength);
    return region;
}

struct Removed
{
    double before = 0.0, after = 0.0;
    RepeatRemoval::Removal removal;
};

Removed removeFrom (const Material& m)
{
    auto region = regionOf (m.mix, m);
    const auto clean = regionOf (m.kick, m);
    RepeatRemoval::Scratch scratch;
    Removed removed;
    removed.before = highBandError (region, clean);
    removed.removal = RepeatRemoval::remove (region, m.mix, m.regionStart, rate, scratch);
    removed.after = highBandError (region, clean);
    return removed;
}

TEST (RepeatRemoval, TakesOutARepeatedHatAndKeepsTheKicksClick)
{
    // The kick's click is the region's high band apart from the hat: an error of 0 dB is losing it.
    // A click much louder than the hat leaves the hat a small share of the region's high band, so
    // that it matches the hat elsewhere far less closely, yet it is there at its full level.
    struct Case
    {
        double clickLevel;
        double lowestCorrelation;
        double largestCorrelation;
    };
    for (const auto& c : { Case { 0.3, 0.9, 1.0 }, Case { 3.0, 0.3, 0.5 } })
    {
        const auto removed = removeFrom (render (eighths (0.5f, hatSeed), c.clickLevel));
        std::cout << "[ measured ] click " << c.clickLevel << ": error above 1 kHz " << removed.before
                  << " dB -> " << removed.after << " dB\n";
        ASSERT_EQ (removed.removal.positions.size(), 1u) << c.clickLevel;
        EXPECT_GT (removed.removal.correlations[0], c.lowestCorrelation) << c.clickLevel;
        EXPECT_LT (removed.removal.correlations[0], c.largestCorrelation) << c.clickLevel;
        EXPECT_LT (removed.after, removed.before - 15.0) << c.clickLevel;
    }
}

TEST (RepeatRemoval, LeavesAKickWithoutARepeatAsItIs)
{
    // Hats everywhere but on the kick: the click matches none of them.
    auto hats = eighths (0.5f, hatSeed);
    hats.erase (hats.begin() + 4);
    const auto m = render (hats);
    auto region = regionOf (m.mix, m);
    const auto before = region;
    RepeatRemoval::Scratch scratch;
    const auto removal = RepeatRemoval::remove (region, m.mix, m.regionStart, rate, scratch);
    EXPECT_TRUE (removal.positions.empty());
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < region.getNumSamples(); ++i)
            ASSERT_EQ (region.getSample (c, i), before.getSample (c, i)) << c << " " << i;
}

TEST (RepeatRemoval, ARegionWithNothingAroundItIsLeftAsItIs)
{
    // The file holds the region alone: its hits have no template to match.
    const auto m = render (eighths (0.5f, hatSeed));
    auto region = regionOf (m.mix, m);
    const auto before = region;
    RepeatRemoval::Scratch scratch;
    const auto removal = RepeatRemoval::remove (region, before, 0, rate, scratch);
    EXPECT_TRUE (removal.positions.empty());
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < region.getNumSamples(); ++i)
            ASSERT_EQ (region.getSample (c, i), before.getSample (c, i)) << c << " " << i;
}

TEST (RepeatRemoval, HatsPlayedAtOtherVelocities)
{
    // The same sample louder or softer elsewhere comes out at the level it has on the kick. A kit
    // with velocity layers plays another sample at another velocity: when no other hit shares the
    // one on the kick, nothing matches and the region is left as it was rather than made worse.
    struct Case
    {
        const char* name;
        unsigned sampleOnKick;
        bool removed;
    };
    for (const auto& c : { Case { "one sample, other levels", hatSeed, true },
                           Case { "another layer on the kick", hatSeed + 1, false } })
    {
        auto hats = eighths (0.8f, hatSeed);
        for (size_t k = 0; k < hats.size(); k += 2)
            hats[k].level = 0.3f;
        hats[4] = { kickSeconds, 0.55f, c.sampleOnKick };
        const auto removed = removeFrom (render (hats));
        std::cout << "[ measured ] " << c.name << ": error above 1 kHz " << removed.before << " dB -> "
                  << removed.after << " dB\n";
        if (c.removed)
            EXPECT_LT (removed.after, removed.before - 20.0) << c.name;
        else
            EXPECT_LE (removed.after, removed.before + 0.1) << c.name;
    }
}

juce::AudioBuffer<float> extractWith (ExtractionWorkspace& workspace, const Material& m, bool repeatRemoval)
{
    auto request = KickDefaults::request (0, m.regionLength, rate);
    request.settings.repeatRemovalEnabled = repeatRemoval;
    return DirectExtraction::run (workspace, m.mix, m.regionStart, m.regionStart + m.regionLength - 1, rate,
                                  request.settings)
        .kick;
}

/** The extracted kick's error above 1 kHz against the clean kick, with repeat removal off and on;
    scored from the kick's onset, before which the output fades in. */
std::pair<double, double> highBandErrorsOffAndOn (const Material& m)
{
    ExtractionWorkspace workspace;
    const auto clean = regionOf (m.kick, m);
    const int from = (int) (regionLeadSeconds * rate);
    const auto errorOf = [&] (const juce::AudioBuffer<float>& kick)
    {
        const int n = juce::jmin (kick.getNumSamples(), clean.getNumSamples()) - from;
        juce::AudioBuffer<float> a (1, n), b (1, n);
        a.copyFrom (0, 0, kick, 0, from, n);
        b.copyFrom (0, 0, clean, 0, from, n);
        return highBandError (a, b);
    };
    return { errorOf (extractWith (workspace, m, false)), errorOf (extractWith (workspace, m, true)) };
}

TEST (RepeatRemoval, OffLeavesTheKickBitIdenticalAndOnChangesIt)
{
    const auto m = render (eighths (0.5f, hatSeed));
    ExtractionWorkspace workspace;
    const auto plain = DirectExtraction::extract (workspace, m.mix, m.regionStart,
                                                  m.regionStart + m.regionLength - 1, rate)
                           .kick;
    const auto off = extractWith (workspace, m, false);
    const auto on = extractWith (workspace, m, true);
    ASSERT_EQ (off.getNumSamples(), plain.getNumSamples());
    bool differs = on.getNumSamples() != off.getNumSamples();
    for (int c = 0; c < off.getNumChannels(); ++c)
        for (int i = 0; i < off.getNumSamples(); ++i)
        {
            ASSERT_EQ (off.getSample (c, i), plain.getSample (c, i)) << c << " " << i;
            differs = differs || on.getSample (c, i) != off.getSample (c, i);
        }
    EXPECT_TRUE (differs);
}

TEST (RepeatRemoval, TheExtractedKickKeepsItsClickWithoutTheHat)
{
    // The kick's high band comes from the region once the hat is out of it: the click is there, the
    // hat is not. Scored from the kick's onset, before which the output fades in.
    const auto m = render (eighths (0.5f, hatSeed));
    const auto [off, on] = highBandErrorsOffAndOn (m);
    std::cout << "[ measured ] extracted kick, error above 1 kHz: off " << off << " dB, on " << on << " dB\n";
    EXPECT_LT (on, off - 15.0);
    EXPECT_LT (on, -20.0);
}
} // namespace

TEST (RepeatRemoval, AHeldBassDoesNotMakeTheKicksOtherHitsTemplatesOfTheHat)
{
    // Other hits of the same kick carry the hat and the click together. Under a bass held across
    // them their low band hardly jumps, yet they are the kick: taken for a hat, they would take the
    // click out with the hat.
    const auto m = renderLoop (kicksEveryHalfSecond,
                               [] (double t)
                               { return 0.6 * std::sin (2.0 * juce::MathConstants<double>::pi * 56.0 * t); });
    const auto removed = removeFrom (m);
    std::cout << "[ measured ] error above 1 kHz " << removed.before << " dB -> " << removed.after << " dB, "
              << removed.removal.kickHits << " other hits of the kick\n";
    EXPECT_GE (removed.removal.kickHits, 2);
    EXPECT_EQ (removed.removal.positions.size(), 1u);
    EXPECT_LT (removed.after, removed.before - 12.0);
}

TEST (RepeatRemoval, TheKeptHighBandIsTheKicksOwnWhereABassPlaysOnIt)
{
    // A bright bass note starts with every kick, another note each time: above 1 kHz the region holds
    // the click and the note. The kick keeps no more of the region's high band than the kick's other
    // hits share, so its error there is below what it is with the switch off; without the bass the
    // click comes through as it does for a lone kick.
    struct Case
    {
        const char* name;
        std::function<double (double)> bass;
        double largestOn;
    };
    const Case cases[] = { { "no bass", [] (double) { return 0.0; }, -20.0 },
                           { "another bright note on each kick", brightBassNote, -6.0 } };
    for (const auto& c : cases)
    {
        const auto m = renderLoop (kicksEveryHalfSecond, c.bass);
        const auto [off, on] = highBandErrorsOffAndOn (m);
        std::cout << "[ measured ] " << c.name << ": error above 1 kHz off " << off << " dB, on " << on
                  << " dB\n";
        EXPECT_LT (on, off) << c.name;
        EXPECT_LT (on, c.largestOn) << c.name;
    }
}

TEST (RepeatRemoval, ScratchLeftByAnotherRequestChangesNothing)
{
    // The scratch is kept from request to request (in the job's workspace): a longer request with
    // other hits of the kick and a bass leaves it full, and the next request must not read any of it.
    const auto first = renderLoop (kicksEveryHalfSecond, brightBassNote);
    const auto second = render (eighths (0.5f, hatSeed));
    const auto run = [] (const Material& m, RepeatRemoval::Scratch& scratch)
    {
        auto region = regionOf (m.mix, m);
        RepeatRemoval::remove (region, m.mix, m.regionStart, rate, scratch);
        auto kick = regionOf (m.kick, m);
        kick.applyGain (0.5f);
        RepeatRemoval::keepHighBand (kick, region, rate, scratch);
        return std::make_pair (region, kick);
    };
    RepeatRemoval::Scratch reused, fresh;
    auto longer = first;
    longer.regionLength *= 2;
    run (longer, reused);
    const auto again = run (second, reused);
    const auto alone = run (second, fresh);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < alone.first.getNumSamples(); ++i)
        {
            ASSERT_EQ (again.first.getSample (c, i), alone.first.getSample (c, i)) << c << " " << i;
            ASSERT_EQ (again.second.getSample (c, i), alone.second.getSample (c, i)) << c << " " << i;
        }
}

TEST (RepeatRemoval, TheFastSearchAndFiltersGiveWhatTheDirectFormsGive)
{
    // The alignment search by transform and the fused filters against the lag-by-lag search and the
    // framework's filters (both taken under the direct form): the same hits taken out at the same
    // places, the same region and kick to the bit. A ringing tone as the repeat makes neighbouring
    // lags score nearly alike, where the transform's rounding alone could pick another one.
    const auto ring = [] (double seconds)
    {
        const double t = std::fmod (seconds, 0.25);
        return 0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 4000.0 * t) * std::exp (-t / 0.08);
    };
    struct Case
    {
        const char* name;
        Material material;
    };
    auto velocityLayers = eighths (0.8f, hatSeed);
    velocityLayers[4] = { kickSeconds, 0.55f, hatSeed };
    const Case cases[] = { { "hats", render (eighths (0.5f, hatSeed)) },
                           { "hats at other levels", render (velocityLayers) },
                           { "loop under a bright bass", renderLoop (kicksEveryHalfSecond, brightBassNote) },
                           { "loop under a ringing tone", renderLoop (kicksEveryHalfSecond, ring) } };
    const auto run = [] (const Material& m, bool direct)
    {
        std::optional<RealFft::ScopedDirectForm> directForm;
        if (direct)
            directForm.emplace();
        RepeatRemoval::Scratch scratch;
        auto region = regionOf (m.mix, m);
        const auto removal = RepeatRemoval::remove (region, m.mix, m.regionStart, rate, scratch);
        auto kick = regionOf (m.kick, m);
        kick.applyGain (0.5f);
        RepeatRemoval::keepHighBand (kick, region, rate, scratch);
        juce::AudioBuffer<float> monoKick (1, kick.getNumSamples());
        monoKick.copyFrom (0, 0, kick, 0, 0, kick.getNumSamples());
        RepeatRemoval::keepHighBand (monoKick, region, rate, scratch);
        return std::make_tuple (removal, region, kick, monoKick);
    };
    for (const auto& c : cases)
    {
        const auto [fastRemoval, fastRegion, fastKick, fastMono] = run (c.material, false);
        const auto [directRemoval, directRegion, directKick, directMono] = run (c.material, true);
        EXPECT_FALSE (directRemoval.positions.empty()) << c.name;
        EXPECT_EQ (fastRemoval.positions, directRemoval.positions) << c.name;
        EXPECT_EQ (fastRemoval.correlations, directRemoval.correlations) << c.name;
        EXPECT_EQ (fastRemoval.kickHits, directRemoval.kickHits) << c.name;
        for (const auto& [fast, direct] : { std::pair { &fastRegion, &directRegion },
                                            { &fastKick, &directKick },
                                            { &fastMono, &directMono } })
            for (int ch = 0; ch < fast->getNumChannels(); ++ch)
                for (int i = 0; i < fast->getNumSamples(); ++i)
                    ASSERT_EQ (fast->getSample (ch, i), direct->getSample (ch, i))
                        << c.name << " " << ch << " " << i;
    }
}

TEST (RepeatRemoval, TheKeptHighBandDoesNotClickWhereTheRegionStartsOrEnds)
{
    // The kick lacks a low note that is still sounding at both ends of the region: nothing of it
    // lies above the cutoff, so nothing may come in, a step at either end least of all.
    const int length = (int) (regionSeconds * rate);
    juce::AudioBuffer<float> region (2, length);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            region.setSample (
                c, i,
                0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * i / rate + 1.0 + c));
    for (const int channels : { 2, 1 })
    {
        juce::AudioBuffer<float> kick (channels, length);
        kick.clear();
        RepeatRemoval::Scratch scratch;
        RepeatRemoval::keepHighBand (kick, region, rate, scratch);
        float peak = 0.0f;
        for (int c = 0; c < channels; ++c)
            peak = juce::jmax (peak, kick.getMagnitude (c, 0, length));
        std::cout << "[ measured ] " << channels << " channel(s): peak of the kept high band "
                  << juce::Decibels::gainToDecibels (peak / 0.5f) << " dB under the note\n";
        EXPECT_LT (peak, 0.5f * 1.0e-2f) << channels;
    }
}

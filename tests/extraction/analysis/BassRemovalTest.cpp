// Bass removal: a bass held across the kick or starting with it is modelled outside the region and
// taken out, a kick's own tail is left alone, and a region without bass is extracted exactly as with
// the switch off.
#include "extraction/analysis/BassRemoval.h"
#include "extraction/DirectExtraction.h"
#include "extraction/SignalMeasures.h"
#include "extraction/SyntheticKick.h"
#include "extraction/job/ExtractionCancellation.h"
#include "extraction/job/KickDefaults.h"
#include "tests/common/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;

enum class Bass
{
    none,
    // One note from well before the kick to well after it.
    held,
    // A note that ends as the kick comes and another, lower one that starts with it.
    startsWithKick
};

struct SceneSpec
{
    double rate = 48000.0;
    Bass bass = Bass::held;
    int channels = 2;
    double bassHz = 55.0;
    // How fast the notes fall, and the level of a third partial (a synth bass has its partials falling
    // together, faster than a kick's tail may).
    double noteFallDbPerSecond = 6.0;
    double thirdPartial = 0.0;
    // The held note's peak, and how long the notes take to reach theirs.
    double heldLevel = 0.45;
    double attackSeconds = 0.004;
    SyntheticKick::Shape kick {};
    // Where the kick starts, in seconds from the file's start, and how much follows it.
    double kickAt = 0.8;
    double after = 1.0;
    bool hats = true;
};

struct Scene
{
    juce::AudioBuffer<float> mix;
    std::vector<float> cleanKick, bass;
    int start = 0, end = 0;
};

// A plucked note: a 4 ms attack unless the scene says otherwise, then a fall (slow unless the scene says
// otherwise), with its second harmonic and, if the scene asks, its third.
double note (const SceneSpec& spec, double hz, double seconds, double level)
{
    if (seconds < 0.0)
        return 0.0;
    const double envelope = std::min (1.0, seconds / spec.attackSeconds)
        * std::pow (10.0, -spec.noteFallDbPerSecond / 20.0 * seconds);
    return level * envelope
        * (std::sin (2.0 * pi * hz * seconds + 0.7) + 0.35 * std::sin (4.0 * pi * hz * seconds)
           + spec.thirdPartial * std::sin (6.0 * pi * hz * seconds + 0.3));
}

Scene makeScene (const SceneSpec& spec)
{
    const int length = (int) ((spec.kickAt + spec.after) * spec.rate);
    const int onset = (int) (spec.kickAt * spec.rate);
    Scene scene;
    scene.cleanKick = SyntheticKick::kick (spec.kick, spec.rate, length, onset);
    scene.bass.assign ((size_t) length, 0.0f);
    for (int i = 0; i < length; ++i)
    {
        const double t = i / spec.rate;
        double b = 0.0;
        if (spec.bass == Bass::held)
            b = note (spec, spec.bassHz, t - 0.1, spec.heldLevel);
        else if (spec.bass == Bass::startsWithKick)
            b = (t < spec.kickAt ? note (spec, spec.bassHz * 1.335, t - 0.1, 0.45) : 0.0)
                + note (spec, spec.bassHz, t - spec.kickAt, 0.5);
        scene.bass[(size_t) i] = (float) b;
    }
    auto drums = scene.cleanKick;
    if (spec.hats)
        SyntheticKick::addInto (drums, SyntheticKick::hiHats (spec.rate, length, 0.05, 0.25, 0.2f));
    scene.mix.setSize (spec.channels, length);
    for (int c = 0; c < spec.channels; ++c)
        for (int i = 0; i < length; ++i)
            // The bass sits a little left of the centre in stereo.
            scene.mix.setSample (c, i, drums[(size_t) i] + (c == 0 ? 1.0f : 0.7f) * scene.bass[(size_t) i]);
    scene.start = std::max (0, onset - (int) (0.004 * spec.rate));
    scene.end = std::min (
        length - 1, scene.start + (int) (KickDefaults::initialSectionMilliseconds / 1000.0 * spec.rate));
    return scene;
}

struct Extraction
{
    ExtractionDiagnostics diagnostics;
    juce::AudioBuffer<float> kick;
    double siSdr = 0.0;
};

// The pipeline straight on the scene's material, as the job would run it on a file holding it.
Extraction extract (const Scene& scene, double rate, bool removeBass)
{
    ExtractionWorkspace workspace;
    auto request = KickDefaults::request (0, scene.end - scene.start, rate);
    request.settings.bassRemovalEnabled = removeBass;
    auto outcome
        = DirectExtraction::run (workspace, scene.mix, scene.start, scene.end, rate, request.settings);
    Extraction e { outcome.diagnostics, {}, 0.0 };
    EXPECT_TRUE (outcome.result.success) << outcome.result.message;
    e.kick = std::move (outcome.kick);
    const int n = std::min (e.kick.getNumSamples(), scene.end - scene.start);
    e.siSdr = SignalMeasures::siSdr (e.kick.getReadPointer (0), scene.cleanKick.data() + scene.start, n);
    return e;
}

// The bass left in the region after the stage, against the bass that was there, in dB.
double bassLeftInRegion (const Scene& scene, double rate, BassRemovalReport& report)
{
    juce::AudioBuffer<float> target (scene.mix);
    BassRemovalScratch scratch;
    report = removeBass (scene.mix, scene.start, scene.end, rate, target, 0, scratch);
    double left = 0.0, there = 0.0;
    for (int i = scene.start; i < scene.end; ++i)
    {
        const double residual
            = target.getSample (0, i) - (scene.mix.getSample (0, i) - scene.bass[(size_t) i]);
        left += residual * residual;
        there += (double) scene.bass[(size_t) i] * scene.bass[(size_t) i];
    }
    return 10.0 * std::log10 (left / there);
}
} // namespace

TEST (BassRemoval, TakesABassUnderTheKickOutOfTheRegion)
{
    struct Case
    {
        const char* label;
        SceneSpec spec;
    };
    SceneSpec held;
    SceneSpec starting;
    starting.bass = Bass::startsWithKick;
    starting.bassHz = 49.0;
    SceneSpec mono = held;
    mono.channels = 1;
    mono.rate = 44100.0;
    SceneSpec lowRate = starting;
    lowRate.rate = 8000.0;
    SceneSpec highRate = held;
    highRate.rate = 768000.0;
    highRate.after = 0.7;
    // A note that starts with a kick at the very start of the file: nothing before it at all.
    SceneSpec atFileStart = starting;
    atFileStart.kickAt = 0.004;
    // Falling at 36 dB/s, faster than a kick's tail may: its three partials tell it is a note.
    SceneSpec synth = starting;
    synth.bassHz = 41.2;
    synth.noteFallDbPerSecond = 36.0;
    synth.thirdPartial = 0.25;
    // A synth's slow attack: the note reaches its level 60 ms after the kick's start.
    SceneSpec swelling = starting;
    swelling.attackSeconds = 0.06;
    const Case cases[] = { { "held note, 48 kHz stereo", held },
                           { "note starting with the kick, 48 kHz stereo", starting },
                           { "held note, 44.1 kHz mono", mono },
                           { "note starting with the kick, 8 kHz", lowRate },
                           { "held note, 768 kHz", highRate },
                           { "note starting with the kick at the file's start", atFileStart },
                           { "synth note falling fast, starting with the kick", synth },
                           { "note starting with the kick, swelling in over 60 ms", swelling } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto scene = makeScene (c.spec);
        BassRemovalReport report;
        const double left = bassLeftInRegion (scene, c.spec.rate, report);
        ASSERT_FALSE (report.removed.empty());
        EXPECT_NEAR (report.removed.front().frequencyHz, c.spec.bassHz, 0.5);
        EXPECT_EQ (report.removed.front().heldAcross, c.spec.bass == Bass::held && c.spec.kickAt > 0.1);
        // A note starting with the kick is taken out as swelling in over its first 15 ms, as sampled
        // basses do; these start at once, so a little of their attack stays. One that falls fast is
        // carried back no louder than it is after the region, so more of it stays.
        // One that swells in slowly is taken out as it swells: the rise that leaves least is chosen.
        const double mostLeft = c.spec.bass == Bass::held || c.spec.attackSeconds > 0.03 ? -15.0
            : c.spec.noteFallDbPerSecond > 20.0                                          ? -5.0
                                                                                         : -12.0;
        EXPECT_LT (left, mostLeft);

        const auto off = extract (scene, c.spec.rate, false);
        const auto on = extract (scene, c.spec.rate, true);
        std::cout << "[ measured ] " << c.label << ": bass left in the region " << left << " dB; kick SI-SDR "
                  << off.siSdr << " dB with the switch off, " << on.siSdr << " dB on\n";
        EXPECT_GE (on.siSdr, off.siSdr + 10.0);
        EXPECT_FALSE (on.diagnostics.bass.removed.empty());
    }
}

TEST (BassRemoval, WithoutBassTheKickIsBitIdenticalToTheSwitchOff)
{
    struct Case
    {
        const char* label;
        SceneSpec spec;
    };
    SceneSpec plain;
    plain.bass = Bass::none;
    SceneSpec longTail = plain;
    longTail.kick.endHz = 44.0;
    longTail.kick.decaySeconds = 0.8;
    SceneSpec mono = plain;
    mono.channels = 1;
    mono.rate = 8000.0;
    SceneSpec atFileEnd = plain;
    atFileEnd.after = 0.12;
    atFileEnd.rate = 768000.0;
    // A held bass with nothing after the region to show that it goes on: it is left alone.
    SceneSpec bassAtFileEnd = atFileEnd;
    bassAtFileEnd.bass = Bass::held;
    bassAtFileEnd.rate = 44100.0;
    const Case cases[] = { { "kick and hats", plain },
                           { "kick with a long 44 Hz tail", longTail },
                           { "mono at 8 kHz", mono },
                           { "region at the file's end, 768 kHz", atFileEnd },
                           { "bass, region at the file's end", bassAtFileEnd } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto scene = makeScene (c.spec);
        const auto off = extract (scene, c.spec.rate, false);
        const auto on = extract (scene, c.spec.rate, true);
        EXPECT_TRUE (on.diagnostics.bass.removed.empty());
        EXPECT_TRUE (Signals::identical (on.kick, off.kick));
    }
}

TEST (BassRemoval, AKicksOwnLongTailBesideABassIsNotTakenForBass)
{
    struct Case
    {
        const char* label;
        Bass bass;
        // 0.8 s for 40 dB falls at 50 dB/s, faster than a note; 2.5 s at 16 dB/s, as slowly as one:
        // beside a note held across the kick, what starts in the region is still no second note.
        double tailSeconds;
    };
    const Case cases[] = { { "held note", Bass::held, 0.8 },
                           { "note starting with the kick", Bass::startsWithKick, 0.8 },
                           { "held note, tail falling as slowly as a note", Bass::held, 2.5 } };
    for (const auto& c : cases)
    {
        SceneSpec spec;
        spec.bass = c.bass;
        spec.bassHz = 55.0;
        spec.kick.endHz = 44.0;
        spec.kick.decaySeconds = c.tailSeconds;
        SCOPED_TRACE (c.label);
        const auto scene = makeScene (spec);
        BassRemovalReport report;
        const double left = bassLeftInRegion (scene, spec.rate, report);
        for (const auto& component : report.removed)
            EXPECT_GT (std::abs (component.frequencyHz - 44.0), 4.0)
                << component.frequencyHz << " Hz removed";
        const auto kept
            = std::find_if (report.keptAsKick.begin(), report.keptAsKick.end(),
                            [] (const BassComponent& k) { return std::abs (k.frequencyHz - 44.0) < 2.0; });
        EXPECT_NE (kept, report.keptAsKick.end());
        EXPECT_LT (left, -10.0);

        const auto off = extract (scene, spec.rate, false);
        const auto on = extract (scene, spec.rate, true);
        std::cout << "[ measured ] 44 Hz tail beside a 55 Hz bass, " << c.label << ": bass left " << left
                  << " dB; kick SI-SDR " << off.siSdr << " dB off, " << on.siSdr << " dB on\n";
        // A note modelled from after the region alone is carried back less exactly than one seen on
        // both sides (about -12 dB left against -27 dB here).
        EXPECT_GE (on.siSdr, off.siSdr + 6.0);
    }
}

TEST (BassRemoval, ANoteHeldAcrossTheKickIsBassEvenWhenQuietOrFallingFast)
{
    // Neither falls slowly and loudly enough, nor has partials enough, to be told from a kick's tail
    // after the region alone: that it was there before the kick, in phase, tells it.
    struct Case
    {
        const char* label;
        SceneSpec spec;
    };
    SceneSpec quiet;
    quiet.heldLevel = 0.045;
    SceneSpec falling;
    falling.noteFallDbPerSecond = 25.0;
    falling.heldLevel = 0.9;
    falling.kickAt = 0.5;
    const Case cases[] = { { "quiet, 2 % of the region's peak", quiet }, { "falling at 25 dB/s", falling } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto scene = makeScene (c.spec);
        BassRemovalReport report;
        const double left = bassLeftInRegion (scene, c.spec.rate, report);
        ASSERT_FALSE (report.removed.empty());
        EXPECT_NEAR (report.removed.front().frequencyHz, c.spec.bassHz, 0.5);
        EXPECT_TRUE (report.removed.front().heldAcross);
        EXPECT_LT (left, -15.0);

        const auto off = extract (scene, c.spec.rate, false);
        const auto on = extract (scene, c.spec.rate, true);
        std::cout << "[ measured ] held note, " << c.label << ": bass left " << left << " dB; kick SI-SDR "
                  << off.siSdr << " dB off, " << on.siSdr << " dB on\n";
        EXPECT_GT (on.siSdr, off.siSdr);
    }
}

namespace
{
struct AskedToExit : juce::Thread
{
    explicit AskedToExit (std::function<void()> stage)
        : juce::Thread ("Stage")
        , work (std::move (stage))
    {
    }
    ~AskedToExit() override { stopThread (60000); }
    void run() override
    {
        signalThreadShouldExit();
        try
        {
            work();
        }
        catch (const ExtractionCancelled&)
        {
            cancelled = true;
        }
    }
    std::function<void()> work;
    std::atomic<bool> cancelled { false };
};
} // namespace

TEST (BassRemoval, GivesUpOnAThreadAskedToExit)
{
    SceneSpec spec;
    spec.rate = 768000.0;
    const auto scene = makeScene (spec);
    juce::AudioBuffer<float> target (scene.mix);
    BassRemovalScratch scratch;
    AskedToExit thread ([&]
                        { removeBass (scene.mix, scene.start, scene.end, spec.rate, target, 0, scratch); });
    thread.startThread();
    ASSERT_TRUE (thread.waitForThreadToExit (60000));
    EXPECT_TRUE (thread.cancelled);
}

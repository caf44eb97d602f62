#include "extraction/stages/PartialBody.h"

#include "extraction/job/ExtractionCancellation.h"
#include "extraction/job/ExtractionWorkspace.h"

#include "extraction/DirectExtraction.h"
#include "extraction/SignalMeasures.h"
#include "extraction/SyntheticKick.h"
#include "tests/common/Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <optional>
#include <random>
#include <thread>

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;

/** An acoustic kick as it is recorded: a falling fundamental with a strong 2nd and 3rd partial on
    the same phase, each decaying at its own rate, and a first cycle that swells up over 6 ms
    rather than starting at full height. The region holds it from `kickStart` on, with hi-hats on
    it and a little hiss. The kick is soft enough that the spectral flux first reaches its onset
    threshold on the hat 26 ms later. The kick rings on for `seconds`, its pitch falling by
    1/e each `glideSeconds`. */
struct AcousticKickScene
{
    double sampleRate;
    int kickStart;
    std::vector<float> cleanKick;
    std::vector<float> mix;
};

AcousticKickScene acousticKickScene (double sr, double seconds = 0.15, double glideSeconds = 0.035)
{
    AcousticKickScene scene { sr, (int) (0.004 * sr), {}, {} };
    const int length = (int) (seconds * sr);
    scene.cleanKick.assign ((size_t) length, 0.0f);
    double phase = 0.0;
    for (int i = scene.kickStart; i < length; ++i)
    {
        const double t = (i - scene.kickStart) / sr;
        const double swell = t < 0.006 ? 0.5 - 0.5 * std::cos (pi * t / 0.006) : 1.0;
        const double value = swell
            * (0.6 * std::exp (-t / 0.12) * std::sin (phase)
               + 0.3 * std::exp (-t / 0.05) * std::sin (2.0 * phase + 0.7)
               + 0.18 * std::exp (-t / 0.03) * std::sin (3.0 * phase + 2.1));
        scene.cleanKick[(size_t) i] = (float) value;
        phase += 2.0 * pi * (48.0 + 90.0 * std::exp (-t / glideSeconds)) / sr;
    }
    scene.mix = scene.cleanKick;
    SyntheticKick::addInto (scene.mix, SyntheticKick::hiHats (sr, length, 0.03, 0.0625, 0.25f));
    std::mt19937 random (3);
    std::uniform_real_distribution<float> hiss (-0.002f, 0.002f);
    for (auto& x : scene.mix)
        x += hiss (random);
    return scene;
}

/** The region extracted with the settings a fresh plug-in has, the full body switched as given. */
juce::AudioBuffer<float> extractWithFullBody (ExtractionWorkspace& workspace,
                                              const std::vector<float>& region, double sr, bool fullBody)
{
    const int margin = (int) (0.05 * sr);
    juce::AudioBuffer<float> input (2, (int) region.size() + 2 * margin);
    input.clear();
    for (int c = 0; c < 2; ++c)
        input.copyFrom (c, margin, region.data(), (int) region.size());
    auto settings = KickDefaults::request (0, (int) region.size() - 1, sr).settings;
    settings.partialBodyEnabled = fullBody;
    auto outcome = DirectExtraction::run (workspace, input, margin, margin + (int) region.size() - 1, sr,
                                          std::move (settings));
    EXPECT_TRUE (outcome.result.success) << outcome.result.message;
    return std::move (outcome.kick);
}

/** A zero-phase fourth-order low-pass, as the body figure is measured: both signals are compared
    below `cutoffHz`, where the kick's body lies and the hats do not. */
std::vector<float> lowPassed (const float* x, int n, double cutoffHz, double sr)
{
    const double w0 = 2.0 * pi * cutoffHz / sr, alpha = std::sin (w0) / std::sqrt (2.0), a0 = 1.0 + alpha;
    const double b0 = (1.0 - std::cos (w0)) / 2.0 / a0, b1 = 2.0 * b0, a1 = -2.0 * std::cos (w0) / a0,
                 a2 = (1.0 - alpha) / a0;
    std::vector<double> y (x, x + n);
    for (int direction = 0; direction < 2; ++direction)
    {
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
        for (int j = 0; j < n; ++j)
        {
            const int i = direction == 0 ? j : n - 1 - j;
            const double out = b0 * y[(size_t) i] + b1 * x1 + b0 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = y[(size_t) i];
            y2 = y1;
            y1 = out;
            y[(size_t) i] = out;
        }
    }
    return std::vector<float> (y.begin(), y.end());
}

double energy (const float* x, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += (double) x[i] * x[i];
    return sum;
}

/** A dense Gaussian elimination with partial pivoting, the plain solve the banded one must match. */
std::vector<double> denseSolve (std::vector<std::vector<double>> a, std::vector<double> b)
{
    const auto n = b.size();
    for (size_t col = 0; col < n; ++col)
    {
        size_t pivot = col;
        for (size_t r = col + 1; r < n; ++r)
            if (std::abs (a[r][col]) > std::abs (a[pivot][col]))
                pivot = r;
        std::swap (a[col], a[pivot]);
        std::swap (b[col], b[pivot]);
        for (size_t r = col + 1; r < n; ++r)
        {
            const double factor = a[r][col] / a[col][col];
            for (size_t c = col; c < n; ++c)
                a[r][c] -= factor * a[col][c];
            b[r] -= factor * b[col];
        }
    }
    std::vector<double> x (n);
    for (size_t i = n; i-- > 0;)
    {
        double value = b[i];
        for (size_t c = i + 1; c < n; ++c)
            value -= a[i][c] * x[c];
        x[i] = value / a[i][i];
    }
    return x;
}
} // namespace

TEST (PartialBody, AnAcousticKickIsRebuiltWithItsPartialsAndItsSoftFirstCycle)
{
    // At 96 kHz the kick's first 23 ms, which the default mix takes from the low-passed region,
    // lose their partials to that estimate's cutoff, whatever the tone holds.
    for (const double sr : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (juce::String (sr) + " Hz");
        const auto scene = acousticKickScene (sr);
        ExtractionWorkspace workspace;
        const auto on = extractWithFullBody (workspace, scene.mix, sr, true);
        const auto off = extractWithFullBody (workspace, scene.mix, sr, false);

        // The kick's start within the region is its sample 0 in the output too.
        const int n = juce::jmin (on.getNumSamples(), off.getNumSamples(), (int) scene.cleanKick.size());
        const auto clean = lowPassed (scene.cleanKick.data(), n, 1000.0, sr);
        const auto bodyOn = lowPassed (on.getReadPointer (0), n, 1000.0, sr);
        const auto bodyOff = lowPassed (off.getReadPointer (0), n, 1000.0, sr);
        const double siSdrOn = SignalMeasures::siSdr (bodyOn.data(), clean.data(), n);
        const double siSdrOff = SignalMeasures::siSdr (bodyOff.data(), clean.data(), n);
        EXPECT_GE (siSdrOn, 25.0) << "without the full body: " << siSdrOff;

        // The swell and the first cycle (10 ms) keep their energy rather than being faded in up to
        // the hat, as they are without the full body.
        const int firstCycle = (int) (0.01 * sr);
        const double attackOn = energy (on.getReadPointer (0) + scene.kickStart, firstCycle);
        const double attackOff = energy (off.getReadPointer (0) + scene.kickStart, firstCycle);
        const double attackClean = energy (scene.cleanKick.data() + scene.kickStart, firstCycle);
        EXPECT_GT (attackOn, 0.8 * attackClean);
        EXPECT_LT (attackOn, 1.25 * attackClean);
        EXPECT_LT (attackOff, 0.5 * attackClean);
    }
}

TEST (PartialBody, AKickTheRegionCutsShortGoesOnAsItWasGoingAndEndsOnSilence)
{
    // The region ends 146 ms into a kick that rings on far longer, as a marker set before the next
    // hit does: the kick handed out goes on past the marker as the recorded kick did.
    for (const double sr : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (juce::String (sr) + " Hz");
        // Its pitch has settled by then (within 0.05 Hz), as a recorded kick's has.
        const auto scene = acousticKickScene (sr, 0.4, 0.02);
        const int regionLength = (int) (0.15 * sr);
        const std::vector<float> region (scene.mix.begin(), scene.mix.begin() + regionLength);
        ExtractionWorkspace workspace;
        const auto kick = extractWithFullBody (workspace, region, sr, true);

        const int scored = (int) (0.3 * sr);
        ASSERT_GE (kick.getNumSamples(), scored);
        const auto clean = lowPassed (scene.cleanKick.data(), scored, 1000.0, sr);
        const auto body = lowPassed (kick.getReadPointer (0), scored, 1000.0, sr);
        // A kick that stops at the marker scores far below 0 dB here. The continuation's decay is
        // read in the hats' noise, which makes it somewhat fast: 8 dB at 44.1 kHz, 14 dB at 96 kHz.
        EXPECT_GE (SignalMeasures::siSdr (body.data() + regionLength, clean.data() + regionLength,
                                          scored - regionLength),
                   6.0);

        // From the region's end on it neither steps nor stops on a sample far from zero.
        const int from = regionLength - (int) (0.01 * sr);
        const float* tail = kick.getReadPointer (0) + from;
        const int tailLength = kick.getNumSamples() - from;
        EXPECT_LT (SignalMeasures::largestJump (tail, tailLength), 0.05);
        EXPECT_LT (std::abs (tail[tailLength - 1]), 1.0e-4f * kick.getMagnitude (0, 0, regionLength));
    }
}

TEST (PartialBody, SwitchedOffTheKickIsTheKickOfAJobThatNeverUsedIt)
{
    // The full body is worked out in the job's kept buffers; a request without it must find
    // nothing of it there.
    const double sr = 48000.0;
    const auto scene = acousticKickScene (sr);
    ExtractionWorkspace freshJob;
    const auto fresh = extractWithFullBody (freshJob, scene.mix, sr, false);
    ExtractionWorkspace usedJob;
    const auto on = extractWithFullBody (usedJob, scene.mix, sr, true);
    const auto afterwards = extractWithFullBody (usedJob, scene.mix, sr, false);

    EXPECT_TRUE (Signals::identical (afterwards, fresh));
    EXPECT_FALSE (Signals::identical (on, fresh));
}

TEST (PartialBody, TheEnergyOnsetIsWhereTheKickBeginsNotWhereTheQuietBeforeItDoes)
{
    const double sr = 48000.0;
    const auto scene = acousticKickScene (sr);
    juce::AudioBuffer<float> region = DirectExtraction::stereo (scene.mix);
    const int found = kickEnergyOnset (region, sr);
    EXPECT_LE (found, scene.kickStart);
    EXPECT_GE (found, scene.kickStart - (int) (0.003 * sr));

    // A hat's tail and hiss before a kick at 40 ms: the rise of the kick, not the tail.
    const int length = (int) (0.15 * sr), kickAt = (int) (0.04 * sr);
    auto late = SyntheticKick::kick (SyntheticKick::Shape {}, sr, length, kickAt);
    SyntheticKick::addInto (late, SyntheticKick::hiHats (sr, length, 0.0, 1.0, 0.1f));
    const int lateFound = kickEnergyOnset (DirectExtraction::stereo (late), sr);
    EXPECT_LE (lateFound, kickAt);
    EXPECT_GE (lateFound, kickAt - (int) (0.003 * sr));

    juce::AudioBuffer<float> silence (2, length);
    silence.clear();
    EXPECT_EQ (kickEnergyOnset (silence, sr), 0);
}

TEST (PartialBody, TheBandedSolveMatchesADenseSolve)
{
    struct Case
    {
        int size;
        int bandwidth;
    };
    // A band wider than the matrix, a diagonal one, the fit's own shape (3 partials: 12 unknowns
    // a knot, 11 off the diagonal) and a single unknown.
    const Case cases[] = { { 9, 12 }, { 6, 0 }, { 72, 11 }, { 1, 3 }, { 40, 5 } };
    std::mt19937 random (21);
    std::uniform_real_distribution<double> value (-1.0, 1.0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.size) + " unknowns, bandwidth " + juce::String (c.bandwidth));
        // A = L L^T with L lower triangular within the band: symmetric, positive definite, banded.
        std::vector<std::vector<double>> lower ((size_t) c.size, std::vector<double> ((size_t) c.size, 0.0));
        for (int i = 0; i < c.size; ++i)
            for (int j = juce::jmax (0, i - c.bandwidth / 2); j <= i; ++j)
                lower[(size_t) i][(size_t) j] = i == j ? 0.5 + std::abs (value (random)) : value (random);
        std::vector<std::vector<double>> dense ((size_t) c.size, std::vector<double> ((size_t) c.size, 0.0));
        for (int i = 0; i < c.size; ++i)
            for (int j = 0; j < c.size; ++j)
                for (int k = 0; k < c.size; ++k)
                    dense[(size_t) i][(size_t) j]
                        += lower[(size_t) i][(size_t) k] * lower[(size_t) j][(size_t) k];

        const int stride = c.bandwidth + 1;
        std::vector<double> band ((size_t) (c.size * stride), 0.0);
        for (int i = 0; i < c.size; ++i)
            for (int d = 0; d <= c.bandwidth && i + d < c.size; ++d)
                band[(size_t) (i * stride + d)] = dense[(size_t) i][(size_t) (i + d)];
        std::vector<double> rhs ((size_t) c.size);
        for (auto& b : rhs)
            b = value (random);

        const auto expected = denseSolve (dense, rhs);
        ASSERT_TRUE (solveBandedCholesky (band, c.size, c.bandwidth, rhs));
        for (int i = 0; i < c.size; ++i)
            EXPECT_NEAR (rhs[(size_t) i], expected[(size_t) i],
                         1e-9 * (1.0 + std::abs (expected[(size_t) i])))
                << i;
    }

    // Not positive definite: refused rather than solved into NaN.
    std::vector<double> indefinite { 1.0, 2.0, 1.0, 0.0 };
    std::vector<double> rhs { 1.0, 1.0 };
    EXPECT_FALSE (solveBandedCholesky (indefinite, 2, 1, rhs));
}

TEST (PartialBody, TheFitGivesUpOnAThreadAskedToExit)
{
    struct StageThread : juce::Thread
    {
        explicit StageThread (std::function<void()> work)
            : juce::Thread ("partial body")
            , stage (std::move (work))
        {
        }
        void run() override
        {
            signalThreadShouldExit();
            try
            {
                stage();
            }
            catch (const ExtractionCancelled&)
            {
                cancelled = true;
            }
        }
        std::function<void()> stage;
        std::atomic<bool> cancelled { false };
    };

    const double sr = 768000.0;
    const auto scene = acousticKickScene (sr);
    const auto region = DirectExtraction::stereo (scene.mix);
    const std::vector<double> frequencies (scene.mix.size(), 60.0);
    juce::AudioBuffer<float> tone (1, (int) scene.mix.size());
    tone.clear();
    const auto fit = [&] { addPartialBody (tone, region, frequencies, scene.kickStart, sr); };

    StageThread thread (fit);
    thread.startThread();
    ASSERT_TRUE (thread.waitForThreadToExit (60000));
    EXPECT_TRUE (thread.cancelled.load());

    // Elsewhere it runs to its end and fits the kick.
    EXPECT_NO_THROW (fit());
    EXPECT_GT (tone.getMagnitude (0, 0, tone.getNumSamples()), 0.1f);
}

namespace
{
std::thread::id fitThread;
std::atomic<bool> checkedElsewhere { false };

void noteCheckElsewhere()
{
    if (std::this_thread::get_id() != fitThread)
        checkedElsewhere = true;
}
} // namespace

TEST (PartialBody, TheContinuationDrawnBesideTheFitIsTheOneDrawnAfterIt)
{
    // With a kept side thread the continuation past the region is drawn there while the fit runs
    // here; without one, a continuation this short is drawn after the fit. The kick is the same.
    const double sr = 48000.0;
    const auto scene = acousticKickScene (sr, 0.4, 0.02);
    const int regionLength = (int) (0.15 * sr);
    const auto region
        = DirectExtraction::stereo (std::vector<float> (scene.mix.begin(), scene.mix.begin() + regionLength));
    std::vector<double> frequencies ((size_t) regionLength);
    for (int i = 0; i < regionLength; ++i)
        frequencies[(size_t) i] = 48.0 + 90.0 * std::exp (-(i - scene.kickStart) / (0.02 * sr));
    PartialBodyOptions options;
    options.longestTailSeconds = 0.3;

    fitThread = std::this_thread::get_id();
    ExtractionCancellation::checkHookForTests = &noteCheckElsewhere;
    std::vector<juce::AudioBuffer<float>> tones;
    for (const bool kept : { false, true })
    {
        ExtractionWorkspace workspace;
        std::optional<SideThread::Use> use;
        if (kept)
            use.emplace (workspace.sideThread);
        juce::AudioBuffer<float> tone (1, regionLength);
        tone.clear();
        checkedElsewhere = false;
        addPartialBody (tone, region, frequencies, scene.kickStart, sr, workspace, options);
        // A side thread that has not begun the continuation by the fit's end leaves it to this one,
        // so only the other way round is certain.
        if (!kept)
        {
            EXPECT_FALSE (checkedElsewhere.load());
        }
        tones.push_back (std::move (tone));
    }
    ExtractionCancellation::checkHookForTests = nullptr;

    ASSERT_GT (tones[0].getNumSamples(), regionLength + (int) (0.05 * sr));
    EXPECT_GT (tones[0].getMagnitude (0, regionLength, tones[0].getNumSamples() - regionLength), 0.01f);
    EXPECT_TRUE (Signals::identical (tones[1], tones[0]));
}

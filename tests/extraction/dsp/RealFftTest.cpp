/*
 * Checks that RealFft gives the same packed one-sided spectra and inverse transforms as
 * juce::dsp::FFT. It tests random frames of every power-of-two size from 64 to 4096, hand-worked
 * sizes 8 and 2, concurrent use from several threads, and then whole pipelines: residual
 * separation, onset detection, spectral flux and a full DirectExtraction run. Each RealFft object
 * keeps the form it was built with, and objects built inside a RealFft::ScopedDirectForm take the
 * framework transform. So the pipeline comparisons run the same input once outside such a scope
 * and once inside it, then compare the outputs within tolerances scaled to each signal's own peak.
 */
#include "extraction/dsp/RealFft.h"
#include "extraction/DirectExtraction.h"
#include "extraction/SyntheticKick.h"
#include "extraction/job/KickDefaults.h"
#include "extraction/stages/MixAndResidual.h"
#include "extraction/stages/OnsetDetection.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

// FFTW and the framework's own transform both work in single precision with different orders of
// operations, so a bin differs by rounding only: about float epsilon (6e-8) times log2 of the size
// times the frame's energy scale. 1e-5 of the largest value of a frame leaves a margin of ten over
// that at 4096 points and still catches any wrong bin, sign, scale or layout, which are off by the
// order of the values themselves.
namespace
{
constexpr float relativeTolerance = 1.0e-5f;

// Only the first size values are random, uniform in [-1, 1); the buffer is twice as long because
// the framework's real-only transform works in place over 2 * size floats. The same seed always
// gives the same frame, which lets the round trip rebuild the input after both copies were
// overwritten.
std::vector<float> randomFrame (int size, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> value (-1.0f, 1.0f);
    std::vector<float> frame ((size_t) size * 2);
    for (int i = 0; i < size; ++i)
        frame[(size_t) i] = value (random);
    return frame;
}

// Scale for the tolerances, so each bound follows the size of the values compared; 0 for an empty
// range.
float largestMagnitude (const float* values, int count)
{
    float largest = 0.0f;
    for (int i = 0; i < count; ++i)
        largest = juce::jmax (largest, std::abs (values[i]));
    return largest;
}

// Rounded log2, so 4096 gives order 12; every size used here is a power of two, so the rounding is
// exact.
int orderOf (int size)
{
    return juce::roundToInt (std::log2 (size));
}
} // namespace

TEST (RealFft, ForwardAndInverseMatchTheFrameworkTransformOnRandomFrames)
{
    // Seven sizes times three seeds; the seed mixes both, so size 64 with seed 1 uses 7983 and no
    // two frames repeat.
    for (int size = 64; size <= 4096; size *= 2)
    {
        const juce::dsp::FFT direct (orderOf (size));
        const RealFft fast (size);
        for (unsigned seed = 1; seed <= 3; ++seed)
        {
            auto expected = randomFrame (size, seed * 7919u + (unsigned) size);
            auto actual = expected;
            // With true the framework fills only the non-negative bins: size / 2 + 1 interleaved
            // real and imaginary pairs, which is size + 2 floats, the range both loops compare.
            direct.performRealOnlyForwardTransform (expected.data(), true);
            fast.performRealOnlyForwardTransform (actual.data());
            const float spectrumScale = largestMagnitude (expected.data(), size + 2);
            for (int i = 0; i < size + 2; ++i)
                ASSERT_NEAR (actual[(size_t) i], expected[(size_t) i], relativeTolerance * spectrumScale)
                    << "size " << size << " value " << i;

            // Back from the same bins, with imaginary parts at 0 and size / 2 that must not matter.
            expected[1] = actual[1] = 0.25f * spectrumScale;
            expected[(size_t) size + 1] = actual[(size_t) size + 1] = -0.5f * spectrumScale;
            // Compared with the input as well as with the framework, so the inverse must undo the
            // forward including its 1 / N scale, and it must ignore the two imaginary parts just
            // set.
            const auto original = randomFrame (size, seed * 7919u + (unsigned) size);
            direct.performRealOnlyInverseTransform (expected.data());
            fast.performRealOnlyInverseTransform (actual.data());
            // The tolerance comes from the framework's time signal, which has values of order 1
            // like the input frame.
            const float signalScale = largestMagnitude (expected.data(), size);
            for (int i = 0; i < size; ++i)
            {
                ASSERT_NEAR (actual[(size_t) i], expected[(size_t) i], relativeTolerance * signalScale)
                    << "size " << size << " sample " << i;
                ASSERT_NEAR (actual[(size_t) i], original[(size_t) i], relativeTolerance * signalScale)
                    << "round trip, size " << size << " sample " << i;
            }
        }
    }
}

TEST (RealFft, SmallestSizesAndAKnownSpectrum)
{
    // A cosine on bin 1 of 8 points: bins 1 and 7 hold N/2, the rest nothing.
    const RealFft fft (8);
    // Ten floats is exactly size + 2: RealFft is handed only the packed spectrum of five bins, not
    // the 2 * size buffer that randomFrame provides.
    std::vector<float> data (10);
    for (int i = 0; i < 8; ++i)
        data[(size_t) i] = (float) std::cos (juce::MathConstants<double>::twoPi * i / 8.0);
    fft.performRealOnlyForwardTransform (data.data());
    for (int k = 0; k <= 4; ++k)
    {
        // Only bin 1 of the five non-negative bins is 4, that is 8 / 2; every other real part and
        // all imaginary parts stay within 1e-6 of zero.
        EXPECT_NEAR (data[(size_t) (2 * k)], k == 1 ? 4.0f : 0.0f, 1.0e-6f) << k;
        EXPECT_NEAR (data[(size_t) (2 * k + 1)], 0.0f, 1.0e-6f) << k;
    }

    const RealFft two (2);
    std::vector<float> pair { 3.0f, 1.0f, 0.0f, 0.0f };
    two.performRealOnlyForwardTransform (pair.data());
    // At two points bin 0 is 3 + 1 = 4 and bin 1 is 3 - 1 = 2, both real; the exact match allows
    // no rounding at all.
    EXPECT_EQ (pair, (std::vector<float> { 4.0f, 0.0f, 2.0f, 0.0f }));
    two.performRealOnlyInverseTransform (pair.data());
    // The inverse gives (4 + 2) / 2 = 3 and (4 - 2) / 2 = 1, so it divides by the size.
    EXPECT_FLOAT_EQ (pair[0], 3.0f);
    EXPECT_FLOAT_EQ (pair[1], 1.0f);
}

TEST (RealFft, TheDirectFormIsTheFrameworkTransformBitForBit)
{
    const int size = 1024;
    const juce::dsp::FFT framework (orderOf (size));
    std::unique_ptr<RealFft> kept;
    {
        // The scope switches directFormInUse on while it lives; the object built inside keeps the
        // direct form after it ends, as the checks below show.
        const RealFft::ScopedDirectForm directForm;
        EXPECT_TRUE (RealFft::directFormInUse());
        kept = std::make_unique<RealFft> (size);
    }
    EXPECT_FALSE (RealFft::directFormInUse());

    auto expected = randomFrame (size, 5);
    auto actual = expected;
    framework.performRealOnlyForwardTransform (expected.data(), true);
    kept->performRealOnlyForwardTransform (actual.data());
    // std::equal demands identical floats, not a tolerance: the direct form must be the framework
    // transform itself.
    EXPECT_TRUE (std::equal (actual.begin(), actual.begin() + size + 2, expected.begin()));

    framework.performRealOnlyInverseTransform (expected.data());
    kept->performRealOnlyInverseTransform (actual.data());
    EXPECT_TRUE (std::equal (actual.begin(), actual.begin() + size, expected.begin()));
}

TEST (RealFft, ObjectsOnSeveralThreadsGiveTheSameValuesAsOneThread)
{
    // Plans are shared between threads and made on first use of a size, which the threads race for.
    const std::vector<int> sizes { 128, 256, 512, 1024, 2048, 4096 };
    // Reference spectra are worked out on this thread alone; each thread then has to reproduce
    // them exactly.
    std::vector<std::vector<float>> expected;
    for (const int size : sizes)
    {
        const RealFft fft (size);
        auto frame = randomFrame (size, (unsigned) size);
        fft.performRealOnlyForwardTransform (frame.data());
        expected.push_back (frame);
    }

    // One counter per thread, so each thread writes only its own slot and no count is shared
    // between threads.
    std::vector<int> mismatches (4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back (
            [&, t]
            {
                // Four threads each run 20 rounds over the six sizes, 480 transforms in all, each
                // on a fresh object.
                for (int round = 0; round < 20; ++round)
                    for (size_t s = 0; s < sizes.size(); ++s)
                    {
                        const RealFft fft (sizes[s]);
                        auto frame = randomFrame (sizes[s], (unsigned) sizes[s]);
                        fft.performRealOnlyForwardTransform (frame.data());
                        if (!std::equal (frame.begin(), frame.begin() + sizes[s] + 2, expected[s].begin()))
                            ++mismatches[(size_t) t];
                    }
            });
    for (auto& thread : threads)
        thread.join();
    // Compared as a whole vector, so a failure shows which thread went wrong.
    EXPECT_EQ (mismatches, std::vector<int> (4, 0));
}

namespace
{

// lowestCorrelation starts at 1 and only falls; largestDifference and peak start at 0 and only
// rise, all across channels.
struct Comparison
{
    double lowestCorrelation = 1.0;
    float largestDifference = 0.0f;
    float peak = 0.0f;
};

// Mismatched channel or sample counts are reported but do not stop the comparison, which covers
// only the overlap. peak is taken from the direct buffer, which serves as the reference.
Comparison compare (const juce::AudioBuffer<float>& fast, const juce::AudioBuffer<float>& direct)
{
    Comparison result;
    EXPECT_EQ (fast.getNumChannels(), direct.getNumChannels());
    EXPECT_EQ (fast.getNumSamples(), direct.getNumSamples());
    const int n = juce::jmin (fast.getNumSamples(), direct.getNumSamples());
    for (int c = 0; c < juce::jmin (fast.getNumChannels(), direct.getNumChannels()); ++c)
    {
        result.lowestCorrelation
            = juce::jmin (result.lowestCorrelation,
                          SyntheticKick::correlation (fast.getReadPointer (c), direct.getReadPointer (c), n));
        for (int i = 0; i < n; ++i)
        {
            result.largestDifference = juce::jmax (
                result.largestDifference, std::abs (fast.getSample (c, i) - direct.getSample (c, i)));
            result.peak = juce::jmax (result.peak, std::abs (direct.getSample (c, i)));
        }
    }
    return result;
}

// Kick at 0.07 s with a one-second decay, hi-hats, and a snare 0.5 s later; at 48 kHz the kick
// starts at 3360 and the snare at 27360. In stereo, the left channel is the mix and the right is
// 0.8 times it, each with its own seeded noise, so the channels differ. In mono both channels are
// the plain mix.
juce::AudioBuffer<float> busyRegion (double sr, int length, bool stereo)
{
    SyntheticKick::Shape shape;
    shape.decaySeconds = 1.0;
    const int kickAt = (int) (0.07 * sr);
    auto mix = SyntheticKick::kick (shape, sr, length, kickAt);
    SyntheticKick::addInto (mix, SyntheticKick::hiHats (sr, length, 0.0, 0.125, 0.3f));
    SyntheticKick::addInto (mix, SyntheticKick::snare (sr, length, kickAt + (int) (0.5 * sr), 0.4f));
    std::mt19937 random (17);
    std::uniform_real_distribution<float> noise (-0.02f, 0.02f);
    juce::AudioBuffer<float> buffer (2, length);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample (
                c, i, stereo ? mix[(size_t) i] * (c == 0 ? 1.0f : 0.8f) + noise (random) : mix[(size_t) i]);
    return buffer;
}
} // namespace

TEST (RealFft, ResidualPartsAndOnsetMatchTheDirectForm)
{
    for (const double sr : { 44100.0, 96000.0 })
    {
        const int length = (int) (1.5 * sr);
        const auto region = busyRegion (sr, length, true);
        BreakpointEnvelope noise, tonal;
        // Constant per-sample envelopes, 0.2 for noise and 0.4 for tonal, keep both residual parts
        // audible.
        noise.buffer.assign ((size_t) length, 0.2);
        tonal.buffer.assign ((size_t) length, 0.4);

        const auto fast = separateResidual (region, noise, tonal, sr);
        const auto fastOnset = detectOnset (region, sr);
        const auto fastFlux = spectralFluxCurve (region, sr);
        // Declared after the three fast calls, so only the calls below it run in the direct form;
        // it lasts to the end of the loop body.
        const RealFft::ScopedDirectForm directForm;
        const auto direct = separateResidual (region, noise, tonal, sr);
        const auto directOnset = detectOnset (region, sr);
        const auto directFlux = spectralFluxCurve (region, sr);

        for (const auto& [f, d] :
             { std::pair (&fast.noise, &direct.noise), std::pair (&fast.tonal, &direct.tonal) })
        {
            const auto comparison = compare (*f, *d);
            // Guards against two near-silent parts, which would pass the difference bound
            // trivially.
            EXPECT_GT (comparison.peak, 0.01f) << sr;
            EXPECT_GT (comparison.lowestCorrelation, 0.99999) << sr;
            // Relative to the part's own peak, so a peak of 0.5 allows at most 5e-5.
            EXPECT_LT (comparison.largestDifference, 1.0e-4f * comparison.peak) << sr;
        }
        // Onset and flux peak are chosen sample indices and must match exactly; rounding may not
        // move them.
        EXPECT_EQ (fastOnset.onsetIndex, directOnset.onsetIndex) << sr;
        EXPECT_EQ (fastOnset.fluxPeakIndex, directOnset.fluxPeakIndex) << sr;
        ASSERT_EQ (fastFlux.size(), directFlux.size());
        const float fluxPeak = largestMagnitude (directFlux.data(), (int) directFlux.size());
        for (size_t i = 0; i < fastFlux.size(); ++i)
            ASSERT_NEAR (fastFlux[i], directFlux[i], 1.0e-4f * fluxPeak) << sr << " " << i;
    }
}

TEST (RealFft, TheWholeKickMatchesTheDirectForm)
{
    // The worst case: a busy stereo region with both residual parts and smooth release on.
    for (const bool stereo : { true, false })
    {
        const double sr = 48000.0;
        // 2400 samples of material on each side of the 72000-sample region at 48 kHz, 76800 in
        // all. The request uses region-relative bounds, while run gets the region's place inside
        // the material.
        const int margin = (int) (0.05 * sr);
        const int regionLength = (int) (1.5 * sr);
        const auto material = busyRegion (sr, margin + regionLength + margin, stereo);
        const auto request = KickDefaults::request (0, regionLength - 1, sr);

        // A new workspace and a fresh copy of the settings on each call, so nothing carries over
        // from the fast run into the direct one.
        const auto runOnce = [&] (juce::AudioBuffer<float>& kick)
        {
            auto settings = request.settings;
            settings.smoothReleaseEnabled = settings.stereoOutputEnabled = true;
            settings.mixEnvelopeEnabled = settings.sensitivityEnvelopeEnabled = true;
            settings.noiseEnvelopeEnabled = settings.tonalEnvelopeEnabled = true;
            ExtractionWorkspace workspace;
            auto outcome = DirectExtraction::run (workspace, material, margin, margin + regionLength - 1, sr,
                                                  std::move (settings));
            EXPECT_TRUE (outcome.result.success) << outcome.result.message;
            kick = std::move (outcome.kick);
            return outcome.diagnostics;
        };

        juce::AudioBuffer<float> fast, direct;
        const auto fastDiagnostics = runOnce (fast);
        ExtractionDiagnostics directDiagnostics;
        {
            // The scope covers only the second run; the first has already finished in the fast
            // form.
            const RealFft::ScopedDirectForm directForm;
            directDiagnostics = runOnce (direct);
        }

        EXPECT_EQ (fastDiagnostics.onsetIndex, directDiagnostics.onsetIndex);
        EXPECT_EQ (fastDiagnostics.fluxPeakIndex, directDiagnostics.fluxPeakIndex);
        const auto comparison = compare (fast, direct);
        EXPECT_GT (comparison.peak, 0.1f);
        EXPECT_GT (comparison.lowestCorrelation, 0.99999) << stereo;
        EXPECT_LT (comparison.largestDifference, 1.0e-4f * comparison.peak) << stereo;
    }
}

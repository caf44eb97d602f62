/*
 * Cuts a signal into Hann-windowed frames overlapping by half, transforms each with the given
 * RealFft and stores per-bin magnitudes and, when asked, each bin's phase as a cosine and sine
 * pair, together with the transform slots the analysis does not keep. The by-value overload only
 * fills a fresh FramedSpectrum through the reusing one.
 */
#include "extraction/dsp/SpectrumAnalysis.h"

#include "extraction/job/ExtractionCancellation.h"

#include <cmath>

namespace
{
// A frame at 768 kHz is at most a few hundred microseconds of work.
constexpr int framesPerCancellationCheck = 16;
} // namespace

int framedSpectrumSize (double sampleRate, int sizeAt48k)
{
    // The rate is truncated to whole hertz before scaling; for example 44100 Hz with 128 gives
    // 117, whose log2 of about 6.87 rounds to order 7, so 128.
    const auto scaled = (int) ((int) sampleRate / 48000.0 * sizeAt48k);
    const auto order = (int) std::round (std::log2 ((double) juce::jmax (1, scaled)));
    return 1 << juce::jmax (1, order);
}

FramedSpectrum analyseFramedSpectrum (const float* x, int n, const RealFft& fft, bool withPhases)
{
    FramedSpectrum spectrum;
    analyseFramedSpectrum (x, n, fft, withPhases, spectrum);
    return spectrum;
}

void analyseFramedSpectrum (const float* x, int n, const RealFft& fft, bool withPhases,
                            FramedSpectrum& spectrum)
{
    const int size = fft.getSize();
    spectrum.frameSize = size;
    spectrum.hop = size / 2;
    spectrum.numBins = size / 2 + 1;
    // Only whole hops count, so n below one hop gives no frames and empty arrays; the last frame
    // may still reach past n and read zeros there.
    spectrum.numFrames = juce::jmax (0, n) / spectrum.hop;

    const auto frames = (size_t) spectrum.numFrames;
    spectrum.magnitudes.assign (frames * (size_t) spectrum.numBins, 0.0f);
    const size_t phaseValues = withPhases ? frames * (size_t) spectrum.numBins : 0;
    spectrum.phaseCosines.assign (phaseValues, 0.0f);
    spectrum.phaseSines.assign (phaseValues, 0.0f);
    const bool viaAngle = fft.isDirectForm();
    spectrum.nyquistReal.assign (frames, 0.0f);
    spectrum.nyquistImaginary.assign (frames, 0.0f);
    spectrum.dcImaginary.assign (frames, 0.0f);

    juce::dsp::WindowingFunction<float> window ((size_t) size, juce::dsp::WindowingFunction<float>::hann);
    // The two floats beyond the frame size receive the transform's Nyquist bin, read back at size
    // and size + 1.
    std::vector<float> frame ((size_t) size + 2);

    for (int f = 0; f < spectrum.numFrames; ++f)
    {
        if (f % framesPerCancellationCheck == 0)
            ExtractionCancellation::throwIfCancelled();

        const int first = f * spectrum.hop;
        // Because f < n / hop, at least one hop of samples remains, so available lies between hop
        // and size.
        const int available = juce::jmin (size, n - first);
        std::copy (x + first, x + first + available, frame.begin());
        std::fill (frame.begin() + available, frame.begin() + size, 0.0f);

        window.multiplyWithWindowingTable (frame.data(), (size_t) size);
        // This must follow the windowing, since it overwrites the windowed first half of frame 0.
        if (f == 0)
            for (int i = 0; i < spectrum.hop && i < n; ++i)
                frame[(size_t) i] = 2.0f * x[i];

        fft.performRealOnlyForwardTransform (frame.data());

        float* magnitudes = spectrum.magnitudes.data() + (size_t) f * (size_t) spectrum.numBins;
        // Bin 0 keeps the signed real part rather than an absolute value; the Nyquist bin's
        // magnitude stays 0.
        magnitudes[0] = frame[0];
        for (int k = 1; k < spectrum.hop; ++k)
        {
            const float re = frame[(size_t) (2 * k)];
            const float im = frame[(size_t) (2 * k + 1)];
            magnitudes[k] = std::sqrt (re * re + im * im);
        }
        if (withPhases)
        {
            float* cosines = spectrum.phaseCosines.data() + (size_t) f * (size_t) spectrum.numBins;
            float* sines = spectrum.phaseSines.data() + (size_t) f * (size_t) spectrum.numBins;
            for (int k = 1; k < spectrum.hop; ++k)
            {
                const float re = frame[(size_t) (2 * k)];
                const float im = frame[(size_t) (2 * k + 1)];
                // The negated test also sends a NaN magnitude to atan2 instead of dividing by it,
                // and a zero magnitude gives cosine 1 and sine 0.
                if (viaAngle || !(magnitudes[k] > 0.0f))
                {
                    // A silent bin has the angle atan2 gives it, in either form.
                    const float phase = std::atan2 (im, re);
                    cosines[k] = std::cos (phase);
                    sines[k] = std::sin (phase);
                }
                else
                {
                    cosines[k] = re / magnitudes[k];
                    sines[k] = im / magnitudes[k];
                }
            }
        }
        // Slot 1 holds bin 0's imaginary part, as its real part sits in slot 0.
        spectrum.dcImaginary[(size_t) f] = frame[1];
        spectrum.nyquistReal[(size_t) f] = frame[(size_t) size];
        spectrum.nyquistImaginary[(size_t) f] = frame[(size_t) size + 1];
    }
}

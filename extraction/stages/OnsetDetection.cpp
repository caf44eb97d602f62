#include "extraction/stages/OnsetDetection.h"

#include "extraction/dsp/SignalFunctions.h"
#include "extraction/dsp/SpectrumAnalysis.h"
#include "extraction/job/ExtractionCancellation.h"

#include <algorithm>
#include <cmath>

namespace
{
// The flux of a normalised difference signal: a value this high appears only where broadband
// energy arrives abruptly, as at a beater's impact, and not on the decay of a previous hit.
constexpr double onsetThreshold = 40.96;
constexpr int onsetFrameSizeAt48k = 128;
// Each frame is made, transformed and summed against the one before: a few microseconds of work
// at 768 kHz.
constexpr int framesPerCancellationCheck = 16;
} // namespace

namespace
{
/** The spectral flux of the region's normalised first difference, one value per frame: the frames
    of analyseFramedSpectrum (magnitudes only), each made, transformed and summed against the one
    before as it comes, so that neither the difference signal nor the spectrum is kept whole. The
    steps are analyseFramedSpectrum's in its order, so the values are the same to the bit. */
struct FluxOfRegion
{
    std::vector<double> flux;
    int hop = 0;
};

FluxOfRegion spectralFlux (const juce::AudioBuffer<float>& region, double sampleRate)
{
    const int n = region.getNumSamples();
    const int channels = region.getNumChannels();

    float peak = 0.0f;
    for (int c = 0; c < channels; ++c)
        peak = juce::jmax (peak, region.getMagnitude (c, 0, n));
    // A silent region has nothing to normalise: it stays silent, so the flux never rises.
    const float gain = peak > 0.0f ? 1.0f / peak : 0.0f;

    // The mean over the channels of each channel's normalised difference, summed as bufferToMono
    // sums (the first channel copied, the others added, each times 1 / channels unless there is only
    // one), so the values are the same to the bit, made a frame at a time.
    const float channelGain = channels > 0 ? 1.0f / (float) channels : 0.0f;
    const auto difference = [&] (int first, int count, float* out)
    {
        std::fill (out, out + count, 0.0f);
        for (int c = 0; c < channels; ++c)
        {
            const float* y = region.getReadPointer (c);
            for (int j = first < 1 ? 1 - first : 0; j < count; ++j)
            {
                const int i = first + j;
                const float d = y[i] * gain - y[i - 1] * gain;
                const float share = channels == 1 ? d : d * channelGain;
                out[j] = c == 0 ? share : out[j] + share;
            }
        }
    };

    ExtractionCancellation::throwIfCancelled();
    const int size = framedSpectrumSize (sampleRate, onsetFrameSizeAt48k);
    const RealFft fft (size);
    const int hop = size / 2;
    const int bins = hop + 1;
    const int frames = juce::jmax (0, n) / hop;

    juce::dsp::WindowingFunction<float> window ((size_t) size, juce::dsp::WindowingFunction<float>::hann);
    std::vector<float> raw ((size_t) size), frame ((size_t) size + 2);
    std::vector<float> magnitudes ((size_t) bins, 0.0f), previous ((size_t) bins, 0.0f);

    FluxOfRegion result;
    result.hop = hop;
    result.flux.assign ((size_t) frames, 0.0);
    for (int f = 0; f < frames; ++f)
    {
        if (f % framesPerCancellationCheck == 0)
            ExtractionCancellation::throwIfCancelled();

        const int first = f * hop;
        const int available = juce::jmin (size, n - first);
        difference (first, available, raw.data());
        std::copy (raw.begin(), raw.begin() + available, frame.begin());
        std::fill (frame.begin() + available, frame.begin() + size, 0.0f);

        window.multiplyWithWindowingTable (frame.data(), (size_t) size);
        if (f == 0)
            for (int i = 0; i < hop && i < n; ++i)
                frame[(size_t) i] = 2.0f * raw[(size_t) i];

        fft.performRealOnlyForwardTransform (frame.data());

        magnitudes[0] = frame[0];
        for (int k = 1; k < hop; ++k)
        {
            const float re = frame[(size_t) (2 * k)];
            const float im = frame[(size_t) (2 * k + 1)];
            magnitudes[(size_t) k] = std::sqrt (re * re + im * im);
        }

        double sum = 0.0;
        for (int k = 0; k < bins; ++k)
        {
            const double before = f > 0 ? (double) previous[(size_t) k] : 0.0;
            const double change = (double) magnitudes[(size_t) k] - before;
            sum += change * change;
        }
        result.flux[(size_t) f] = sum;
        magnitudes.swap (previous);
    }
    return result;
}

/** The flux stretched to the region's n samples, each point worked out where it is read (half a
    frame later): value i of spectralFluxCurve. */
struct FluxCurve
{
    const FluxOfRegion& flux;
    int n;

    float operator() (int i) const
    {
        // A region shorter than one hop gives no frame, so no flux: it has no onset rather than failing.
        if (flux.flux.empty())
            return 0.0f;
        if (n == 1)
            return (float) flux.flux.front();
        const double* values = flux.flux.data();
        const auto valueAt = [values] (long long index) { return values[index]; };
        const auto point = (unsigned long) juce::jlimit (0, n - 1, i - flux.hop);
        return (float) cubicPointAt (valueAt, (long long) flux.flux.size(), (unsigned long) n, point);
    }
};

/** findOnset over `count` values of `curve`, each worked out when the search reaches it. */
template <typename Curve> Onset findOnsetAlong (size_t count, const Curve& curve)
{
    Onset onset;
    bool found = false;
    float previous = count > 0 ? curve (0) : 0.0f;
    for (size_t i = 1; i < count; ++i)
    {
        const float value = curve (i);
        if (!found)
        {
            if ((double) value >= onsetThreshold)
            {
                onset.onsetIndex = (int) i;
                found = true;
            }
        }
        else if (previous > value)
        {
            onset.fluxPeakIndex = (int) i;
            break;
        }
        previous = value;
    }
    return onset;
}
} // namespace

std::vector<float> spectralFluxCurve (const juce::AudioBuffer<float>& region, double sampleRate)
{
    const int n = region.getNumSamples();
    const auto flux = spectralFlux (region, sampleRate);
    const FluxCurve curveAt { flux, n };
    std::vector<float> curve ((size_t) juce::jmax (0, n), 0.0f);
    if (flux.flux.empty())
        return curve;
    ExtractionCancellation::forEachSample (n, [&] (int i) { curve[(size_t) i] = curveAt (i); });
    return curve;
}

Onset findOnset (const std::vector<float>& fluxCurve)
{
    return findOnsetAlong (fluxCurve.size(), [&fluxCurve] (size_t i) { return fluxCurve[i]; });
}

Onset detectOnset (const juce::AudioBuffer<float>& region, double sampleRate)
{
    // The search stops at the flux peak: the curve is worked out that far and never kept.
    const int n = region.getNumSamples();
    const auto flux = spectralFlux (region, sampleRate);
    const FluxCurve curveAt { flux, n };
    return findOnsetAlong ((size_t) juce::jmax (0, n), [&curveAt] (size_t i) { return curveAt ((int) i); });
}

#include "extraction/stages/OnsetDetection.h"

#include "extraction/job/ExtractionCancellation.h"
#include "extraction/dsp/SignalFunctions.h"
#include "extraction/dsp/SpectrumAnalysis.h"

#include <cmath>

namespace
{
// The flux of a normalised difference signal: a value this high appears only where broadband
// energy arrives abruptly, as at a beater's impact, and not on the decay of a previous hit.
constexpr double onsetThreshold = 40.96;
constexpr int onsetFrameSizeAt48k = 128;
// Each frame's flux sums over its bins: a few microseconds of work at 768 kHz.
constexpr int framesPerCancellationCheck = 256;
} // namespace

std::vector<float> spectralFluxCurve (const juce::AudioBuffer<float>& region, double sampleRate)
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
    // one), so the values are the same to the bit, without a buffer per channel.
    std::vector<float> monoDifference ((size_t) juce::jmax (0, n), 0.0f);
    const float channelGain = channels > 0 ? 1.0f / (float) channels : 0.0f;
    for (int c = 0; c < channels; ++c)
    {
        const float* y = region.getReadPointer (c);
        float* m = monoDifference.data();
        for (int i = 1; i < n; ++i)
        {
            const float d = y[i] * gain - y[i - 1] * gain;
            const float share = channels == 1 ? d : d * channelGain;
            m[i] = c == 0 ? share : m[i] + share;
        }
    }

    ExtractionCancellation::throwIfCancelled();
    const int frameSize = framedSpectrumSize (sampleRate, onsetFrameSizeAt48k);
    const RealFft fft (frameSize);
    const auto spectrum = analyseFramedSpectrum (monoDifference.data(), n, fft, false);

    std::vector<double> flux ((size_t) spectrum.numFrames, 0.0);
    for (int f = 0; f < spectrum.numFrames; ++f)
    {
        if (f % framesPerCancellationCheck == 0)
            ExtractionCancellation::throwIfCancelled();
        double sum = 0.0;
        for (int k = 0; k < spectrum.numBins; ++k)
        {
            const double previous = f > 0 ? (double) spectrum.magnitude (f - 1, k) : 0.0;
            const double change = (double) spectrum.magnitude (f, k) - previous;
            sum += change * change;
        }
        flux[(size_t) f] = sum;
    }

    std::vector<float> curve ((size_t) juce::jmax (0, n), 0.0f);
    // A region shorter than one hop gives no frame, so no flux: it has no onset rather than failing.
    if (flux.empty())
        return curve;

    // The flux stretched to the region's length, each point worked out where it is read (half a
    // frame later) rather than stretched into a curve of its own first.
    if (n == 1)
    {
        curve[0] = (float) flux.front();
        return curve;
    }
    const double* values = flux.data();
    const auto valueAt = [values] (long long index) { return values[index]; };
    ExtractionCancellation::forEachSample (
        n,
        [&] (int i)
        {
            const auto point = (unsigned long) juce::jlimit (0, n - 1, i - spectrum.hop);
            curve[(size_t) i]
                = (float) cubicPointAt (valueAt, (long long) flux.size(), (unsigned long) n, point);
        });
    return curve;
}

Onset findOnset (const std::vector<float>& fluxCurve)
{
    Onset onset;
    bool found = false;
    for (size_t i = 1; i < fluxCurve.size(); ++i)
    {
        if (!found)
        {
            if ((double) fluxCurve[i] >= onsetThreshold)
            {
                onset.onsetIndex = (int) i;
                found = true;
            }
        }
        else if (fluxCurve[i - 1] > fluxCurve[i])
        {
            onset.fluxPeakIndex = (int) i;
            break;
        }
    }
    return onset;
}

Onset detectOnset (const juce::AudioBuffer<float>& region, double sampleRate)
{
    return findOnset (spectralFluxCurve (region, sampleRate));
}

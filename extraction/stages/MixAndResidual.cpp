#include "extraction/stages/MixAndResidual.h"

#include "extraction/dsp/SignalFunctions.h"
#include "extraction/dsp/SlidingMedian.h"
#include "extraction/dsp/SpectrumAnalysis.h"
#include "extraction/job/ExtractionCancellation.h"
#include "extraction/job/ExtractionWorkspace.h"
#include "extraction/job/SideTask.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace
{
constexpr int separationFrameSizeAt48k = 1024;
// Median widths at 48 kHz: 51 bins (about 2.4 kHz) across a frame's spectrum, 17 frames (about
// 180 ms) across time for one bin.
constexpr int noiseMedianBinsAt48k = 51;
constexpr int tonalMedianFramesAt48k = 17;
// Thresholds above one half would leave too little of either part.
constexpr float highestMaskThreshold = 0.5f;
// The residual's loops look whether the thread should exit once per noise frame (each runs a
// median across the whole spectrum), every so many bins of the tonal median and every so many
// frames of the resynthesis: a few milliseconds of work at 768 kHz between two looks.
constexpr int tonalBinsPerCancellationCheck = 64;
constexpr int framesPerCancellationCheck = 16;

juce::AudioBuffer<float> monoOf (const juce::AudioBuffer<float>& source)
{
    juce::AudioBuffer<float> mono (2, source.getNumSamples());
    SignalFunctions::bufferToMono (source, mono);
    if (source.getNumChannels() == 0 || source.getNumSamples() == 0)
        mono.clear();
    return mono;
}

/** The envelope over the residual, less half a frame at each end, one value per frame. The envelope
    is read as padded to the residual's length with its last value (0.0 when empty); the cubic
    reads four values per frame, so neither the padded nor the cut curve is built. */
std::vector<double> perFrameEnvelope (const BreakpointEnvelope& envelope, int residualLength, int hop,
                                      int frames)
{
    const auto& values = envelope.buffer;
    const double lastValue = values.empty() ? 0.0 : values.back();
    const auto cutLength = (long long) juce::jmax (0, residualLength - 2 * hop);
    return resampleCubicFrom (
        [&values, lastValue, hop] (long long i)
        {
            const auto index = (size_t) (hop + i);
            return index < values.size() ? values[index] : lastValue;
        },
        cutLength, (unsigned long) frames);
}

/** The share of `other` in part + other, moved down by the threshold and stretched back to 0 .. 1;
    0 where there is nothing. Written without branches (the division is made harmless where its
    result is thrown away), so that a row of bins is done four at a time; the same values as
    jlimit (0, 1, (other / (part + other) - threshold) / (1 - threshold)), NaN included. */
inline float softMask (float part, float other, float threshold) noexcept
{
    const float sum = part + other;
    const bool something = !(sum <= 0.0f);
    const float share = (other / (something ? sum : 1.0f) - threshold) / (1.0f - threshold);
    const float limited = share < 0.0f ? 0.0f : (1.0f < share ? 1.0f : share);
    return something ? limited : 0.0f;
}

/** Inverse-transforms one frame whose bins 0 .. size / 2 are set (as real/imaginary pairs) and adds
    it into `destination` at `first`. */
void overlapAdd (const RealFft& fft, std::vector<float>& transform, float* destination, int length, int first)
{
    fft.performRealOnlyInverseTransform (transform.data());
    const int count = juce::jmin (fft.getSize(), length - first);
    for (int i = 0; i < count; ++i)
        destination[first + i] += transform[(size_t) i];
}
} // namespace

double envelopeGain (double value)
{
    const std::function<double (double)> gain = [] (double v)
    {
        if (v < 0.0 || v > 1.0)
            throw std::out_of_range ("Input value must be between 0.0 and 1.0");
        return juce::jmin (1.0, 1.0 - std::log10 (1.0 + 9.0 * v));
    };
    return gain (value);
}

int separationFrameSize (double sampleRate)
{
    return framedSpectrumSize (sampleRate, separationFrameSizeAt48k);
}

namespace
{
/** Separates one channel of the residual into `noise` and `tonal` (both cleared beforehand). */
void separateChannel (const float* x, int length, const RealFft& fft,
                      const std::vector<double>& noiseThresholds, const std::vector<double>& tonalThresholds,
                      int noiseMedianWidth, int tonalMedianWidth, bool noiseWanted, bool tonalWanted,
                      float* noise, float* tonal, ExtractionWorkspace::ResidualChannel& scratch)
{
    const int size = fft.getSize();
    const int hop = size / 2;
    const int frames = length / hop;
    const int bins = size / 2 + 1;
    auto& spectrum = scratch.spectrum;
    auto& transform = scratch.transform;
    auto& row = scratch.row;
    auto& median = scratch.median;
    auto& mask = scratch.mask;
    transform.resize ((size_t) size + 2);
    mask.resize ((size_t) juce::jmax (bins, frames));

    analyseFramedSpectrum (x, length, fft, true, spectrum);

    row.resize ((size_t) bins);
    for (int f = 0; f < frames && noiseWanted; ++f)
    {
        ExtractionCancellation::throwIfCancelled();
        for (int k = 0; k < bins; ++k)
            row[(size_t) k] = spectrum.magnitude (f, k);
        slidingMedianFilter (row, median, noiseMedianWidth);

        const float threshold = juce::jmin (highestMaskThreshold, (float) noiseThresholds.at ((size_t) f));
        for (int k = 0; k < bins; ++k)
            mask[(size_t) k] = softMask (row[(size_t) k], median[(size_t) k], threshold);

        transform[0] = mask[0] * row[0];
        transform[1] = spectrum.dcImaginary[(size_t) f];
        for (int k = 1; k < hop; ++k)
        {
            const float magnitude = mask[(size_t) k] * row[(size_t) k];
            transform[(size_t) (2 * k)] = magnitude * spectrum.phaseCosine (f, k);
            transform[(size_t) (2 * k + 1)] = magnitude * spectrum.phaseSine (f, k);
        }
        transform[(size_t) size] = spectrum.nyquistReal[(size_t) f];
        transform[(size_t) size + 1] = spectrum.nyquistImaginary[(size_t) f];
        overlapAdd (fft, transform, noise, length, f * hop);
    }

    if (!tonalWanted)
        return;

    // One threshold per frame, the same for every bin.
    std::vector<float>& tonalThreshold = mask;
    for (int f = 0; f < frames; ++f)
        tonalThreshold[(size_t) f] = juce::jmin (
            highestMaskThreshold, (float) tonalThresholds.at ((size_t) juce::jmin (f, frames - 1)));

    // The medians down the frames are taken for a band of bins at a time, read and written in
    // rows; each band's magnitudes are replaced only once its medians are taken, and no other band
    // reads them.
    median.resize ((size_t) frames * (size_t) tonalBinsPerCancellationCheck);
    for (int first = 0; first < bins; first += tonalBinsPerCancellationCheck)
    {
        ExtractionCancellation::throwIfCancelled();
        const int count = juce::jmin (tonalBinsPerCancellationCheck, bins - first);
        slidingMedianDownColumns (spectrum.magnitudes.data() + first, frames, count, bins, median.data(),
                                  tonalBinsPerCancellationCheck, tonalMedianWidth);
        for (int f = 0; f < frames; ++f)
        {
            float* magnitudes = spectrum.magnitudes.data() + (size_t) (f * bins + first);
            const float* medians = median.data() + (size_t) f * (size_t) tonalBinsPerCancellationCheck;
            const float threshold = tonalThreshold[(size_t) f];
            for (int k = 0; k < count; ++k)
                magnitudes[k] = medians[k] * softMask (magnitudes[k], medians[k], threshold);
        }
    }

    for (int f = 0; f < frames; ++f)
    {
        if (f % framesPerCancellationCheck == 0)
            ExtractionCancellation::throwIfCancelled();
        transform[0] = spectrum.magnitude (f, 0);
        transform[1] = 0.0f;
        for (int k = 1; k < hop; ++k)
        {
            const float magnitude = spectrum.magnitude (f, k);
            transform[(size_t) (2 * k)] = magnitude * spectrum.phaseCosine (f, k);
            transform[(size_t) (2 * k + 1)] = magnitude * spectrum.phaseSine (f, k);
        }
        transform[(size_t) size] = spectrum.magnitude (f, hop);
        transform[(size_t) size + 1] = 0.0f;
        overlapAdd (fft, transform, tonal, length, f * hop);
    }
}

/** Points the workspace's two residual parts into the low-pass's storage, cleared: that storage is
    idle once the low-pass is done, and the seven floats a sample it keeps (lanes and tuning) more
    than hold both parts of a stereo residual. So the separation needs no memory of its own for its
    largest results. */
void partsInLowPassStorage (ExtractionWorkspace& workspace, int channels, int length)
{
    auto& storage = workspace.lowPass.lanes;
    const auto perPart = (size_t) channels * (size_t) length;
    if (storage.size() < 2 * perPart)
        storage.resize (2 * perPart);
    std::fill (storage.begin(), storage.begin() + (long) (2 * perPart), 0.0f);

    std::vector<float*> noise, tonal;
    for (int c = 0; c < channels; ++c)
    {
        noise.push_back (storage.data() + (size_t) c * (size_t) length);
        tonal.push_back (storage.data() + perPart + (size_t) c * (size_t) length);
    }
    workspace.noise.setDataToReferTo (noise.data(), channels, length);
    workspace.tonal.setDataToReferTo (tonal.data(), channels, length);
}

/** Gives `buffer` the shape, keeping its memory when it is large enough, and clears it. */
void reshapeCleared (juce::AudioBuffer<float>& buffer, int channels, int length)
{
    buffer.setSize (channels, length, false, false, true);
    buffer.clear();
}
} // namespace

void separateResidual (const juce::AudioBuffer<float>& residual, const BreakpointEnvelope& noiseEnvelope,
                       const BreakpointEnvelope& tonalEnvelope, double sampleRate, bool noiseWanted,
                       bool tonalWanted, ExtractionWorkspace& workspace)
{
    const int channels = residual.getNumChannels();
    const int length = residual.getNumSamples();

    partsInLowPassStorage (workspace, channels, length);
    ExtractionCancellation::throwIfCancelled();

    const int size = separationFrameSize (sampleRate);
    const int hop = size / 2;
    // Half a frame is dropped at each end of the envelopes, so a residual of exactly one frame would
    // leave no envelope value for its frames: it is treated like a shorter one.
    if (length <= size)
        return;

    const RealFft fft (size);
    const int frames = length / hop;
    const auto noiseThresholds = perFrameEnvelope (noiseEnvelope, length, hop, frames);
    const auto tonalThresholds = perFrameEnvelope (tonalEnvelope, length, hop, frames);
    // The widths are meant in hertz and seconds. A bin and a frame keep theirs while the frame size
    // follows the rate, so the widths are scaled by the rate over the frame size's growth (48000 at
    // 48, 96 and 192 kHz), not by the rate itself, which at 96 kHz took the medians over twice the
    // band and twice the time.
    const double frameSizeRate = (int) sampleRate * (double) separationFrameSizeAt48k / size;
    const int noiseMedianWidth = (int) (noiseMedianBinsAt48k * frameSizeRate / 48000.0);
    const int tonalMedianWidth = (int) (tonalMedianFramesAt48k * frameSizeRate / 48000.0);

    // Taken before any work starts: taking a write pointer marks the buffer as not clear, which two
    // threads must not do at once.
    std::vector<float*> noise, tonal;
    for (int c = 0; c < channels; ++c)
    {
        noise.push_back (workspace.noise.getWritePointer (c));
        tonal.push_back (workspace.tonal.getWritePointer (c));
    }

    // Mono output and mono material give identical channels, whose parts are identical too.
    const auto sameAsPrevious = [&residual, length] (int c)
    {
        return c > 0
            && std::memcmp (residual.getReadPointer (c), residual.getReadPointer (c - 1),
                            sizeof (float) * (size_t) length)
            == 0;
    };
    const auto separate
        = [&] (int c, const RealFft& transforms, ExtractionWorkspace::ResidualChannel& scratch)
    {
        separateChannel (residual.getReadPointer (c), length, transforms, noiseThresholds, tonalThresholds,
                         noiseMedianWidth, tonalMedianWidth, noiseWanted, tonalWanted, noise[(size_t) c],
                         tonal[(size_t) c], scratch);
    };

    // The channels do not depend on each other: a second one that differs from the first is separated
    // on a side thread meanwhile, with its own transform (made here, so that it takes this thread's
    // form) and its own scratch.
    std::optional<RealFft> sideTransforms;
    std::optional<SideTask> side;
    const bool secondOnTheSide
        = channels >= 2 && SideTask::worthStarting (length, sampleRate) && !sameAsPrevious (1);
    if (secondOnTheSide)
    {
        sideTransforms.emplace (size);
        side.emplace ([&] { separate (1, *sideTransforms, workspace.residualChannels[1]); });
    }

    for (int c = 0; c < channels; ++c)
        if (!(c == 1 && secondOnTheSide) && !sameAsPrevious (c))
            separate (c, fft, workspace.residualChannels[0]);

    if (side)
        side->join();

    for (int c = 1; c < channels; ++c)
    {
        if (sameAsPrevious (c))
        {
            workspace.noise.copyFrom (c, 0, workspace.noise, c - 1, 0, length);
            workspace.tonal.copyFrom (c, 0, workspace.tonal, c - 1, 0, length);
        }
    }
}

ResidualParts separateResidual (const juce::AudioBuffer<float>& residual,
                                const BreakpointEnvelope& noiseEnvelope,
                                const BreakpointEnvelope& tonalEnvelope, double sampleRate, bool noiseWanted,
                                bool tonalWanted)
{
    ExtractionWorkspace workspace;
    separateResidual (residual, noiseEnvelope, tonalEnvelope, sampleRate, noiseWanted, tonalWanted,
                      workspace);
    // The parts refer to the workspace's storage, which goes with it: they leave as copies.
    ResidualParts parts;
    parts.noise.makeCopyOf (workspace.noise);
    parts.tonal.makeCopyOf (workspace.tonal);
    return parts;
}

juce::AudioBuffer<float> mixKick (const juce::AudioBuffer<float>& tone,
                                  const juce::AudioBuffer<float>& lowpassRegion,
                                  const juce::AudioBuffer<float>& region, KickSettings settings,
                                  double sampleRate)
{
    ExtractionWorkspace workspace;
    return mixKick (tone, lowpassRegion, region, std::move (settings), sampleRate, workspace);
}

juce::AudioBuffer<float> mixKick (const juce::AudioBuffer<float>& tone,
                                  const juce::AudioBuffer<float>& lowpassRegion,
                                  const juce::AudioBuffer<float>& region, KickSettings settings,
                                  double sampleRate, ExtractionWorkspace& workspace)
{
    // Stereo output reads the inputs where they are; only mono output needs copies of its own.
    juce::AudioBuffer<float> monoLowpass;
    if (!settings.stereoOutputEnabled)
        monoLowpass = monoOf (lowpassRegion);
    const auto& lowpass = settings.stereoOutputEnabled ? lowpassRegion : monoLowpass;
    const int toneLength = tone.getNumSamples();
    const int lowpassLength = lowpass.getNumSamples();
    settings.mixEnvelope.setLength (toneLength);

    juce::AudioBuffer<float> mixed;
    if (settings.mixEnvelopeEnabled)
    {
        mixed.setSize (lowpass.getNumChannels(), toneLength);
        const float* synthesised = tone.getReadPointer (0);
        for (int c = 0; c < mixed.getNumChannels(); ++c)
        {
            ExtractionCancellation::throwIfCancelled();
            const float* estimate = lowpass.getReadPointer (c);
            float* out = mixed.getWritePointer (c);
            for (int k = 0; k < toneLength; ++k)
            {
                const double m = settings.mixEnvelope.buffer.at ((size_t) k);
                out[k] = k < lowpassLength ? (float) (synthesised[k] * (1.0 - m) + estimate[k] * m)
                                           : (float) (synthesised[k] * (1.0 - m));
            }
        }
    }
    else
    {
        mixed.makeCopyOf (lowpass);
    }

    if (!settings.noiseEnvelopeEnabled && !settings.tonalEnvelopeEnabled)
        return mixed;

    auto& residual = workspace.residual;
    auto& monoRegion = workspace.monoRegion;
    if (!settings.stereoOutputEnabled)
    {
        reshapeCleared (monoRegion, 2, region.getNumSamples());
        SignalFunctions::bufferToMono (region, monoRegion);
    }
    const auto& source = settings.stereoOutputEnabled ? region : monoRegion;
    const int residualLength = juce::jmin (mixed.getNumSamples(), source.getNumSamples());
    residual.setSize (juce::jmin (source.getNumChannels(), mixed.getNumChannels()), residualLength, false,
                      false, true);
    SignalFunctions::subtractBuffers (source, mixed, residual, residualLength);
    ExtractionCancellation::throwIfCancelled();

    separateResidual (residual, settings.noiseEnvelope, settings.tonalEnvelope, sampleRate,
                      settings.noiseEnvelopeEnabled, settings.tonalEnvelopeEnabled, workspace);
    const auto& parts = workspace;

    const auto addWeighted
        = [&mixed] (const juce::AudioBuffer<float>& part, const BreakpointEnvelope& envelope)
    {
        const int partLength = part.getNumSamples();
        const auto envelopeLength = (long long) envelope.buffer.size();
        const int count = juce::jmin (mixed.getNumSamples(), partLength);
        const int channels = juce::jmin (mixed.getNumChannels(), part.getNumChannels());
        std::vector<float*> outs;
        std::vector<const float*> ins;
        for (int c = 0; c < channels; ++c)
        {
            outs.push_back (mixed.getWritePointer (c));
            ins.push_back (part.getReadPointer (c));
        }
        // Drawn envelopes hold long stretches of one value; its logarithm is taken once per stretch.
        double lastValue = 0.0, gain = 0.0;
        ExtractionCancellation::forEachSample (
            count,
            [&] (int i)
            {
                const double value
                    = envelope.buffer.at ((size_t) juce::jmin ((long long) i, envelopeLength - 1));
                if (i == 0 || value != lastValue)
                {
                    gain = envelopeGain (value);
                    lastValue = value;
                }
                for (size_t c = 0; c < outs.size(); ++c)
                    outs[c][i] += (float) (ins[c][i] * gain);
            });
    };

    if (settings.noiseEnvelopeEnabled)
        addWeighted (parts.noise, settings.noiseEnvelope);
    if (settings.tonalEnvelopeEnabled)
        addWeighted (parts.tonal, settings.tonalEnvelope);

    return mixed;
}

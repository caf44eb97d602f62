#include "extraction/stages/MixAndResidual.h"

#include "extraction/dsp/SignalFunctions.h"
#include "extraction/dsp/SlidingMedian.h"
#include "extraction/dsp/SpectrumAnalysis.h"
#include "extraction/job/ExtractionCancellation.h"
#include "extraction/job/ExtractionWorkspace.h"
#include "extraction/job/SideTask.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace
{
constexpr int separationFrameSizeAt48k = 1024;
// Median widths at 48 kHz: 51 bins (about 2.4 kHz) across a frame's spectrum, 17 frames (about
// 180 ms) across time for one bin.
constexpr int noiseMedianBinsAt48k = 51;
constexpr int tonalMedianFramesAt48k = 17;
// Thresholds above one half would leave too little of either part.
constexpr float highestMaskThreshold = 0.5f;
// The residual's loops look whether the thread should exit once per block of noise frames (whose
// medians across the whole spectrum are taken together), every so many bins of the tonal median and
// every so many frames of the resynthesis: a few milliseconds of work at 768 kHz between two looks.
constexpr int tonalBinsPerCancellationCheck = 64;
constexpr int noiseFramesPerBlock = 8;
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

/** softMask over `count` bins: out[k] = softMask (part[k], other[k], threshold), times other[k] when
    `timesOther` (the tonal part's magnitude). Four bins at a time in the same operations, so the
    values are the same to the bit; out may be part. */
void softMaskRow (const float* part, const float* other, float threshold, bool timesOther, float* out,
                  int count) noexcept
{
    int k = 0;
#if defined(__SSE2__) || defined(_M_X64)
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps (1.0f);
    const __m128 lowered = _mm_set1_ps (threshold), stretch = _mm_set1_ps (1.0f - threshold);
    for (; k + 4 <= count; k += 4)
    {
        const __m128 p = _mm_loadu_ps (part + k), o = _mm_loadu_ps (other + k);
        const __m128 sum = _mm_add_ps (p, o);
        const __m128 nothing = _mm_cmple_ps (sum, zero);
        const __m128 divisor = _mm_or_ps (_mm_and_ps (nothing, one), _mm_andnot_ps (nothing, sum));
        const __m128 share = _mm_div_ps (_mm_sub_ps (_mm_div_ps (o, divisor), lowered), stretch);
        const __m128 above = _mm_cmplt_ps (one, share);
        const __m128 capped = _mm_or_ps (_mm_and_ps (above, one), _mm_andnot_ps (above, share));
        const __m128 limited = _mm_andnot_ps (_mm_cmplt_ps (share, zero), capped);
        const __m128 mask = _mm_andnot_ps (nothing, limited);
        _mm_storeu_ps (out + k, timesOther ? _mm_mul_ps (o, mask) : mask);
    }
#endif
    for (; k < count; ++k)
    {
        const float mask = softMask (part[k], other[k], threshold);
        out[k] = timesOther ? other[k] * mask : mask;
    }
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
    if (value < 0.0 || value > 1.0)
        throw std::out_of_range ("Input value must be between 0.0 and 1.0");
    return juce::jmin (1.0, 1.0 - std::log10 (1.0 + 9.0 * value));
}

int separationFrameSize (double sampleRate)
{
    return framedSpectrumSize (sampleRate, separationFrameSizeAt48k);
}

namespace
{
/** The noise part of a channel from its spectrum, added into `noise` (cleared): the magnitudes kept
    where they stand out above the median across the neighbouring bins. */
void noisePart (const FramedSpectrum& spectrum, const RealFft& fft,
                const std::vector<double>& noiseThresholds, int noiseMedianWidth, float* noise, int length,
                ExtractionWorkspace::ResidualChannel& scratch)
{
    const int size = fft.getSize();
    const int hop = size / 2;
    const int frames = spectrum.numFrames;
    const int bins = spectrum.numBins;
    auto& transform = scratch.transform;
    auto& row = scratch.row;
    auto& median = scratch.median;
    auto& mask = scratch.mask;
    transform.resize ((size_t) size + 2);
    mask.resize ((size_t) juce::jmax (bins, frames));

    // The medians across the bins are taken for a block of frames at a time, slid side by side.
    median.resize ((size_t) noiseFramesPerBlock * (size_t) bins);
    for (int first = 0; first < frames; first += noiseFramesPerBlock)
    {
        ExtractionCancellation::throwIfCancelled();
        const int count = juce::jmin (noiseFramesPerBlock, frames - first);
        slidingMedianAlongRows (spectrum.magnitudes.data() + (size_t) first * (size_t) bins, count, bins,
                                bins, median.data(), bins, noiseMedianWidth, row);
        for (int f = first; f < first + count; ++f)
        {
            const float* magnitudes = spectrum.magnitudes.data() + (size_t) f * (size_t) bins;
            const float threshold
                = juce::jmin (highestMaskThreshold, (float) noiseThresholds.at ((size_t) f));
            softMaskRow (magnitudes, median.data() + (size_t) (f - first) * (size_t) bins, threshold, false,
                         mask.data(), bins);

            transform[0] = mask[0] * magnitudes[0];
            transform[1] = spectrum.dcImaginary[(size_t) f];
            for (int k = 1; k < hop; ++k)
            {
                const float magnitude = mask[(size_t) k] * magnitudes[k];
                transform[(size_t) (2 * k)] = magnitude * spectrum.phaseCosine (f, k);
                transform[(size_t) (2 * k + 1)] = magnitude * spectrum.phaseSine (f, k);
            }
            transform[(size_t) size] = spectrum.nyquistReal[(size_t) f];
            transform[(size_t) size + 1] = spectrum.nyquistImaginary[(size_t) f];
            overlapAdd (fft, transform, noise, length, f * hop);
        }
    }
}

/** The tonal part of a channel from its spectrum, added into `tonal` (cleared): the magnitudes kept
    where they stand out above the median over the neighbouring frames, written to `masked` (frame
    after frame, as the spectrum's), which may be the spectrum's own magnitudes. */
void tonalPart (const FramedSpectrum& spectrum, float* masked, const RealFft& fft,
                const std::vector<double>& tonalThresholds, int tonalMedianWidth, float* tonal, int length,
                ExtractionWorkspace::ResidualChannel& scratch)
{
    const int size = fft.getSize();
    const int hop = size / 2;
    const int frames = spectrum.numFrames;
    const int bins = spectrum.numBins;
    auto& transform = scratch.transform;
    auto& median = scratch.median;
    transform.resize ((size_t) size + 2);

    // One threshold per frame, the same for every bin.
    std::vector<float>& tonalThreshold = scratch.mask;
    tonalThreshold.resize ((size_t) juce::jmax (bins, frames));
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
            const float* magnitudes = spectrum.magnitudes.data() + (size_t) (f * bins + first);
            const float* medians = median.data() + (size_t) f * (size_t) tonalBinsPerCancellationCheck;
            softMaskRow (magnitudes, medians, tonalThreshold[(size_t) f], true,
                         masked + (size_t) (f * bins + first), count);
        }
    }

    for (int f = 0; f < frames; ++f)
    {
        if (f % framesPerCancellationCheck == 0)
            ExtractionCancellation::throwIfCancelled();
        const float* magnitudes = masked + (size_t) f * (size_t) bins;
        transform[0] = magnitudes[0];
        transform[1] = 0.0f;
        for (int k = 1; k < hop; ++k)
        {
            const float magnitude = magnitudes[k];
            transform[(size_t) (2 * k)] = magnitude * spectrum.phaseCosine (f, k);
            transform[(size_t) (2 * k + 1)] = magnitude * spectrum.phaseSine (f, k);
        }
        transform[(size_t) size] = magnitudes[hop];
        transform[(size_t) size + 1] = 0.0f;
        overlapAdd (fft, transform, tonal, length, f * hop);
    }
}

/** A second thread's share of one channel's separation: its own transform (made on the calling
    thread, so that it takes that thread's form) and scratch. */
struct SideSeparation
{
    const RealFft& fft;
    ExtractionWorkspace::ResidualChannel& scratch;
};

/** Separates one channel of the residual into `noise` and `tonal`, which it clears once it has read
    the residual: `x` may be `noise`. With `side`, and both parts wanted, the tonal part is made on a
    side task while this thread makes the noise part: both only read the spectrum, the tonal part's
    masked magnitudes going to the side's scratch. */
void separateChannel (const float* x, int length, const RealFft& fft,
                      const std::vector<double>& noiseThresholds, const std::vector<double>& tonalThresholds,
                      int noiseMedianWidth, int tonalMedianWidth, bool noiseWanted, bool tonalWanted,
                      float* noise, float* tonal, ExtractionWorkspace::ResidualChannel& scratch,
                      const SideSeparation* side = nullptr)
{
    auto& spectrum = scratch.spectrum;
    analyseFramedSpectrum (x, length, fft, true, spectrum);
    std::fill (noise, noise + length, 0.0f);
    std::fill (tonal, tonal + length, 0.0f);

    if (side != nullptr && noiseWanted && tonalWanted)
    {
        auto& masked = side->scratch.spectrum.magnitudes;
        masked.resize (spectrum.magnitudes.size());
        SideTask tonalTask (
            [&]
            {
                tonalPart (spectrum, masked.data(), side->fft, tonalThresholds, tonalMedianWidth, tonal,
                           length, side->scratch);
            });
        noisePart (spectrum, fft, noiseThresholds, noiseMedianWidth, noise, length, scratch);
        tonalTask.join();
        return;
    }

    if (noiseWanted)
        noisePart (spectrum, fft, noiseThresholds, noiseMedianWidth, noise, length, scratch);
    if (tonalWanted)
        tonalPart (spectrum, spectrum.magnitudes.data(), fft, tonalThresholds, tonalMedianWidth, tonal,
                   length, scratch);
}

/** Points the workspace's two residual parts into the low-pass's storage, cleared: that storage is
    idle once the low-pass is done, and the seven floats a sample it keeps (lanes and tuning) more
    than hold both parts of a stereo residual. So the separation needs no memory of its own for its
    largest results. */
void partsInLowPassStorage (ExtractionWorkspace& workspace, int channels, int length, bool cleared = true)
{
    auto& storage = workspace.lowPass.lanes;
    const auto perPart = (size_t) channels * (size_t) length;
    if (storage.size() < 2 * perPart)
        storage.resize (2 * perPart);
    if (cleared)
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

/** What the channels of one residual's separation share: the frame size, the thresholds per frame
    and the medians' widths. `framed` is false for a residual too short to give a frame once half a
    frame is dropped at each end of the envelopes: its parts stay silent. */
struct SeparationPlan
{
    int size = 0;
    bool framed = false;
    std::vector<double> noiseThresholds, tonalThresholds;
    int noiseMedianWidth = 0, tonalMedianWidth = 0;
};

SeparationPlan planSeparation (int length, const BreakpointEnvelope& noiseEnvelope,
                               const BreakpointEnvelope& tonalEnvelope, double sampleRate)
{
    SeparationPlan plan;
    plan.size = separationFrameSize (sampleRate);
    const int hop = plan.size / 2;
    if (length <= plan.size)
        return plan;

    plan.framed = true;
    const int frames = length / hop;
    plan.noiseThresholds = perFrameEnvelope (noiseEnvelope, length, hop, frames);
    plan.tonalThresholds = perFrameEnvelope (tonalEnvelope, length, hop, frames);
    // The widths are meant in hertz and seconds. A bin and a frame keep theirs while the frame size
    // follows the rate, so the widths are scaled by the rate over the frame size's growth (48000 at
    // 48, 96 and 192 kHz), not by the rate itself, which at 96 kHz took the medians over twice the
    // band and twice the time.
    const double frameSizeRate = (int) sampleRate * (double) separationFrameSizeAt48k / plan.size;
    plan.noiseMedianWidth = (int) (noiseMedianBinsAt48k * frameSizeRate / 48000.0);
    plan.tonalMedianWidth = (int) (tonalMedianFramesAt48k * frameSizeRate / 48000.0);
    return plan;
}

void separateChannel (const float* x, int length, const RealFft& fft, const SeparationPlan& plan,
                      bool noiseWanted, bool tonalWanted, float* noise, float* tonal,
                      ExtractionWorkspace::ResidualChannel& scratch, const SideSeparation* side = nullptr)
{
    separateChannel (x, length, fft, plan.noiseThresholds, plan.tonalThresholds, plan.noiseMedianWidth,
                     plan.tonalMedianWidth, noiseWanted, tonalWanted, noise, tonal, scratch, side);
}

/** Whether channels c - 1 and c of `buffer` hold the same first `length` samples. */
bool sameAsPrevious (const juce::AudioBuffer<float>& buffer, int c, int length)
{
    return c > 0 && c < buffer.getNumChannels() && length <= buffer.getNumSamples()
        && std::memcmp (buffer.getReadPointer (c), buffer.getReadPointer (c - 1),
                        sizeof (float) * (size_t) length)
        == 0;
}

/** One residual part's gain for each sample of the residual, from its envelope (read as padded to
    the residual's length with its last value): worked out once for both channels, in place of the
    envelope's values, by whichever thread comes to them first, while the other goes on with its
    own channel and waits only should it reach its weighting before them. Drawn envelopes hold long
    stretches of one value, whose logarithm is taken once per stretch. */
class PartGains
{
public:
    /** Throws std::out_of_range for a wanted part of a non-empty residual whose envelope is empty. */
    PartGains (BreakpointEnvelope& envelope, bool partWanted, int residualLength)
        : gains (envelope.buffer)
        , wanted (partWanted && residualLength > 0)
        , length (residualLength)
        , count ((int) std::min<long long> (residualLength, (long long) envelope.buffer.size()))
    {
        if (wanted && gains.empty())
            throw std::out_of_range ("the envelope of a residual part is empty");
    }

    PartGains (const PartGains&) = delete;
    PartGains& operator= (const PartGains&) = delete;

    /** Works the gains out on the calling thread, unless another thread has taken them on. */
    void workOut()
    {
        int expected = open;
        if (!wanted || !state.compare_exchange_strong (expected, taken))
            return;
        try
        {
            double lastValue = 0.0, gain = 0.0;
            ExtractionCancellation::forEachSample (count,
                                                   [&] (int i)
                                                   {
                                                       const double value = gains[(size_t) i];
                                                       if (i == 0 || value != lastValue)
                                                       {
                                                           gain = envelopeGain (value);
                                                           lastValue = value;
                                                       }
                                                       gains[(size_t) i] = gain;
                                                   });
        }
        catch (...)
        {
            settle (failed);
            throw;
        }
        settle (ready);
    }

    /** Adds the part, weighted by its gains, into `out`: out[i] += (float) (part[i] * gain[i]), one
        sample after another. False, with nothing added, when the thread that took the gains on
        failed: the request then fails with what that thread threw. */
    bool addWeighted (const float* part, float* out)
    {
        if (!wanted)
            return true;
        workOut();
        int now = state.load();
        for (; now == taken; now = state.load())
            state.wait (taken);
        if (now != ready)
            return false;

        const double* gain = gains.data();
        const double lastGain = gain[count - 1];
        for (int start = 0; start < length; start += ExtractionCancellation::samplesPerCheck)
        {
            ExtractionCancellation::throwIfCancelled();
            const int end = std::min (length, start + ExtractionCancellation::samplesPerCheck);
            const int drawn = std::min (end, count);
            for (int i = start; i < drawn; ++i)
                out[i] += (float) (part[i] * gain[i]);
            for (int i = std::max (start, count); i < end; ++i)
                out[i] += (float) (part[i] * lastGain);
        }
        return true;
    }

private:
    enum
    {
        open,
        taken,
        ready,
        failed
    };

    void settle (int outcome)
    {
        state.store (outcome);
        state.notify_all();
    }

    std::vector<double>& gains;
    const bool wanted;
    const int length, count;
    std::atomic<int> state { open };
};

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

    const auto plan = planSeparation (length, noiseEnvelope, tonalEnvelope, sampleRate);
    if (!plan.framed)
        return;
    const RealFft fft (plan.size);

    // Taken before any work starts: taking a write pointer marks the buffer as not clear, which two
    // threads must not do at once.
    std::vector<float*> noise, tonal;
    for (int c = 0; c < channels; ++c)
    {
        noise.push_back (workspace.noise.getWritePointer (c));
        tonal.push_back (workspace.tonal.getWritePointer (c));
    }

    // Mono output and mono material give identical channels, whose parts are identical too.
    const auto separate
        = [&] (int c, const RealFft& transforms, ExtractionWorkspace::ResidualChannel& scratch)
    {
        separateChannel (residual.getReadPointer (c), length, transforms, plan, noiseWanted, tonalWanted,
                         noise[(size_t) c], tonal[(size_t) c], scratch);
    };

    // The channels do not depend on each other: a second one that differs from the first is separated
    // on a side thread meanwhile, with its own transform (made here, so that it takes this thread's
    // form) and its own scratch.
    std::optional<RealFft> sideTransforms;
    std::optional<SideTask> side;
    const bool secondOnTheSide = channels >= 2 && SideTask::worthStarting (length, sampleRate)
        && !sameAsPrevious (residual, 1, length);
    if (secondOnTheSide)
    {
        sideTransforms.emplace (plan.size);
        side.emplace ([&] { separate (1, *sideTransforms, workspace.residualChannels[1]); });
    }

    for (int c = 0; c < channels; ++c)
        if (!(c == 1 && secondOnTheSide) && !sameAsPrevious (residual, c, length))
            separate (c, fft, workspace.residualChannels[0]);

    if (side)
        side->join();

    for (int c = 1; c < channels; ++c)
    {
        if (sameAsPrevious (residual, c, length))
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
    if ((long long) settings.mixEnvelope.buffer.size() < (long long) toneLength)
        throw std::out_of_range ("mix envelope shorter than the tone");

    juce::AudioBuffer<float> mixed;
    if (settings.mixEnvelopeEnabled)
        mixed.setSize (lowpass.getNumChannels(), toneLength);
    else
        mixed.makeCopyOf (lowpass);
    const int mixedChannels = mixed.getNumChannels();
    const int mixedLength = mixed.getNumSamples();

    // Taken before any work starts, as every write pointer below: taking one marks the buffer as
    // not clear, which two threads must not do at once.
    std::vector<float*> outs;
    for (int c = 0; c < mixedChannels; ++c)
        outs.push_back (mixed.getWritePointer (c));

    const auto crossfade = [&] (int c)
    {
        if (!settings.mixEnvelopeEnabled)
            return;
        ExtractionCancellation::throwIfCancelled();
        const float* synthesised = tone.getReadPointer (0);
        const float* estimate = lowpass.getReadPointer (c);
        float* out = outs[(size_t) c];
        // The envelope was fitted to the tone above, so it has a value for every sample; read
        // without a check per sample, the loops run several samples to an instruction.
        const double* mix = settings.mixEnvelope.buffer.data();
        const int both = juce::jmin (toneLength, lowpassLength);
        for (int k = 0; k < both; ++k)
            out[k] = (float) (synthesised[k] * (1.0 - mix[k]) + estimate[k] * mix[k]);
        for (int k = juce::jmax (0, both); k < toneLength; ++k)
            out[k] = (float) (synthesised[k] * (1.0 - mix[k]));
    };

    if (!settings.noiseEnvelopeEnabled && !settings.tonalEnvelopeEnabled)
    {
        for (int c = 0; c < mixedChannels; ++c)
            crossfade (c);
        return mixed;
    }

    auto& monoRegion = workspace.monoRegion;
    if (!settings.stereoOutputEnabled)
    {
        reshapeCleared (monoRegion, 2, region.getNumSamples());
        SignalFunctions::bufferToMono (region, monoRegion);
    }
    const auto& source = settings.stereoOutputEnabled ? region : monoRegion;
    const int length = juce::jmin (mixedLength, source.getNumSamples());
    const int channels = juce::jmin (source.getNumChannels(), mixedChannels);

    // Each channel's residual is made where its noise part goes, which the separation clears once it
    // has read it: the residual needs no memory of its own, and each thread clears its own parts.
    partsInLowPassStorage (workspace, channels, length, false);
    const auto plan = planSeparation (length, settings.noiseEnvelope, settings.tonalEnvelope, sampleRate);
    std::vector<float*> noise, tonal;
    for (int c = 0; c < channels; ++c)
    {
        noise.push_back (workspace.noise.getWritePointer (c));
        tonal.push_back (workspace.tonal.getWritePointer (c));
    }

    // A channel whose material and low-pass estimate are those of the one before has the same mix,
    // residual and parts (mono output, mono material): it is copied rather than worked out again.
    const auto alike = [&] (int c)
    {
        return c > 0 && c < channels && sameAsPrevious (source, c, length)
            && sameAsPrevious (lowpass, c, juce::jmin (lowpassLength, mixedLength));
    };

    // The parts' gains, worked out once for both channels (see PartGains); the plan above has read
    // the envelopes' values, which the gains now replace.
    PartGains noiseGains (settings.noiseEnvelope, settings.noiseEnvelopeEnabled, length);
    PartGains tonalGains (settings.tonalEnvelope, settings.tonalEnvelopeEnabled, length);

    // Everything one channel needs from the mix on, in the order the whole buffer once went through
    // it: the crossfade, the residual, its parts, and the parts weighted into the mix (the noise
    // before the tonal part, sample by sample).
    const auto mixChannel
        = [&] (int c, const RealFft* transforms, ExtractionWorkspace::ResidualChannel& scratch,
               const SideSeparation* side, PartGains& firstGains)
    {
        // Each thread first works out one part's gains (this one the noise part's, a side thread
        // the tonal part's), so that both are ready by the time either thread weights its parts.
        firstGains.workOut();
        crossfade (c);
        juce::FloatVectorOperations::subtract (noise[(size_t) c], source.getReadPointer (c), outs[(size_t) c],
                                               length);
        ExtractionCancellation::throwIfCancelled();
        if (plan.framed)
            separateChannel (noise[(size_t) c], length, *transforms, plan, settings.noiseEnvelopeEnabled,
                             settings.tonalEnvelopeEnabled, noise[(size_t) c], tonal[(size_t) c], scratch,
                             side);
        else
        {
            std::fill (noise[(size_t) c], noise[(size_t) c] + length, 0.0f);
            std::fill (tonal[(size_t) c], tonal[(size_t) c] + length, 0.0f);
        }

        float* out = outs[(size_t) c];
        if (!noiseGains.addWeighted (noise[(size_t) c], out))
            return;
        tonalGains.addWeighted (tonal[(size_t) c], out);
    };

    // The channels do not depend on each other: a second one that differs from the first is worked
    // on by a side thread meanwhile, with its own transform (made here, so that it takes this
    // thread's form) and its own scratch.
    std::optional<RealFft> transforms, sideTransforms;
    if (plan.framed)
        transforms.emplace (plan.size);
    const bool secondOnTheSide = channels >= 2 && !alike (1) && SideTask::worthStarting (length, sampleRate);
    if (secondOnTheSide && plan.framed)
        sideTransforms.emplace (plan.size);
    std::optional<SideTask> side;
    if (secondOnTheSide)
        side.emplace (
            [&]
            {
                mixChannel (1, sideTransforms ? &*sideTransforms : nullptr, workspace.residualChannels[1],
                            nullptr, tonalGains);
            });

    // With one channel to separate (mono material or output), the second thread takes a share of
    // that channel's separation instead, with the second channel's scratch.
    std::optional<SideSeparation> shared;
    if (!secondOnTheSide && plan.framed && SideTask::worthStarting (length, sampleRate))
    {
        sideTransforms.emplace (plan.size);
        shared.emplace (SideSeparation { *sideTransforms, workspace.residualChannels[1] });
    }

    for (int c = 0; c < mixedChannels; ++c)
    {
        if (c >= channels)
            crossfade (c);
        else if (!(c == 1 && secondOnTheSide) && !alike (c))
            mixChannel (c, transforms ? &*transforms : nullptr, workspace.residualChannels[0],
                        shared ? &*shared : nullptr, noiseGains);
    }
    if (side)
        side->join();

    for (int c = 1; c < channels; ++c)
    {
        if (alike (c))
        {
            mixed.copyFrom (c, 0, mixed, c - 1, 0, mixedLength);
            workspace.noise.copyFrom (c, 0, workspace.noise, c - 1, 0, length);
            workspace.tonal.copyFrom (c, 0, workspace.tonal, c - 1, 0, length);
        }
    }
    return mixed;
}

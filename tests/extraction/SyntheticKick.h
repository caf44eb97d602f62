#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <random>
#include <vector>

/** Generators of test material with known contents: a kick drum whose pitch and amplitude curves
    are known exactly, and the hi-hats and snare that usually sound over it. */
namespace SyntheticKick
{
/** Pitch falls exponentially from startHz toward endHz; the amplitude falls exponentially by
    decayDecibels over decaySeconds. A short noise burst marks the beater's impact. */
struct Shape
{
    double startHz = 160.0;
    double endHz = 45.0;
    double pitchTimeConstant = 0.04;
    double decaySeconds = 0.3;
    double decayDecibels = 40.0;
    double peak = 0.8;
    double clickLevel = 0.3;
    double clickSeconds = 0.0015;
};

inline double pitchAt (const Shape& shape, double seconds)
{
    return shape.endHz + (shape.startHz - shape.endHz) * std::exp (-seconds / shape.pitchTimeConstant);
}

inline double amplitudeAt (const Shape& shape, double seconds)
{
    return shape.peak * std::pow (10.0, -shape.decayDecibels / 20.0 * seconds / shape.decaySeconds);
}

/** The tonal body alone (no click), `length` samples, silent before `onset`. */
inline std::vector<float> body (const Shape& shape, double sampleRate, int length, int onset)
{
    std::vector<float> out ((size_t) length, 0.0f);
    double phase = 0.0;
    for (int i = onset; i < length; ++i)
    {
        const double t = (i - onset) / sampleRate;
        out[(size_t) i] = (float) (amplitudeAt (shape, t) * std::sin (phase));
        phase += 2.0 * juce::MathConstants<double>::pi * pitchAt (shape, t) / sampleRate;
    }
    return out;
}

/** The full kick: body plus the click, which decays within clickSeconds. */
inline std::vector<float> kick (const Shape& shape, double sampleRate, int length, int onset,
                                unsigned seed = 1)
{
    auto out = body (shape, sampleRate, length, onset);
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    const auto clickLength = (int) (shape.clickSeconds * sampleRate * 4.0);
    for (int i = 0; i < clickLength && onset + i < length; ++i)
    {
        const double t = i / sampleRate;
        out[(size_t) (onset + i)]
            += (float) (shape.clickLevel * std::exp (-t / shape.clickSeconds)) * noise (random);
    }
    return out;
}

/** Closed hi-hats: high-passed noise bursts of 40 ms every `spacing` seconds from `first` on. */
inline std::vector<float> hiHats (double sampleRate, int length, double first, double spacing, float level,
                                  unsigned seed = 7)
{
    std::vector<float> out ((size_t) length, 0.0f);
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    for (double at = first; at * sampleRate < length; at += spacing)
    {
        const auto onset = (int) (at * sampleRate);
        float previous = 0.0f;
        for (int i = 0; i < (int) (0.04 * sampleRate) && onset + i < length; ++i)
        {
            const float white = noise (random);
            // A first difference removes the low end, as a hi-hat has almost none.
            const float high = 0.5f * (white - previous);
            previous = white;
            out[(size_t) (onset + i)] += level * high * (float) std::exp (-(i / sampleRate) / 0.012);
        }
    }
    return out;
}

/** A snare: a 190 Hz body decaying over 60 ms and a noise rattle decaying over 90 ms. */
inline std::vector<float> snare (double sampleRate, int length, int onset, float level, unsigned seed = 11)
{
    std::vector<float> out ((size_t) length, 0.0f);
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    for (int i = onset; i < length; ++i)
    {
        const double t = (i - onset) / sampleRate;
        const double tone
            = std::sin (2.0 * juce::MathConstants<double>::pi * 190.0 * t) * std::exp (-t / 0.06);
        const double rattle = noise (random) * std::exp (-t / 0.09);
        out[(size_t) i] += level * (float) (0.5 * tone + 0.5 * rattle);
    }
    return out;
}

inline void addInto (std::vector<float>& target, const std::vector<float>& source)
{
    for (size_t i = 0; i < target.size() && i < source.size(); ++i)
        target[i] += source[i];
}

/** Material the job reads around a busy region: a long kick 20 ms in, hi-hats on the eighths, a
    snare 500 ms after the kick and faint noise, with 50 ms of context on each side of the markers;
    in stereo the channels differ in level and noise, otherwise both are alike. Every stage of an
    extraction of it runs at full length: the worst case, at 1.5 s. */
struct BusyRegion
{
    juce::AudioBuffer<float> input;
    int startOffset = 0;
    int endOffset = 0;
};

inline BusyRegion busyRegion (double sampleRate, double regionSeconds, bool stereo = true)
{
    const int margin = (int) (0.05 * sampleRate);
    const int region = (int) (regionSeconds * sampleRate);
    const int length = margin + region + margin;
    const int kickAt = margin + (int) (0.02 * sampleRate);

    Shape shape;
    shape.decaySeconds = 1.0;
    auto mix = kick (shape, sampleRate, length, kickAt);
    addInto (mix, hiHats (sampleRate, length, 0.0, 0.125, 0.3f));
    addInto (mix, snare (sampleRate, length, kickAt + (int) (0.5 * sampleRate), 0.4f));
    std::mt19937 random (17);
    std::uniform_real_distribution<float> noise (-0.02f, 0.02f);

    BusyRegion busy;
    busy.input.setSize (2, length);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            busy.input.setSample (
                c, i, stereo ? mix[(size_t) i] * (c == 0 ? 1.0f : 0.8f) + noise (random) : mix[(size_t) i]);
    busy.startOffset = margin;
    busy.endOffset = margin + region - 1;
    return busy;
}

/** Writes channels of equal length as a 24-bit WAV file. */
inline bool writeWav (const juce::File& file, const std::vector<std::vector<float>>& channels,
                      double sampleRate)
{
    const int length = channels.empty() ? 0 : (int) channels.front().size();
    juce::AudioBuffer<float> buffer ((int) channels.size(), length);
    for (size_t c = 0; c < channels.size(); ++c)
        buffer.copyFrom ((int) c, 0, channels[c].data(), length);

    // Tests run as parallel processes, and some share a fixed file name: the file is written
    // beside its target and moved into place, so that no reader ever sees it half written.
    juce::TemporaryFile temporary (file);
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::OutputStream> stream (temporary.getFile().createOutputStream().release());
        if (stream == nullptr)
            return false;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), sampleRate, (unsigned) channels.size(), 24, {}, 0));
        if (writer == nullptr)
            return false;
        stream.release();
        if (!writer->writeFromAudioSampleBuffer (buffer, 0, length))
            return false;
    }
    return temporary.overwriteTargetFileWithTemporary();
}

/** Normalised correlation of two signals; two silent signals count as identical, one silent
    signal against a sounding one as unrelated. */
inline double correlation (const float* a, const float* b, int n)
{
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (int i = 0; i < n; ++i)
    {
        ab += (double) a[i] * b[i];
        aa += (double) a[i] * a[i];
        bb += (double) b[i] * b[i];
    }
    return aa > 0.0 && bb > 0.0 ? ab / std::sqrt (aa * bb) : (aa == bb ? 1.0 : 0.0);
}
} // namespace SyntheticKick

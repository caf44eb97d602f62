#pragma once

#include "extraction/dsp/SignalFunctions.h"
#include "extraction/io/Resampler.h"

#include <memory>

/** Fades the kick in along a half-cosine over its first min(length, onsetIndex) samples, so that
    material before the onset cannot click. */
void applyFadeIn (juce::AudioBuffer<float>& kick, int onsetIndex);

/** The shortest kick handed out: 180 ms. */
int minimumOutputLength (double sampleRate);

/** Pads the kick with silence to minimumOutputLength. */
void padToMinimumLength (juce::AudioBuffer<float>& kick, double sampleRate);

/** Converters for the kick's first two channels to the host's rate, designed before the kick is
    there: the design is much of what converting a short kick costs, and can be made while a thread
    is idle. Each converts one kick once. */
struct HostRateConverters
{
    double inputSampleRate = 0.0, hostSampleRate = 0.0;
    std::unique_ptr<Resampler> channels[2];

    /** Designs converters for `channelCount` channels (at most two) from `inputRate` to `hostRate`;
        none when the rates are equal or the converter refuses them, so that the conversion then
        designs its own and fails there as it would have. Allocates. */
    void design (double inputRate, double hostRate, int channelCount);

    /** Channel `c`'s converter when one was designed for these rates, handed over (once), else null. */
    std::unique_ptr<Resampler> take (int c, double inputRate, double hostRate);
};

/** The kick converted to the host's rate, in blocks of 1024 samples; channels beyond the second
    are left silent. An identical copy when the rates are equal. Uses the converters `designed`
    ahead for these rates, where given, and designs the others. Extraction thread; allocates. */
juce::AudioBuffer<float> convertToHostRate (const juce::AudioBuffer<float>& kick, double inputSampleRate,
                                            double hostSampleRate, HostRateConverters* designed = nullptr);

/** Keeps the kick within full scale: limited when its peak exceeds 1.0, then scaled down if the
    limiter alone did not get it there. A quieter kick is not raised. */
void keepWithinFullScale (juce::AudioBuffer<float>& kick, double sampleRate);

/** The whole stage: fades `kick` in, pads it, and keeps it within full scale; returns its host-rate
    copy, converted before the limiting. Extraction thread; allocates. */
juce::AudioBuffer<float> shapeKick (juce::AudioBuffer<float>& kick, int onsetIndex, double inputSampleRate,
                                    double hostSampleRate, HostRateConverters* designed = nullptr);

#pragma once

#include "extraction/dsp/SignalFunctions.h"

/** Fades the kick in along a half-cosine over its first min(length, onsetIndex) samples, so that
    material before the onset cannot click. */
void applyFadeIn (juce::AudioBuffer<float>& kick, int onsetIndex);

/** The shortest kick handed out: 180 ms. */
int minimumOutputLength (double sampleRate);

/** Pads the kick with silence to minimumOutputLength. */
void padToMinimumLength (juce::AudioBuffer<float>& kick, double sampleRate);

/** The kick converted to the host's rate, in blocks of 1024 samples; channels beyond the second
    are left silent. An identical copy when the rates are equal. Extraction thread; allocates. */
juce::AudioBuffer<float> convertToHostRate (const juce::AudioBuffer<float>& kick, double inputSampleRate,
                                            double hostSampleRate);

/** Keeps the kick within full scale: limited when its peak exceeds 1.0, then scaled down if the
    limiter alone did not get it there. A quieter kick is not raised. */
void keepWithinFullScale (juce::AudioBuffer<float>& kick, double sampleRate);

/** The whole stage: fades `kick` in, pads it, and keeps it within full scale; returns its host-rate
    copy, converted before the limiting. Extraction thread; allocates. */
juce::AudioBuffer<float> shapeKick (juce::AudioBuffer<float>& kick, int onsetIndex, double inputSampleRate,
                                    double hostSampleRate);

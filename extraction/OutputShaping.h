#pragma once

#include "extraction/Extractor.h"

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

/** The whole stage: shapes `kick`, then publishes the region, the kick and its host-rate copy into
    the Extractor (each under outputLock) and, last, a success result. Extraction thread. */
void shapeAndPublish (Extractor& extractor, juce::AudioBuffer<float>& kick,
                      const juce::AudioBuffer<float>& region, int onsetIndex);

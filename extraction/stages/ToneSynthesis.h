#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** One amplitude per half-cycle of the band-passed tail. Measured half-cycles mix their peak with
    their mean (scaled to a sine's peak), trusting the peak more the shorter they are; the sequence
    is smoothed from about 68 ms on, the decay half-cycles get 0, and half-cycles longer than
    1200 samples at 44.1 kHz are attenuated by the square of the excess. */
std::vector<double> measureHalfCycleAmplitudes (const juce::AudioBuffer<float>& bandpassTail,
                                                const std::vector<int>& peakWidths, int extraDecayCount,
                                                double rateFactor);

/** Spreads the amplitudes over the samples of their half-cycles, ramps the steps between measured
    half-cycles and fades out along a half-cosine over the decay half-cycles. */
std::vector<double> buildAmplitudeCurve (const std::vector<double>& amplitudes,
                                         const std::vector<int>& peakWidths, int extraDecayCount);

/** A sine following `frequencyCurve` (never phase-wrapped) scaled by `amplitudeCurve`, written into
    `tone` (one channel, the curve's length). Throws std::out_of_range if the amplitude curve is
    shorter than the frequency curve. */
void renderTone (juce::AudioBuffer<float>& tone, const std::vector<double>& frequencyCurve,
                 const std::vector<double>& amplitudeCurve, double sampleRate);

/** Turns the tone upside down when over the first 200 ms it disagrees in sign with the low-passed
    region on more than half of the samples. */
void alignTonePolarity (juce::AudioBuffer<float>& tone, const juce::AudioBuffer<float>& lowpassRegion,
                        double sampleRate);

/** The whole stage, writing into `tone` (the Extractor's synthesisBuffer). Extraction thread; allocates. */
void synthesiseTone (juce::AudioBuffer<float>& tone, const juce::AudioBuffer<float>& bandpassTail,
                     const std::vector<int>& peakWidths, const std::vector<double>& frequencyCurve,
                     int extraDecayCount, double rateFactor, const juce::AudioBuffer<float>& lowpassRegion,
                     double sampleRate);

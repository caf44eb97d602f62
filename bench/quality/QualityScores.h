#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** How close an estimate of a kick is to the clean kick. Every score is taken over the first 300 ms
    from the clean kick's start, per channel, and averaged over the channels, after the estimate is
    moved by the lag (within ±5 ms) at which it matches the clean kick best. */
namespace QualityScores
{
struct Scores
{
    /** Scale-invariant signal-to-distortion ratio, dB; higher is better. */
    double siSdr = 0.0;
    /** Mean over FFT sizes 256, 1024 and 4096 (Hann, 75 % overlap) of the spectral convergence plus the
        mean absolute difference of log (magnitude + 1e-5); lower is better. The magnitudes are those of
        the amplitude spectrum (divided by the window's sum), so that the 1e-5 floor sits about 100 dB
        under a full-scale sine at every FFT size rather than under bins that only rounding fills. */
    double spectralDistance = 0.0;
    /** SI-SDR of both after a zero-phase 4th-order 200 Hz low-pass, dB: the kick's body. */
    double body = 0.0;
    /** Energy of the difference above 1 kHz (zero-phase 4th-order high-pass) over the clean kick's
        energy, dB; lower is better. */
    double bleed = 0.0;
    /** The lag the estimate was moved by, ms: positive when it came late. */
    double lagMilliseconds = 0.0;
};

constexpr double scoredSeconds = 0.3;
constexpr double largestLagSeconds = 0.005;

/** `estimate` lies in the clean kick's timeline with its sample 0 at `position`; nothing outside it
    (silence). A mono estimate is compared with every channel of the clean kick. */
Scores score (const juce::AudioBuffer<float>& clean, int kickStart, const juce::AudioBuffer<float>& estimate,
              int position, double sampleRate);

/** The best lag of `estimate` against `clean` at kickStart, in samples within ±5 ms. */
int bestLag (const juce::AudioBuffer<float>& clean, int kickStart, const juce::AudioBuffer<float>& estimate,
             int position, double sampleRate);

/** Forward and backward through a 4th-order Butterworth low- or high-pass: no phase shift. */
void zeroPhaseButterworth (std::vector<double>& signal, double cutoff, bool highPass, double sampleRate);

double siSdr (const std::vector<double>& estimate, const std::vector<double>& reference, size_t from,
              size_t count);

double spectralDistance (const std::vector<double>& estimate, const std::vector<double>& reference,
                         size_t from, size_t count);
/** The median of the values that are numbers (NaN when none are): a case that failed counts as none. */
double median (std::vector<double> values);
} // namespace QualityScores

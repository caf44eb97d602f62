#pragma once

#include "extraction/dsp/RealFft.h"

#include <vector>

/** Magnitudes and phases of a signal cut into half-overlapping Hann-windowed frames, as the onset
    detection and the residual separation read them. Values are stored frame after frame, numBins
    (frameSize / 2 + 1) per frame. */
struct FramedSpectrum
{
    int frameSize = 0;
    int hop = 0;
    int numFrames = 0;
    int numBins = 0;
    std::vector<float> magnitudes;
    /** Cosine and sine of each bin's phase, so that resynthesis scales them by a new magnitude. */
    std::vector<float> phaseCosines;
    std::vector<float> phaseSines;

    /** What the forward transform left in the slots that the analysis does not keep (the Nyquist
        bin and the imaginary part of bin 0); the noise resynthesis hands them back unchanged. */
    std::vector<float> nyquistReal;
    std::vector<float> nyquistImaginary;
    std::vector<float> dcImaginary;

    float magnitude (int frame, int bin) const { return magnitudes[(size_t) (frame * numBins + bin)]; }
    float phaseCosine (int frame, int bin) const { return phaseCosines[(size_t) (frame * numBins + bin)]; }
    float phaseSine (int frame, int bin) const { return phaseSines[(size_t) (frame * numBins + bin)]; }
};

/** The analysis frame size for a sample rate: sizeAt48k scaled by the rate and rounded to a power of
    two (128 gives 128 at 44.1 and 48 kHz, 256 at 88.2 and 96 kHz, 64 at 22.05 and 32 kHz). Never
    below 2, so that a hop is at least one sample. */
int framedSpectrumSize (double sampleRate, int sizeAt48k);

/** Analyses n samples of x with frames of fft.getSize() samples. Frame 0 carries its first half
    unwindowed and doubled, so that the start of the signal is weighed like an overlapped region.
    Phases are left out (empty) unless asked for; bins 0 and size / 2 get none. The fast form takes a
    phase's cosine and sine as the bin's real and imaginary parts over its magnitude; the direct form
    (fft.isDirectForm()) through the phase angle, which differs by rounding only. Extraction thread;
    allocates the result and one window table. */
FramedSpectrum analyseFramedSpectrum (const float* x, int n, const RealFft& fft, bool withPhases = true);

/** The same into `spectrum`, whose storage is reused when it is large enough. */
void analyseFramedSpectrum (const float* x, int n, const RealFft& fft, bool withPhases,
                            FramedSpectrum& spectrum);

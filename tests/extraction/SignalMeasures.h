#pragma once

#include <cmath>

/** Figures that say how close a rebuilt kick is to the clean one. */
namespace SignalMeasures
{
/** Scale-invariant signal-to-distortion ratio in dB of `estimate` against `reference` over n
    samples: the reference scaled to fit the estimate best, against what remains. */
inline double siSdr (const float* estimate, const float* reference, int n)
{
    double dot = 0.0, referenceEnergy = 0.0;
    for (int i = 0; i < n; ++i)
    {
        dot += (double) estimate[i] * reference[i];
        referenceEnergy += (double) reference[i] * reference[i];
    }
    if (referenceEnergy <= 0.0)
        return -INFINITY;
    const double scale = dot / referenceEnergy;
    double target = 0.0, error = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double t = scale * reference[i];
        const double e = estimate[i] - t;
        target += t * t;
        error += e * e;
    }
    return error > 0.0 ? 10.0 * std::log10 (target / error) : INFINITY;
}

/** The largest sample-to-sample jump relative to the peak: a smooth kick body moves by a few
    hundredths of its peak per sample, a step or a spike by much more. */
inline double largestJump (const float* x, int n)
{
    double peak = 0.0, jump = 0.0;
    for (int i = 0; i < n; ++i)
    {
        peak = std::max (peak, (double) std::abs (x[i]));
        if (i > 0)
            jump = std::max (jump, (double) std::abs (x[i] - x[i - 1]));
    }
    return peak > 0.0 ? jump / peak : 0.0;
}
} // namespace SignalMeasures

#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

struct ExtractionWorkspace;

/** How the kick's body is completed beyond the single tracked sine. The tone follows the kick's
    pitch, but an acoustic kick's body also carries the 2nd and 3rd partial of that pitch, and its
    amplitude rarely follows the half-cycle measurement closely: both live on in what the tone
    leaves of the region. They are fitted there, locked to the tone's own phase, each partial with
    an amplitude and phase that move smoothly over time. */
struct PartialBodyOptions
{
    /** The fundamental and the partials above it that are fitted. On recorded kicks one partial
        leaves the body 3.4 dB behind three, two 1.4 dB; a fourth adds nothing. */
    int partials = 3;
    /** The amplitude is free at knots spaced this closely at the kick's start, where the attack
        changes within a cycle, ... */
    double firstKnotSpacingSeconds = 0.003;
    /** ... spaced wider by this factor per knot: the knots stay close (about 10 ms apart at
        150 ms), since a recorded kick's modes beat against each other and its partials swell and
        fall within tens of milliseconds. Growing by 1.25 a knot instead costs its body 3.6 dB. ... */
    double knotSpacingGrowth = 1.05;
    /** ... up to this spacing, reached only in a long tail, where the kick has settled. */
    double widestKnotSpacingSeconds = 0.325;
    /** The ridge on every coefficient, as the weight of this many seconds of samples: it keeps a
        knot with little data under it (the first ones, a partial above the band) from fitting
        the hats. Half as much lets the fit follow them (-0.5 dB body), twice as much starts to
        shrink the kick (-1 dB). */
    double ridgeSeconds = 0.0002;
    /** Only what lies below this is fitted: above it hats and snare dominate the residual. */
    double bandHz = 900.0;
};

/** Where the region's broadband energy begins: the start of the rise that leads to the loudest
    moment (the kick), found back from there to where the energy falls far below that peak and then
    on down to the quiet before the rise. 0 for a silent region. Extraction thread; allocates. */
int kickEnergyOnset (const juce::AudioBuffer<float>& region, double sampleRate);

/** Adds to `tone` (one channel, the synthesised sine, following `frequencyCurve`) the fit of what
    the tone leaves of the region's low band (the region as the mean of its channels) with the
    tone's fundamental and partials, from `kickStart` to the end of the shorter of region and tone.
    Past the region's end the fit keeps its last amplitudes and fades out with the tone. A kick
    too short to place two knots on is left alone. Extraction thread; allocates. */
void addPartialBody (juce::AudioBuffer<float>& tone, const juce::AudioBuffer<float>& region,
                     const std::vector<double>& frequencyCurve, int kickStart, double sampleRate,
                     const PartialBodyOptions& options = {});

/** The same with the low-passed residual kept in `workspace`. */
void addPartialBody (juce::AudioBuffer<float>& tone, const juce::AudioBuffer<float>& region,
                     const std::vector<double>& frequencyCurve, int kickStart, double sampleRate,
                     ExtractionWorkspace& workspace, const PartialBodyOptions& options = {});

/** Solves A x = b in place for a symmetric positive definite A of `size` rows whose entries lie
    within `bandwidth` of the diagonal. `band` holds the upper triangle row by row: A(i, i + d) at
    band[i * (bandwidth + 1) + d] for d = 0 .. bandwidth (entries past the last row are ignored); it
    is overwritten by the Cholesky factor, and `rhs` by x. Costs size * bandwidth^2. Returns false,
    leaving both half overwritten, when A is not positive definite. */
bool solveBandedCholesky (std::vector<double>& band, int size, int bandwidth, std::vector<double>& rhs);

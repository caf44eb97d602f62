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

    /** The kick goes on past the region's end as its body was going there, each of its modes at
        its own frequency and decay, rather than stopping with the marker. Off leaves the body
        ending with the tone. */
    bool continuePastRegion = true;
    /** The stretch before the region's end that shows how the body goes on, ... */
    double tailAnalysisSeconds = 0.04;
    /** ... leaving out the region's last moments, where the band's filter has data on one side
        only, ... */
    double tailEndMarginSeconds = 0.003;
    /** ... read at about this rate, where a kick's modes span several samples a cycle and a few
        coefficients carry them, ... */
    double tailRateHz = 4000.0;
    /** ... by a linear predictor of this many past samples (on the benchmark 8 and 16 gave 0.2 and
        0.3 dB less than 12). */
    int tailOrder = 12;
    /** The body crosses over into its continuation within this long. */
    double tailCrossfadeSeconds = 0.004;
    /** Every mode of the continuation decays this much faster than the stretch shows, so that one
        the stretch shows holding (a bass under the kick) does not ring on. */
    double slowestTailDecayDecibelsPerSecond = 20.0;
    /** The continuation ends where it has fallen this far below the region's end, ... */
    double tailDepthDecibels = 60.0;
    /** ... but after this long at most, ... */
    double longestTailSeconds = 1.0;
    /** ... fading out over this share of its length. */
    double tailFadeShare = 0.25;
};

/** What the stage keeps from one request to the next (held by the ExtractionWorkspace): grown to the
    largest request, reused, and overwritten before it is read. */
struct PartialBodyScratch
{
    /** The region's low band minus the tone, which the partials are fitted to; the running energy of
        the region, where the kick's energy onset is looked for. */
    std::vector<double> residual, energySums;
    /** The knots of the fit, its banded normal equations and their solution (the continuation's
        predictor uses the last two too). */
    std::vector<int> knots;
    std::vector<double> band, coefficients;
    /** The continuation's predictor and its series (the region's low band at a low rate, then what
        is predicted), and the partials' cosines and sines at every sample of the fit. */
    std::vector<double> tailCoefficients, tailSeries, cosines, sines;
    /** The left knot's weight at every sample of the fit. */
    std::vector<double> leftWeights;
    /** The continuation past the region, drawn beside the fit. */
    std::vector<float> continuation;
};

/** Where the region's broadband energy begins: the start of the rise that leads to the loudest
    moment (the kick), found back from there to where the energy falls far below that peak and then
    on down to the quiet before the rise. 0 for a silent region. Extraction thread; allocates. */
int kickEnergyOnset (const juce::AudioBuffer<float>& region, double sampleRate);

/** The same with its running sums kept in `scratch`. */
int kickEnergyOnset (const juce::AudioBuffer<float>& region, double sampleRate, PartialBodyScratch& scratch);

/** Adds to `tone` (one channel, the synthesised sine, following `frequencyCurve`) the fit of what
    the tone leaves of the region's low band (the region as the mean of its channels) with the
    tone's fundamental and partials, from `kickStart` to the end of the shorter of region and tone.
    Past the region's end the body (tone and fit) goes on as its last stretch was going, each partial
    with its own decay, and `tone` grows to hold it; a kick whose last stretch is too short to show
    that (or with options.continuePastRegion off) keeps the fit's last amplitudes past the region
    and fades out with the tone. A kick too short to place two knots on is left alone. Extraction
    thread; allocates. */
void addPartialBody (juce::AudioBuffer<float>& tone, const juce::AudioBuffer<float>& region,
                     const std::vector<double>& frequencyCurve, int kickStart, double sampleRate,
                     const PartialBodyOptions& options = {});

/** The same with its buffers kept in `workspace`. */
void addPartialBody (juce::AudioBuffer<float>& tone, const juce::AudioBuffer<float>& region,
                     const std::vector<double>& frequencyCurve, int kickStart, double sampleRate,
                     ExtractionWorkspace& workspace, const PartialBodyOptions& options = {});

/** Solves A x = b in place for a symmetric positive definite A of `size` rows whose entries lie
    within `bandwidth` of the diagonal. `band` holds the upper triangle row by row: A(i, i + d) at
    band[i * (bandwidth + 1) + d] for d = 0 .. bandwidth (entries past the last row are ignored); it
    is overwritten by the Cholesky factor, and `rhs` by x. Costs size * bandwidth^2. Returns false,
    leaving both half overwritten, when A is not positive definite. */
bool solveBandedCholesky (std::vector<double>& band, int size, int bandwidth, std::vector<double>& rhs);

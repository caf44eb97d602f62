#include "extraction/analysis/KickFinder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace
{

struct HalfCycle
{
    int start;
    double peak;
    int peakAt;
};

/** The half-cycles of y between sign changes, from the one that holds `from` (traced back to its
    true start, not before `earliest`) to the first that ends at or after `until`, within `end`.
    With `keepUnfinished` the last one is kept though `end` cut it short. */
std::vector<HalfCycle> halfCycles (const std::vector<double>& y, int from, int earliest, int until, int end,
                                   bool keepUnfinished)
{
    std::vector<HalfCycle> halves;
    int start = from;
    while (start > earliest && (y[(size_t) start - 1] < 0.0) == (y[(size_t) start] < 0.0))
        --start;
    double peak = 0.0;
    int peakAt = start;
    for (int i = start; i < end; ++i)
    {
        if (i > start && (y[(size_t) i - 1] < 0.0) != (y[(size_t) i] < 0.0))
        {
            halves.push_back ({ start, peak, peakAt });
            if (i >= until)
                return halves;
            start = i;
            peak = 0.0;
        }
        if (std::abs (y[(size_t) i]) > peak)
        {
            peak = std::abs (y[(size_t) i]);
            peakAt = i;
        }
    }
    if (keepUnfinished && (halves.empty() || halves.back().start != start))
        halves.push_back ({ start, peak, peakAt });
    return halves;
}

// The linear predictor of a Hann-windowed stretch: its autocorrelation, then Levinson's recursion.
// a[0] is 1 and the prediction error at m is the sum of a[j] z (m - j); over silence every other
// coefficient stays 0, so the error is the signal itself. `whiteShare` adds white noise that much
// under the stretch's power, which keeps the predictor from whitening what is faint in it.
template <int order>
std::array<double, (size_t) order + 1> predictorOfWindowed (const std::vector<double>& windowed,
                                                            double whiteShare)
{
    std::array<double, (size_t) order + 1> r {};
    for (size_t lag = 0; lag <= (size_t) order; ++lag)
        for (size_t i = lag; i < windowed.size(); ++i)
            r[lag] += windowed[i] * windowed[i - lag];
    std::array<double, (size_t) order + 1> a {};
    a[0] = 1.0;
    if (r[0] > 0.0)
    {
        r[0] *= 1.0 + whiteShare;
        double error = r[0];
        for (int i = 1; i <= order; ++i)
        {
            double acc = r[(size_t) i];
            for (int j = 1; j < i; ++j)
                acc += a[(size_t) j] * r[(size_t) (i - j)];
            const double k = -acc / error;
            auto next = a;
            for (int j = 1; j < i; ++j)
                next[(size_t) j] = a[(size_t) j] + k * a[(size_t) (i - j)];
            next[(size_t) i] = k;
            a = next;
            error *= 1.0 - k * k;
            if (!(error > 0.0))
                break;
        }
    }
    return a;
}

double hannAt (int i, int length)
{
    return 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * (i + 0.5) / length);
}

// The linear predictor of z fitted over from .. to.
template <int order, typename Samples>
std::array<double, (size_t) order + 1> predictorOver (const Samples& z, int from, int to)
{
    std::vector<double> windowed ((size_t) (to - from));
    for (int m = from; m < to; ++m)
        windowed[(size_t) (m - from)] = z (m) * hannAt (m - from, to - from);
    return predictorOfWindowed<order> (windowed, 1.0e-9);
}

// The kick's body (40 .. 100 Hz) passes; a snare's shell (180 Hz and up) arrives 20 dB down and a
// hat's noise not at all. Run forward and backward, so the band has no delay.
constexpr double detectionCutoffHz = 110.0;
// Wide enough to keep the first half-cycle of a kick that starts at 160 Hz or more, which is what
// the onset is read from; still well below where hats have their energy.
constexpr double onsetCutoffHz = 300.0;

constexpr double frameSeconds = 0.001;
// Two periods of the lowest kick body (about 40 Hz squared has a 12.5 ms ripple): short enough to
// see a rise, long enough not to see the waveform.
constexpr double energyWindowSeconds = 0.02;
// The rise is the level after a 20 ms span against the level before it, windows not overlapping.
constexpr double riseSpanSeconds = 0.01;
constexpr double riseThresholdDb = 4.0;
constexpr double riseAfterSeconds = 0.03;
constexpr double riseBeforeSeconds = 0.07;
// Relative to the loudest low-band frame: quieter than this is the noise floor, and rising out of
// it is no rise.
constexpr double floorDb = -60.0;

constexpr double minimumSpacingSeconds = 0.06;
// Rises within one cluster that arrive this close to the loudest belong to the same event, and the
// earliest marks it.
constexpr double arrivalToleranceDb = 3.0;
constexpr double peakSearchSeconds = 0.08;

// 150 ms after its loudest point a kick has given back at least 65 % of the energy it brought (an
// exponential decay of 250 ms or faster); a bass note, held, keeps more than half of it.
constexpr double decaySpanSeconds = 0.15;
constexpr double largestRemainingShare = 0.35;
constexpr double shortestDecayToJudgeSeconds = 0.02;
// A kick's energy sits mostly below the detection cutoff; a snare's sits above it, in its shell's
// tone and its rattle. Measured over the first 50 ms of the event.
constexpr double smallestLowBandShare = 0.1;
constexpr double shareSpanSeconds = 0.05;
constexpr double swellToleranceDb = 1.0;
// A kick's own burst, where a note that starts with it outlasts it: loudest within 20 ms of the
// rise, 4 dB down within 60 ms after that, and 30 dB above the low band of 15 ms before the rise.
constexpr double burstSeconds = 0.02;
constexpr double burstFadeSeconds = 0.06;
constexpr double burstWindowSeconds = 0.01;
constexpr double burstFade = 0.398; // 4 dB
constexpr double burstQuietBeforeSeconds = 0.015;
constexpr double burstRiseFromQuiet = 0.001; // 30 dB
// Kicks a producer would take are at most this much below the loudest one of the file.
constexpr double levelGateDb = 18.0;
// A hit that starts a sound which then holds: from 150 ms after the rise up to 300 ms (or 20 ms
// before the next event, given 50 ms of it at least) the low band stays twice as loud as over the
// 20 ms that end 20 ms before the rise, and falls by less than half from its first half to its
// second (a kick's tail, even a long one, falls faster: 40 dB/s and more).
constexpr double heldFromSeconds = 0.15;
constexpr double heldToSeconds = 0.3;
constexpr double heldBeforeNextSeconds = 0.02;
constexpr double shortestHeldSeconds = 0.05;
constexpr double quietBeforeFromSeconds = 0.04;
constexpr double quietBeforeToSeconds = 0.02;
constexpr double heldGrowth = 2.0;
constexpr double heldFall = 2.0;
// Such a hit is no kick where between 3 and 8 kHz, from 40 ms before its rise to 100 ms after, it
// carries twice the energy of the median kick of the file that starts no such sound or more, and
// from 150 to 290 ms after its rise stands out of that kick's by less: a snare's wires ring there,
// above what a bass note's pluck or slap reaches and below most of a hat's sizzle (which lands on
// kicks and snares alike), and die away within a fraction of a second, while a cymbal struck with
// a kick rings on.
constexpr double wiresLowHz = 3000.0;
constexpr double wiresHighHz = 8000.0;
constexpr double wiresFromSeconds = -0.04;
constexpr double wiresToSeconds = 0.1;
constexpr double ringFromSeconds = 0.15;
constexpr double ringToSeconds = 0.29;
constexpr double wiresFilterLeadSeconds = 0.005;
constexpr double wiresExcess = 2.0;
// The kicks compared with: this many of those nearest in time.
constexpr size_t comparedKicks = 8;
// A kick over a held note as loud as itself adds too little below 110 Hz for a rise, but what it
// brings is not what the note's own past predicts. The band is read at 250 Hz, near its own width,
// so that a predictor cannot follow any smooth curve the band makes, only the note's partials; each
// 12 ms is predicted from the 200 ms before it, by a predictor fitted as if white noise 20 dB under
// the note sounded with it (otherwise it would whiten the note's rests, and any faint passing
// sound, a snare's shell or a tail cut short, would come out of it louder than a kick). A kick is
// where what is missed carries a tenth of the energy the note had, 12 dB more than over the
// quietest of the three spans before, and then, against the same prediction, dies away as a kick
// does (the decay test of a rise).
constexpr double heldMissRateHz = 250.0;
constexpr double heldMissBlockSeconds = 0.012;
constexpr double heldMissFitSeconds = 0.2;
constexpr int heldMissOrder = 8;
constexpr double heldMissWhiteShare = 0.01;
constexpr double heldMissShare = 0.1;
constexpr double heldMissJump = 16.0;
constexpr int heldMissBlocksBefore = 3;
constexpr double heldMissPeakSeconds = 0.048;
// What is missed peaks about as high as the other kicks of the file (one drum, struck alike): no
// more than 3 dB under their median level.
constexpr double heldMissBelowKicksDb = 3.0;
// Over its first 48 ms the low band holds at least 70 % of what it held over the 48 ms before (the
// kick may cancel part of the note for a while; a note released there takes far more away) and
// less than a rise would bring.
constexpr double heldMissLeastGain = 0.7;
// Its click: the loudest 5 ms of the 25 ms from its start above 300 Hz carries 3 dB more than the
// mean 5 ms of the 35 ms before; a bass note that changes under a held one has none.
constexpr double heldClickSeconds = 0.025;
constexpr double heldClickWindowSeconds = 0.005;
constexpr double heldClickBeforeSeconds = 0.04;
constexpr double heldClickGrowth = 2.0;

// The onset is searched from this far before the middle of the rise to this far after it.
constexpr double onsetLookBackSeconds = 0.03;
constexpr double onsetLookAheadSeconds = 0.02;
constexpr double backgroundFromSeconds = 0.06;
constexpr double backgroundToSeconds = 0.025;
// Near the start of the buffer the background is whatever sounds in the first half of the time
// before the rise, when the usual window would be shorter than this.
constexpr double shortestBackgroundSeconds = 0.005;
constexpr double eventSpanSeconds = 0.06;

// The whole-file finder's further judgement: over a kick's first 60 ms a good part of what sounds
// below 300 Hz lies below 110 Hz (its body falls to 40 .. 80 Hz within tens of milliseconds; an
// electronic kick tuned near 100 Hz still puts a quarter there), while a snare's shell sounds at
// 180 Hz and up and puts next to nothing there; a tom is told by its ring.
constexpr double bodySpanSeconds = 0.06;
constexpr double smallestShareBelowMid = 0.2;
// Placing the onset: the kick's start is looked for from 60 ms before its rise (a soft first cycle
// can come that early), against the floor set by the quietest 20 ms of the 120 ms before the rise.
constexpr double placementLookBackSeconds = 0.06;
constexpr double floorLookBackSeconds = 0.12;
constexpr double floorWindowSeconds = 0.02;
constexpr double floorGapSeconds = 0.005;
// The zero-phase band's start-up and end are kept outside the samples looked at.
constexpr double filterSettleSeconds = 0.03;
// A half-cycle belongs to the kick's start while it stands out of the floor and 34 dB below the
// kick at most, and is not much louder than what follows it.
constexpr double softestCycleShare = 0.05;
constexpr double growthTolerance = 1.25;
constexpr double loudestSearchBeforeSeconds = 0.015;
constexpr double predictionRateHz = 3000.0;
constexpr double maskingShare = 0.25;
constexpr double fitGapSeconds = 0.03;
constexpr double largestMissGapSeconds = 0.008;
// Within the rise itself the kick's first half-cycles may be louder than the ones after them (a
// hard beater's first push before the body swings), and are kept whatever their order.
constexpr double riseZoneSeconds = 0.012;
constexpr double loudestSearchAfterSeconds = 0.04;
constexpr double nearlyLoudestShare = 0.7;
// The start on the signal itself is looked for from 3 ms before the band's onset through the 30 ms
// after it that hold the kick's peak, where what the 10 ms before do not predict (a predictor of 16
// taps, enough for a few partials of a ringing note or tail) stands twice above its peak there and
// above 60 dB under its peak over the kick's first 30 ms.
constexpr double fullBandReachBeforeSeconds = 0.003;
constexpr double fullBandFloorSeconds = 0.01;
constexpr double fullBandKickSeconds = 0.03;
constexpr float fullBandFloorMargin = 2.0f;
constexpr float fullBandKickShare = 0.001f;
constexpr int fullBandOrder = 16;
// The click under another sound: above 1 kHz, looked for up to 25 ms before the band's onset,
// standing twice above the peak of the quietest (failing that, the loudest) 10 ms of the 30 ms
// before and at a tenth of the click's own peak; the band below 300 Hz must carry half as much
// again over the 10 ms after it as over the 10 ms before, or what that band's past does not predict
// must. It is looked for wherever the low band before the kick holds anything 30 dB or less below
// the kick's loudest half-cycle.
constexpr double clickCutoffHz = 1000.0;
constexpr double clickLookBackSeconds = 0.025;
constexpr double clickFloorSeconds = 0.03;
constexpr double clickFloorWindowSeconds = 0.01;
constexpr double clickKickSeconds = 0.01;
constexpr double clickFloorMargin = 2.0;
constexpr double clickShare = 0.1;
constexpr double clickGrowthSeconds = 0.01;
constexpr double clickGrowth = 1.5;
// Or what the band's own past does not predict must carry 6 dB more over those 10 ms than before.
constexpr double clickMissGrowth = 4.0;
constexpr double soundingShare = 0.03;

std::vector<double> monoOf (const juce::AudioBuffer<float>& audio)
{
    const int n = audio.getNumSamples();
    const int channels = audio.getNumChannels();
    std::vector<double> mono ((size_t) n, 0.0);
    if (channels == 0)
        return mono;
    for (int c = 0; c < channels; ++c)
    {
        const float* x = audio.getReadPointer (c);
        for (int i = 0; i < n; ++i)
            mono[(size_t) i] += x[i];
    }
    for (auto& v : mono)
        v /= channels;
    return mono;
}

std::vector<double> zeroPhaseLowPass (const std::vector<double>& x, double cutoffHz, double sampleRate)
{
    auto y = x;
    KickFinder::zeroPhaseLowPass (y, cutoffHz, sampleRate);
    return y;
}

struct Analysis
{
    double sampleRate = 0.0;
    int hop = 1;
    int numFrames = 0;
    std::vector<double> onsetBand;
    /** Low-band level in dB per frame; frame k is centred on sample k * hop. */
    std::vector<double> level;
    /** Level after the frame's 20 ms span minus the level before it. */
    std::vector<double> rise;
    /** Linear low-band energy per frame, and running sums of the squared low band and full band. */
    std::vector<double> energy;
    std::vector<double> lowSums;
    std::vector<double> fullSums;

    /** The low band's share of the energy over samples from .. to. */
    double lowBandShare (long long from, long long to) const
    {
        const auto n = (long long) lowSums.size() - 1;
        const auto a = (size_t) juce::jlimit<long long> (0, n, from);
        const auto b = (size_t) juce::jlimit<long long> (0, n, to);
        const double full = fullSums[b] - fullSums[a];
        return full > 0.0 ? (lowSums[b] - lowSums[a]) / full : 0.0;
    }

    double levelAt (int frame) const { return level[(size_t) juce::jlimit (0, numFrames - 1, frame)]; }
    int frames (double seconds) const { return juce::jmax (1, (int) std::lround (seconds / frameSeconds)); }
    int samples (double seconds) const { return (int) std::lround (seconds * sampleRate); }
};

Analysis analyse (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    Analysis a;
    a.sampleRate = sampleRate;
    const auto mono = monoOf (audio);
    const int n = (int) mono.size();
    a.hop = juce::jmax (1, (int) std::lround (frameSeconds * sampleRate));
    a.numFrames = n > 0 ? (n - 1) / a.hop + 1 : 0;
    a.onsetBand = zeroPhaseLowPass (mono, onsetCutoffHz, sampleRate);
    const auto band = zeroPhaseLowPass (mono, detectionCutoffHz, sampleRate);

    a.lowSums.assign ((size_t) n + 1, 0.0);
    a.fullSums.assign ((size_t) n + 1, 0.0);
    for (int i = 0; i < n; ++i)
    {
        a.lowSums[(size_t) i + 1] = a.lowSums[(size_t) i] + band[(size_t) i] * band[(size_t) i];
        a.fullSums[(size_t) i + 1] = a.fullSums[(size_t) i] + mono[(size_t) i] * mono[(size_t) i];
    }
    const auto& prefix = a.lowSums;

    // Outside the buffer is silence: a kick on the very first sample still rises out of nothing.
    const int halfWindow = juce::jmax (1, a.samples (energyWindowSeconds) / 2);
    const auto energyAround = [&] (long long centre)
    {
        const auto from = (size_t) juce::jlimit<long long> (0, n, centre - halfWindow);
        const auto to = (size_t) juce::jlimit<long long> (0, n, centre + halfWindow);
        return (prefix[to] - prefix[from]) / (2.0 * halfWindow);
    };

    std::vector<double> energy ((size_t) a.numFrames);
    double loudest = 0.0;
    for (int k = 0; k < a.numFrames; ++k)
    {
        energy[(size_t) k] = energyAround ((long long) k * a.hop);
        loudest = juce::jmax (loudest, energy[(size_t) k]);
    }
    const double floor = juce::jmax (loudest * std::pow (10.0, floorDb / 10.0), 1.0e-20);
    const auto toDb = [floor] (double e) { return 10.0 * std::log10 (juce::jmax (e, floor)); };

    a.energy = energy;
    a.level.resize ((size_t) a.numFrames);
    for (int k = 0; k < a.numFrames; ++k)
        a.level[(size_t) k] = toDb (energy[(size_t) k]);

    // The rise is the loudest level just after the frame against the loudest of the 70 ms before
    // it: two low notes beating against each other swell and fade every 100 ms or so, and a swell
    // is no rise over the swell before it.
    const long long span = a.samples (riseSpanSeconds);
    const int after = a.frames (riseAfterSeconds);
    const int before = a.frames (riseBeforeSeconds);
    a.rise.resize ((size_t) a.numFrames);
    for (int k = 0; k < a.numFrames; ++k)
    {
        const long long centre = (long long) k * a.hop;
        double arrived = toDb (energyAround (centre + span));
        for (int f = k + a.frames (riseSpanSeconds); f <= k + after && f < a.numFrames; ++f)
            arrived = juce::jmax (arrived, a.level[(size_t) f]);
        double previous = toDb (energyAround (centre - span));
        for (int f = k - before; f <= k - a.frames (riseSpanSeconds); ++f)
            previous = juce::jmax (previous, f >= 0 ? a.level[(size_t) f] : toDb (0.0));
        a.rise[(size_t) k] = arrived - previous;
    }
    return a;
}

struct Rise
{
    int frame = 0;
    /** The level right after the rise. */
    double arrival = 0.0;
};

double lowBandShareAround (const Analysis& a, int frame)
{
    const long long at = (long long) frame * a.hop;
    return a.lowBandShare (at - a.samples (riseSpanSeconds), at + a.samples (shareSpanSeconds));
}

// Local maxima of the rise above the threshold, grouped into events: rises closer than `spacing`
// to the first of their group are one event, placed at its earliest rise that arrives nearly as
// loud as its loudest.
std::vector<Rise> findRises (const Analysis& a, int spacingFrames)
{
    std::vector<Rise> peaks;
    const int span = a.frames (riseSpanSeconds);
    for (int k = 0; k < a.numFrames; ++k)
    {
        const double r = a.rise[(size_t) k];
        if (r < riseThresholdDb)
            continue;
        const bool leftLower = k == 0 || a.rise[(size_t) k - 1] < r;
        const bool rightNotHigher = k + 1 >= a.numFrames || a.rise[(size_t) k + 1] <= r;
        if (leftLower && rightNotHigher)
            peaks.push_back ({ k, a.levelAt (k + span) });
    }

    std::vector<Rise> events;
    for (size_t first = 0; first < peaks.size();)
    {
        size_t last = first;
        while (last + 1 < peaks.size() && peaks[last + 1].frame - peaks[first].frame < spacingFrames)
            ++last;
        double loudestArrival = peaks[first].arrival;
        for (size_t i = first; i <= last; ++i)
            loudestArrival = juce::jmax (loudestArrival, peaks[i].arrival);
        for (size_t i = first; i <= last; ++i)
            if (peaks[i].arrival >= loudestArrival - arrivalToleranceDb)
            {
                events.push_back (peaks[i]);
                break;
            }
        first = last + 1;
    }
    return events;
}

// The start of the kick's first half-cycle near a rise centred on `frame`: the first half-cycle
// of the onset band that stands clearly above what sounded before, walked back over the smaller
// half-cycles of a slow attack that grow into it.
int refineOnset (const Analysis& a, int frame)
{
    const auto& y = a.onsetBand;
    const int n = (int) y.size();
    const int centre = juce::jlimit (0, juce::jmax (0, n - 1), frame * a.hop);
    const auto peakOver = [&] (int from, int to)
    {
        double peak = 0.0;
        for (int i = juce::jmax (0, from); i < juce::jmin (n, to); ++i)
            peak = juce::jmax (peak, std::abs (y[(size_t) i]));
        return peak;
    };
    int backgroundTo = centre - a.samples (backgroundToSeconds);
    if (backgroundTo < a.samples (shortestBackgroundSeconds))
        backgroundTo = centre / 2;
    const double background = peakOver (centre - a.samples (backgroundFromSeconds), backgroundTo);
    const double event
        = peakOver (centre - a.samples (riseSpanSeconds), centre + a.samples (eventSpanSeconds));
    if (event <= background)
        return centre;
    const double threshold = background + 0.3 * (event - background);
    const double audible = 1.5 * background + 0.02 * event;

    // Half-cycles between sign changes, from the look-back on.
    const int searchFrom = juce::jmax (0, centre - a.samples (onsetLookBackSeconds));
    const int searchTo = juce::jmin (n, centre + a.samples (onsetLookAheadSeconds));
    const auto halves = halfCycles (y, searchFrom, 0, searchTo, n, true);

    for (size_t h = 0; h < halves.size(); ++h)
    {
        if (halves[h].peak < threshold)
            continue;
        size_t first = h;
        while (first > 0 && halves[first - 1].peak > audible
               && halves[first - 1].peak >= 0.25 * halves[first].peak)
            --first;
        // Over a bass note the kick's first half-cycle can join one of the note's, which began
        // earlier: the kick starts where the joined half-cycle leaves the note's level.
        int onset = halves[first].peakAt;
        while (onset > halves[first].start && std::abs (y[(size_t) onset - 1]) > background)
            --onset;
        return onset;
    }
    return centre;
}
// ---- The whole-file finder: the file read once in blocks into a few figures per millisecond,
// judged there, and each kick found read again around its onset to place it to the sample. ----

constexpr double sqrtHalf = 0.70710678118654752;

// One second-order Butterworth low-pass section run along a stream (transposed direct form).
struct Section
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double s1 = 0.0, s2 = 0.0;

    /** Second-order Butterworth sections; cutoffs above 0.45 of the rate are taken there. */
    static Section lowPass (double cutoffHz, double sampleRate)
    {
        return butterworth (cutoffHz, sampleRate, false);
    }
    static Section highPass (double cutoffHz, double sampleRate)
    {
        return butterworth (cutoffHz, sampleRate, true);
    }

    static Section butterworth (double cutoffHz, double sampleRate, bool high)
    {
        const double w
            = 2.0 * juce::MathConstants<double>::pi * juce::jmin (cutoffHz, 0.45 * sampleRate) / sampleRate;
        const double alpha = std::sin (w) / (2.0 * sqrtHalf);
        const double cosw = std::cos (w);
        const double a0 = 1.0 + alpha;
        Section s;
        s.b0 = (high ? 1.0 + cosw : 1.0 - cosw) / 2.0 / a0;
        s.b1 = high ? -(1.0 + cosw) / a0 : (1.0 - cosw) / a0;
        s.b2 = s.b0;
        s.a1 = -2.0 * cosw / a0;
        s.a2 = (1.0 - alpha) / a0;
        return s;
    }

    /** The delay, in seconds, of what a section passes well below its cutoff. */
    static double delaySeconds (double cutoffHz)
    {
        return 1.0 / (sqrtHalf * 2.0 * juce::MathConstants<double>::pi * cutoffHz);
    }

    double process (double x)
    {
        const double y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }
};

// The mid band is read at every sample; the low band, well inside it, at a quarter of the frame's
// samples (4 kHz), where its filter costs almost nothing.
constexpr int lowBandReadingsPerFrame = 4;
constexpr double midCutoffHz = onsetCutoffHz;
constexpr int framesPerBlock = 4096;

/** Mean squares per 1 ms frame of the whole source: frame k is samples k * hop .. (k + 1) * hop,
    each band moved back by its filter's delay, so that the three line up in time. Kept as running
    sums from the first frame, so that any span's energy is one difference. */
struct Frames
{
    double sampleRate = 0.0;
    int hop = 1;
    int numFrames = 0;
    std::vector<double> lowSums, midSums, fullSums;
    /** The low band itself, read every `lowStep` samples: reading j is sample j * lowStep - lowDelay. */
    std::vector<float> lowBand;
    int lowStep = 1;
    juce::int64 lowDelay = 0;

    int frames (double seconds) const { return juce::jmax (1, (int) std::lround (seconds / frameSeconds)); }

    static double over (const std::vector<double>& sums, long long from, long long to)
    {
        const auto last = (long long) sums.size() - 1;
        return sums[(size_t) juce::jlimit<long long> (0, last, to)]
            - sums[(size_t) juce::jlimit<long long> (0, last, from)];
    }
    double low (long long from, long long to) const { return over (lowSums, from, to); }
    double mid (long long from, long long to) const { return over (midSums, from, to); }
    double full (long long from, long long to) const { return over (fullSums, from, to); }
};

std::optional<Frames> measureFrames (KickFinder::Source& source, const std::function<bool()>& shouldStop)
{
    Frames f;
    f.sampleRate = source.sampleRate();
    const auto n = source.length();
    f.hop = juce::jmax (1, (int) std::lround (frameSeconds * f.sampleRate));
    const auto frameCount = (n + f.hop - 1) / f.hop;
    if (frameCount > std::numeric_limits<int>::max() - 1)
        return std::nullopt;
    f.numFrames = (int) frameCount;

    const int factor = juce::jmax (1, f.hop / lowBandReadingsPerFrame);
    Section mid[]
        = { Section::lowPass (midCutoffHz, f.sampleRate), Section::lowPass (midCutoffHz, f.sampleRate) };
    const double lowRate = f.sampleRate / factor;
    Section low[]
        = { Section::lowPass (detectionCutoffHz, lowRate), Section::lowPass (detectionCutoffHz, lowRate) };
    const auto midShift
        = (juce::int64) std::lround (2.0 * Section::delaySeconds (midCutoffHz) * f.sampleRate);
    const auto lowShift = midShift
        + (juce::int64) std::lround (2.0 * Section::delaySeconds (detectionCutoffHz) * f.sampleRate);

    std::vector<float> lowEnergy ((size_t) f.numFrames, 0.0f), midEnergy ((size_t) f.numFrames, 0.0f),
        fullEnergy ((size_t) f.numFrames, 0.0f);
    std::vector<float> block ((size_t) f.hop * framesPerBlock);
    const int blockLength = (int) block.size();
    // Past the end the filters are fed silence until what they hold has come out.
    const auto readEnd = n + lowShift + f.hop;
    juce::int64 nextLowReading = 0;
    // The band itself is kept only at the rate the search for kicks over held sounds reads it.
    const int keepEvery = juce::jmax (1, (int) std::lround (lowRate / heldMissRateHz));
    f.lowStep = factor * keepEvery;
    f.lowDelay = lowShift;
    const auto readTotal = (readEnd + blockLength - 1) / blockLength * blockLength;
    f.lowBand.assign ((size_t) ((readTotal + f.lowStep - 1) / f.lowStep), 0.0f);
    size_t kept = 0;
    int untilKept = 1;
    for (juce::int64 start = 0; start < readEnd; start += blockLength)
    {
        if (shouldStop && shouldStop())
            return std::nullopt;
        source.readMono (start, blockLength, block.data());

        const auto firstFrame = start / f.hop;
        for (int k = 0; k < framesPerBlock && firstFrame + k < f.numFrames; ++k)
        {
            const float* x = block.data() + (size_t) k * (size_t) f.hop;
            float sum = 0.0f;
            for (int i = 0; i < f.hop; ++i)
                sum += x[i] * x[i];
            fullEnergy[(size_t) (firstFrame + k)] = sum;
        }

        for (int i = 0; i < blockLength; ++i)
        {
            const double m = mid[1].process (mid[0].process (block[(size_t) i]));
            const auto at = start + i;
            if (at != nextLowReading)
                continue;
            nextLowReading += factor;
            const double l = low[1].process (low[0].process (m));
            if (--untilKept == 0)
            {
                untilKept = keepEvery;
                f.lowBand[kept++] = (float) l;
            }
            if (const auto midAt = at - midShift; midAt >= 0 && midAt < n)
                midEnergy[(size_t) (midAt / f.hop)] += (float) (m * m);
            if (const auto lowAt = at - lowShift; lowAt >= 0 && lowAt < n)
                lowEnergy[(size_t) (lowAt / f.hop)] += (float) (l * l);
        }
    }

    // Energies as means per sample: a frame holds `hop` samples and hop / factor readings, give or
    // take one, of the decimated bands.
    const auto readingsIn = [&] (juce::int64 frame)
    {
        const auto first = frame * f.hop, last = juce::jmin (n, first + f.hop) - 1;
        return (double) (last / factor - (first + factor - 1) / factor + 1);
    };
    const auto toSums = [&] (std::vector<float>& energy, std::vector<double>& sums, bool decimated)
    {
        sums.assign ((size_t) f.numFrames + 1, 0.0);
        for (int k = 0; k < f.numFrames; ++k)
        {
            const double count = decimated ? juce::jmax (1.0, readingsIn (k)) : (double) f.hop;
            sums[(size_t) k + 1] = sums[(size_t) k] + energy[(size_t) k] / count;
        }
        std::vector<float>().swap (energy);
    };
    toSums (lowEnergy, f.lowSums, true);
    toSums (midEnergy, f.midSums, true);
    toSums (fullEnergy, f.fullSums, false);
    return f;
}

// The largest of a window that slides forward one frame at a time.
struct SlidingMax
{
    std::vector<std::pair<int, float>> kept; // decreasing values, increasing frames
    size_t head = 0;

    void add (int frame, float value)
    {
        while (kept.size() > head && kept.back().second <= value)
            kept.pop_back();
        kept.emplace_back (frame, value);
    }
    void dropBefore (int frame)
    {
        while (head < kept.size() && kept[head].first < frame)
            ++head;
        // The dropped front is reclaimed now and then, so the list stays as short as the window.
        if (head > 4096 && head * 2 > kept.size())
        {
            kept.erase (kept.begin(), kept.begin() + (long) head);
            head = 0;
        }
    }
    float largest (float otherwise) const { return head < kept.size() ? kept[head].second : otherwise; }
};

/** Low-band level (dB) per frame, and its rise: the loudest level just after the frame against the
    loudest of the 70 ms before it, so that two low notes beating against each other (a swell every
    100 ms or so) make no rise over the swell before. */
struct Levels
{
    std::vector<float> level, rise;
    float floorDb = 0.0f;
};

std::optional<Levels> measureLevels (const Frames& f, const std::function<bool()>& shouldStop)
{
    Levels l;
    const int n = f.numFrames;
    const int half = juce::jmax (1, f.frames (energyWindowSeconds) / 2);
    // Outside the audio is silence: a kick on the very first sample still rises out of nothing.
    const auto energyAround
        = [&] (int k) { return f.low ((long long) k - half, (long long) k + half) / (2.0 * half); };

    double loudest = 0.0;
    for (int k = 0; k < n; ++k)
        loudest = juce::jmax (loudest, energyAround (k));
    const double floor = juce::jmax (loudest * std::pow (10.0, floorDb / 10.0), 1.0e-20);
    l.floorDb = (float) (10.0 * std::log10 (floor));
    l.level.resize ((size_t) n);
    for (int k = 0; k < n; ++k)
        l.level[(size_t) k] = (float) (10.0 * std::log10 (juce::jmax (energyAround (k), floor)));

    const int span = f.frames (riseSpanSeconds);
    const int after = f.frames (riseAfterSeconds);
    const int before = f.frames (riseBeforeSeconds);
    l.rise.resize ((size_t) n);
    SlidingMax ahead, behind;
    int aheadFilled = 0;
    for (int k = 0; k < n; ++k)
    {
        if ((k & 0xffff) == 0 && shouldStop && shouldStop())
            return std::nullopt;
        for (; aheadFilled <= k + after && aheadFilled < n; ++aheadFilled)
            ahead.add (aheadFilled, l.level[(size_t) aheadFilled]);
        ahead.dropBefore (k + span);
        if (k - span >= 0)
            behind.add (k - span, l.level[(size_t) (k - span)]);
        behind.dropBefore (k - before);
        // Before the audio's first frame there is silence, at the floor.
        const float previous = k - before < 0 ? juce::jmax (l.floorDb, behind.largest (l.floorDb))
                                              : behind.largest (l.floorDb);
        l.rise[(size_t) k] = ahead.largest (l.floorDb) - previous;
    }
    return l;
}

struct Hit
{
    int frame = 0;
    /** The level right after the rise. */
    float arrival = 0.0f;
    float peak = 0.0f;
    /** The low band's share of the energy below 300 Hz over the hit's first 60 ms. */
    double lowShare = 0.0;
};

// Local maxima of the rise above the threshold, grouped into events: rises closer than 60 ms to the
// first of their group are one event, placed at its earliest rise that arrives nearly as loud as
// its loudest.
std::vector<Hit> eventsOf (const Frames& f, const Levels& l)
{
    const int n = f.numFrames;
    const int span = f.frames (riseSpanSeconds);
    const int spacing = f.frames (minimumSpacingSeconds);
    std::vector<Hit> events;
    std::vector<Hit> group;
    const auto close = [&]
    {
        if (group.empty())
            return;
        float loudestArrival = group.front().arrival;
        for (const auto& g : group)
            loudestArrival = juce::jmax (loudestArrival, g.arrival);
        for (const auto& g : group)
            if (g.arrival >= loudestArrival - (float) arrivalToleranceDb)
            {
                events.push_back (g);
                break;
            }
        group.clear();
    };
    for (int k = 0; k < n; ++k)
    {
        const float r = l.rise[(size_t) k];
        if (r < (float) riseThresholdDb)
            continue;
        const bool leftLower = k == 0 || l.rise[(size_t) k - 1] < r;
        const bool rightNotHigher = k + 1 >= n || l.rise[(size_t) k + 1] <= r;
        if (!leftLower || !rightNotHigher)
            continue;
        if (!group.empty() && k - group.front().frame >= spacing)
            close();
        Hit hit;
        hit.frame = k;
        hit.arrival = l.level[(size_t) juce::jmin (n - 1, k + span)];
        group.push_back (hit);
    }
    close();
    return events;
}

// A kick that starts with a bass note which swells after it (a synth's slow attack) never falls
// below the note: what shows it is its own burst, loudest early and fading before the note takes
// over. Read over 10 ms, shorter than a kick's burst and as long as the ripple of a 50 Hz cycle's
// energy.
bool diesBeforeANote (const Frames& f, int k, int end)
{
    const int half = juce::jmax (1, f.frames (burstWindowSeconds) / 2);
    const auto energyAt = [&] (int i) { return f.low ((long long) i - half, (long long) i + half); };
    int burstPeak = k;
    for (int i = k; i <= juce::jmin (end, k + f.frames (burstSeconds)); ++i)
        if (energyAt (i) > energyAt (burstPeak))
            burstPeak = i;
    double least = energyAt (burstPeak);
    for (int i = burstPeak; i <= juce::jmin (end, burstPeak + f.frames (burstFadeSeconds)); ++i)
        least = juce::jmin (least, energyAt (i));
    // Still growing at the window's end is a note swelling, not a burst; and only out of a near
    // silent low band is a burst that fades told from a new note's own first swing.
    const double peak = energyAt (burstPeak);
    return burstPeak < k + f.frames (burstSeconds) && least <= burstFade * peak
        && energyAt (k - f.frames (burstQuietBeforeSeconds)) <= burstRiseFromQuiet * peak;
}

// A bass note that starts with a snare rises below 110 Hz as a kick does, and a plucked or slapped
// one gives much of its attack back within 150 ms as well; what tells it apart is the note that
// then sounds on at a steady level, louder than what sounded before the hit. A kick whose note is
// held across it is no such hit (the note was there before), nor is a kick alone (its tail falls).
bool startsAHeldSound (const Frames& f, const Hit& hit, const Hit* next)
{
    const int k = hit.frame;
    int end = k + f.frames (heldToSeconds);
    if (next != nullptr)
        end = juce::jmin (end, next->frame - f.frames (heldBeforeNextSeconds));
    const int from = k + f.frames (heldFromSeconds);
    if (end - from < f.frames (shortestHeldSeconds))
        return false;
    const auto mean = [&f] (int a, int b) { return f.low (a, b) / juce::jmax (1, b - a); };
    const int middle = (from + end) / 2;
    const double before = mean (k - f.frames (quietBeforeFromSeconds), k - f.frames (quietBeforeToSeconds));
    return mean (from, end) >= heldGrowth * before && mean (from, middle) <= heldFall * mean (middle, end);
}

// What a hit carries between 3 and 8 kHz from `fromSeconds` to `toSeconds` after its rise: a kick's
// click and whatever lands with it (a hat, a cymbal), or a snare's wires. Read again from the
// source: a second-order high-pass and low-pass run forward, started a little before the span so
// that they have settled.
double wiresEnergy (KickFinder::Source& source, const Frames& f, const Hit& hit, double fromSeconds,
                    double toSeconds, std::vector<float>& scratch)
{
    const double rate = source.sampleRate();
    const auto samples = [rate] (double seconds) { return (int) std::lround (seconds * rate); };
    const int lead = samples (wiresFilterLeadSeconds);
    const int length = lead + samples (toSeconds - fromSeconds);
    scratch.resize ((size_t) length);
    source.readMono ((juce::int64) hit.frame * f.hop + samples (fromSeconds) - lead, length, scratch.data());

    auto high = Section::highPass (wiresLowHz, rate);
    auto low = Section::lowPass (wiresHighHz, rate);
    double sum = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double y = low.process (high.process (scratch[(size_t) i]));
        if (i >= lead)
            sum += y * y;
    }
    return sum;
}

double medianOf (std::vector<double> values)
{
    std::nth_element (values.begin(), values.begin() + (long) values.size() / 2, values.end());
    return values[values.size() / 2];
}

// The hits that start a held sound are kept unless they ring between 3 and 8 kHz as a snare does
// and the kicks nearest to them that start none do not: the kicks of a file are one drum, struck
// alike, and the cymbals and hats that land on them change from one part of a song to the next
// rather than from bar to bar. Where no kick starts a sound, or every one does, there is nothing
// to compare and all are kept. False when `shouldStop` answered true.
bool dropSnaresStartingNotes (KickFinder::Source& source, const Frames& f, std::vector<Hit>& kicks,
                              const std::vector<Hit>& events, const std::function<bool()>& shouldStop)
{
    std::vector<bool> startsSound (kicks.size(), false);
    size_t starting = 0;
    for (size_t i = 0, e = 0; i < kicks.size(); ++i)
    {
        while (events[e].frame != kicks[i].frame)
            ++e;
        startsSound[i] = startsAHeldSound (f, kicks[i], e + 1 < events.size() ? &events[e + 1] : nullptr);
        if (startsSound[i])
            ++starting;
    }
    if (starting == 0 || starting == kicks.size())
        return true;

    // Each hit is read at most once, and only where it is judged or compared with.
    std::vector<float> scratch;
    std::vector<double> wires (kicks.size(), -1.0), ring (kicks.size(), -1.0);
    size_t reads = 0;
    const auto measure = [&] (size_t i)
    {
        if (wires[i] >= 0.0)
            return true;
        if ((reads++ & 63) == 0 && shouldStop && shouldStop())
            return false;
        wires[i] = wiresEnergy (source, f, kicks[i], wiresFromSeconds, wiresToSeconds, scratch);
        ring[i] = wiresEnergy (source, f, kicks[i], ringFromSeconds, ringToSeconds, scratch);
        return true;
    };
    std::vector<bool> keep (kicks.size(), true);
    std::vector<double> nearWires, nearRing;
    for (size_t i = 0; i < kicks.size(); ++i)
    {
        if (!startsSound[i])
            continue;
        nearWires.clear();
        nearRing.clear();
        // The nearest kicks that start no sound, taken alternately before and after the hit.
        for (size_t back = i, ahead = i + 1;
             nearWires.size() < comparedKicks && (back > 0 || ahead < kicks.size());)
        {
            const bool takeBack = back > 0
                && (ahead >= kicks.size()
                    || kicks[i].frame - kicks[back - 1].frame <= kicks[ahead].frame - kicks[i].frame);
            const size_t j = takeBack ? --back : ahead++;
            if (startsSound[j])
                continue;
            if (!measure (j))
                return false;
            nearWires.push_back (wires[j]);
            nearRing.push_back (ring[j]);
        }
        if (!measure (i))
            return false;
        const double usualWires = medianOf (nearWires), usualRing = medianOf (nearRing);
        keep[i] = wires[i] < wiresExcess * usualWires || ring[i] * usualWires >= wires[i] * usualRing;
    }
    size_t kept = 0;
    for (size_t i = 0; i < kicks.size(); ++i)
        if (keep[i])
            kicks[kept++] = kicks[i];
    kicks.resize (kept);
    return true;
}

// A kick brings its energy below 110 Hz and gives most of it back within 150 ms; a snare's and a
// tom's sit higher, a hat's far higher, and a held bass note keeps what it brought.
bool soundsLikeAKick (const Frames& f, const Levels& l, Hit& hit, const Hit* next)
{
    const int n = f.numFrames;
    const int k = hit.frame;
    int peakFrame = k;
    for (int i = k; i < juce::jmin (n, k + f.frames (peakSearchSeconds)); ++i)
        if (l.level[(size_t) i] > l.level[(size_t) peakFrame])
            peakFrame = i;
    hit.peak = l.level[(size_t) peakFrame];

    const long long from = k - f.frames (riseSpanSeconds), to = k + f.frames (shareSpanSeconds);
    const double full = f.full (from, to);
    if (full <= 0.0 || f.low (from, to) < smallestLowBandShare * full)
        return false;
    const long long bodyTo = k + f.frames (bodySpanSeconds);
    const double mid = f.mid (k, bodyTo);
    hit.lowShare = mid > 0.0 ? f.low (k, bodyTo) / mid : 0.0;
    if (hit.lowShare < smallestShareBelowMid)
        return false;

    // Judged up to 150 ms after the peak, or until just before the next event rises.
    int end = juce::jmin (n - 1, peakFrame + f.frames (decaySpanSeconds));
    if (next != nullptr)
        end = juce::jmin (end, next->frame - 2 * f.frames (riseSpanSeconds));
    const int elapsed = end - peakFrame;
    if (elapsed < f.frames (shortestDecayToJudgeSeconds))
    {
        // Too soon after it for a decay to show: a kick has at least begun to fall when the next
        // hit rises, while a note that swells for longer than the events' spacing is still at
        // its loudest there, rising from one event into the next. A hit that the next one follows
        // within 20 ms, before anything of it can be judged, is taken for a link of such a chain.
        const int until = juce::jlimit (k, n - 1, end);
        float loudest = l.level[(size_t) k];
        for (int i = k; i <= until; ++i)
            loudest = juce::jmax (loudest, l.level[(size_t) i]);
        return l.level[(size_t) until] < loudest - (float) swellToleranceDb;
    }
    const int half = juce::jmax (1, f.frames (energyWindowSeconds) / 2);
    const auto energyAt
        = [&] (int i) { return f.low ((long long) i - half, (long long) i + half) / (2.0 * half); };
    // Before the audio there is silence, as for the rise.
    const int beforeFrame = k - 2 * f.frames (riseSpanSeconds);
    const double before = beforeFrame >= 0 ? energyAt (beforeFrame) : 0.0;
    const double peak = energyAt (peakFrame);
    double least = peak;
    for (int i = peakFrame; i <= end; ++i)
        least = juce::jmin (least, energyAt (i));
    const double brought = peak - before;
    const double allowed = std::pow (largestRemainingShare, elapsed / (double) f.frames (decaySpanSeconds));
    if (brought > 0.0 && least - before <= allowed * brought)
        return true;
    return diesBeforeANote (f, k, end);
}

// The low band against its own past, read at 250 Hz: a predictor fitted over the 200 ms that end
// at a reading, and what it misses over the 12 ms from there.
class OwnPast
{
public:
    explicit OwnPast (const Frames& frames)
        : f (frames)
        , rate (f.sampleRate / f.lowStep)
        , block (toSamples (heldMissBlockSeconds))
        , fit (toSamples (heldMissFitSeconds))
        , hann ((size_t) fit)
        , windowed ((size_t) fit)
    {
        // The window is the same for every fit, and a fit is made every 12 ms of the file.
        for (int i = 0; i < fit; ++i)
            hann[(size_t) i] = hannAt (i, fit);
    }

    using Predictor = std::array<double, (size_t) heldMissOrder + 1>;

    int toSamples (double seconds) const { return juce::jmax (1, (int) std::lround (seconds * rate)); }
    int count() const { return (int) f.lowBand.size(); }
    double z (int m) const { return (double) f.lowBand[(size_t) m]; }
    int frameOf (int m) const
    {
        return (int) (((juce::int64) m * f.lowStep - f.lowDelay) / juce::jmax (1, f.hop));
    }
    int readingAt (int frame) const
    {
        return (int) (((juce::int64) frame * f.hop + f.lowDelay) / juce::jmax (1, f.lowStep));
    }
    /** Whether a fit can end at `m`: the 200 ms before it and the predictor's reach lie in the audio. */
    bool canFitBefore (int m) const { return m - fit - heldMissOrder >= 0 && m <= count(); }

    Predictor fitBefore (int end)
    {
        for (int i = 0; i < fit; ++i)
            windowed[(size_t) i] = z (end - fit + i) * hann[(size_t) i];
        return predictorOfWindowed<heldMissOrder> (windowed, heldMissWhiteShare);
    }
    /** The mean square of the band over the fit that ends at `end`. */
    double heardBefore (int end) const
    {
        double heard = 0.0;
        for (int m = end - fit; m < end; ++m)
            heard += z (m) * z (m);
        return heard / fit;
    }
    /** The mean square of what `a` misses over from .. to. */
    double missOver (const Predictor& a, int from, int to) const
    {
        double sum = 0.0;
        for (int m = from; m < juce::jmin (to, count()); ++m)
        {
            double e = z (m);
            for (int j = 1; j <= heldMissOrder; ++j)
                e += a[(size_t) j] * z (m - j);
            sum += e * e;
        }
        return sum / juce::jmax (1, to - from);
    }

    const Frames& f;
    const double rate;
    const int block, fit;

private:
    std::vector<double> hann, windowed;
};

// Whether a rise at `frame` brings something that the low band's past does not predict: within
// the 24 ms before it and the 48 ms after, where the kick's start lies, some 12 ms are missed by a
// tenth or more of what the band held over the 200 ms before them. A kick is; a kick's tail
// beating against a held note a few hertz away, which swells slowly into a rise, is two steady
// tones the past predicts (20 dB under). Without 200 ms of past there is nothing to tell by.
bool bringsSomethingNew (OwnPast& past, int frame)
{
    const int centre = past.readingAt (frame);
    for (int m0 = centre - 2 * past.block; m0 <= centre + 4 * past.block; ++m0)
    {
        if (!past.canFitBefore (m0) || m0 + past.block > past.count())
            return true;
        const double heard = past.heardBefore (m0);
        if (!(heard > 0.0)
            || past.missOver (past.fitBefore (m0), m0, m0 + past.block) >= heldMissShare * heard)
            return true;
    }
    return false;
}

// The kicks that enter over a held sound without a rise of the low band: where the band's own past
// stops predicting it, away from every event that rose. Each is judged as the decay test judges a
// rise, on what the prediction fitted just before it misses from then on, and by its share of the
// low band as a rise is. In time order. Empty when `shouldStop` answered true (then `stopped` is set).
std::vector<Hit> kicksOverHeldSounds (OwnPast& past, const std::vector<Hit>& events,
                                      const std::vector<Hit>& kicks, const std::function<bool()>& shouldStop,
                                      bool& stopped)
{
    std::vector<Hit> found;
    if (kicks.empty())
        return found;
    std::vector<double> peaks;
    for (const auto& kick : kicks)
        peaks.push_back (kick.peak);
    const double quietestKick = std::pow (10.0, (medianOf (peaks) - heldMissBelowKicksDb) / 10.0);
    const double riseGain = std::pow (10.0, riseThresholdDb / 10.0);
    const auto& f = past.f;
    const int block = past.block, fit = past.fit, count = past.count();
    if (fit < 4 * heldMissOrder)
        return found;
    const auto z = [&past] (int m) { return past.z (m); };
    const int spacing = f.frames (minimumSpacingSeconds);
    const int decayBlocks = juce::jmax (1, past.toSamples (decaySpanSeconds) / block);
    const int peakBlocks = juce::jmax (1, past.toSamples (heldMissPeakSeconds) / block);

    std::array<double, heldMissBlocksBefore> before {};
    before.fill (-1.0);
    size_t nextEvent = 0;
    int lastFound = std::numeric_limits<int>::min() / 2;
    int blocks = 0;
    for (int m0 = fit + heldMissOrder + block; m0 + block <= count; m0 += block)
    {
        if ((++blocks & 0xfff) == 0 && shouldStop && shouldStop())
        {
            stopped = true;
            return {};
        }
        const double heard = past.heardBefore (m0);
        const double missed = past.missOver (past.fitBefore (m0), m0, m0 + block);
        const double ratio = heard > 0.0 ? missed / heard : 0.0;
        const double quietest = *std::min_element (before.begin(), before.end());
        std::rotate (before.begin(), before.begin() + 1, before.end());
        before.back() = ratio;
        if (!(ratio >= heldMissShare) || quietest < 0.0 || ratio < heldMissJump * quietest)
            continue;

        // The kick began within this span or the one before: the prediction is the one fitted before both.
        const int start = m0 - block;
        const int frame = past.frameOf (start);
        if (frame - lastFound < spacing || frame < 0 || frame >= f.numFrames)
            continue;
        while (nextEvent < events.size() && events[nextEvent].frame < frame - spacing)
            ++nextEvent;
        if (nextEvent < events.size() && events[nextEvent].frame <= frame + spacing)
            continue;
        const auto fixed = past.fitBefore (start);
        int end = (count - start) / block - 1;
        if (nextEvent < events.size())
            end = juce::jmin (end, (events[nextEvent].frame - frame) * f.hop / f.lowStep / block - 2);
        if (end < peakBlocks + 2)
            continue;
        int peakAt = 0;
        double peak = 0.0;
        for (int b = 0; b < peakBlocks; ++b)
            if (const double e = past.missOver (fixed, start + b * block, start + (b + 1) * block); e > peak)
            {
                peak = e;
                peakAt = b;
            }
        const int last = juce::jmin (end, peakAt + decayBlocks);
        double least = peak;
        for (int b = peakAt + 1; b <= last; ++b)
            least = juce::jmin (least, past.missOver (fixed, start + b * block, start + (b + 1) * block));
        const double allowed = std::pow (largestRemainingShare, (last - peakAt) / (double) decayBlocks);
        if (!(peak > 0.0) || least > allowed * peak || peak < quietestKick)
            continue;
        // A kick adds to the note, though less than a rise.
        double after = 0.0, prior = 0.0;
        for (int m = start; m < start + peakBlocks * block; ++m)
            after += z (m) * z (m);
        for (int m = start - peakBlocks * block; m < start; ++m)
            prior += z (m) * z (m);
        if (after < heldMissLeastGain * prior || after >= riseGain * prior)
            continue;
        // And it is struck: above 300 Hz its beater's click stands out of what sounded there before.
        double click = 0.0;
        for (int k = frame; k < frame + f.frames (heldClickSeconds); k += f.frames (heldClickWindowSeconds))
            click = juce::jmax (click,
                                f.full (k, k + f.frames (heldClickWindowSeconds))
                                    - f.mid (k, k + f.frames (heldClickWindowSeconds)));
        const int quietFrom = frame - f.frames (heldClickBeforeSeconds),
                  quietTo = frame - f.frames (heldClickWindowSeconds);
        const double clickBefore = (f.full (quietFrom, quietTo) - f.mid (quietFrom, quietTo))
            * f.frames (heldClickWindowSeconds) / juce::jmax (1, quietTo - quietFrom);
        if (!(click > heldClickGrowth * clickBefore))
            continue;

        const long long from = frame - f.frames (riseSpanSeconds), to = frame + f.frames (shareSpanSeconds);
        const long long bodyTo = frame + f.frames (bodySpanSeconds);
        if (f.low (from, to) < smallestLowBandShare * f.full (from, to)
            || f.low (frame, bodyTo) < smallestShareBelowMid * f.mid (frame, bodyTo))
            continue;
        Hit hit;
        hit.frame = frame;
        hit.peak = (float) (10.0 * std::log10 (peak));
        found.push_back (hit);
        lastFound = frame;
    }
    return found;
}

// Where something new starts in `y` before `loudestAt`: what sounded before (a held bass note, a
// tom or a previous kick dying away) is predicted from its own past by a linear predictor fitted
// over fitFrom .. fitTo, and the kick is what the prediction misses. Read at about 3 kHz, well
// above the band's 300 Hz, so the predictor models the band and not the oversampling. The onset
// is the earliest point, walking back from the kick's loudest half-cycle, of a run of misses
// larger than any over the fitted stretch, without a gap longer than `largestGap`. -1 when no
// miss stands out there.
int predictionMissOnset (const std::vector<double>& y, int step, int fitFrom, int fitTo, int searchFrom,
                         int loudestAt, double loudestPeak, int largestGap)
{
    constexpr int order = 12;
    const int n = (int) y.size() / step;
    const auto z = [&] (int m) { return y[(size_t) m * (size_t) step]; };
    const int from = fitFrom / step, to = fitTo / step;
    if (to - from < 4 * order || from < order)
        return -1;

    const auto a = predictorOver<order> (z, from, to);
    const auto miss = [&] (int m)
    {
        double e = z (m);
        for (int j = 1; j <= order; ++j)
            e += a[(size_t) j] * z (m - j);
        return std::abs (e);
    };

    double power = 0.0;
    for (int m = from; m < to; ++m)
        power += miss (m) * miss (m);
    const double threshold
        = juce::jmax (4.0 * std::sqrt (power / (to - from)), softestCycleShare * loudestPeak);
    const int gap = juce::jmax (1, largestGap / step);
    int earliest = -1;
    for (int m = juce::jmin (n - 1, loudestAt / step); m >= juce::jmax (order, searchFrom / step); --m)
    {
        if (miss (m) > threshold)
            earliest = m;
        else if ((earliest >= 0 ? earliest : loudestAt / step) - m > gap)
            break;
    }
    return earliest < 0 ? -1 : earliest * step;
}

// The band below 300 Hz, run forward and backward, spreads a sharp start over a millisecond either
// way, and a slow first cycle shows in it only once it has grown: the start is settled on the signal
// itself, as the first sample near the band's onset where the signal leaves what sounded just
// before it by a clear margin and is no longer far below the kick. What sounded before is taken as
// its own continuation, not its level: over a ring or a note (steady, so well predicted) a kick that
// swells in over a millisecond departs from the prediction at once, long before it outgrows the
// note's peaks. Over silence the prediction is nothing and the signal itself is compared. Where the
// band's onset lies on a note's half-cycle that joined the kick's, well before the kick, the search
// goes on until the kick departs from the note.
int startInFullBand (const std::vector<float>& x, int bandOnset, double rate)
{
    const auto samples = [rate] (double seconds) { return (int) std::lround (seconds * rate); };
    const int n = (int) x.size();
    const int from = juce::jmax (1, bandOnset - samples (fullBandReachBeforeSeconds));
    const int to = juce::jmin (n, bandOnset + samples (fullBandKickSeconds));
    const int floorFrom = from - samples (fullBandFloorSeconds);
    const auto at = [&] (int i) { return (double) x[(size_t) i]; };
    // What sounds before the kick (a previous kick's ring, a held note) is taken out by its own
    // predictor: the kick starts where the signal leaves that sound's continuation, not where it
    // outgrows the sound's peaks, which a kick that swells in over a millisecond does late.
    std::array<double, (size_t) fullBandOrder + 1> a {};
    a[0] = 1.0;
    if (floorFrom - fullBandOrder >= 0)
        a = predictorOver<fullBandOrder> (at, floorFrom, from);
    const auto miss = [&] (int i)
    {
        double e = at (i);
        for (int j = 1; j <= fullBandOrder && i - j >= 0; ++j)
            e += a[(size_t) j] * at (i - j);
        return std::abs (e);
    };
    double before = 0.0, kick = 0.0;
    for (int i = juce::jmax (0, floorFrom); i < from; ++i)
        before = juce::jmax (before, miss (i));
    for (int i = bandOnset; i < to; ++i)
        kick = juce::jmax (kick, miss (i));
    const double threshold = juce::jmax (fullBandFloorMargin * before, (double) fullBandKickShare * kick);
    if (!(kick > threshold))
        return bandOnset;
    for (int i = from; i < to; ++i)
        if (miss (i) > threshold)
            return i;
    return bandOnset;
}

// Under another sound (a held bass note, a note released just before, a tom ringing) the band and
// the signal show the kick only once it has grown past that sound. The beater's click, above 1 kHz where a
// bass note has little, shows where it starts: the earliest of the 25 ms before the band's onset where the
// high band stands well out of what sounded before and the band below 300 Hz goes on to grow (or, where
// the kick and the note cancel for a while, to do what its past does not predict). The band's onset when
// no click does.
int clickOnset (const std::vector<float>& x, const std::vector<double>& band, int bandOnset, double rate)
{
    const auto samples = [rate] (double seconds) { return (int) std::lround (seconds * rate); };
    const int n = (int) x.size();
    const int from = bandOnset - samples (clickLookBackSeconds);
    const int floorFrom = from - samples (clickFloorSeconds);
    const int to = juce::jmin (n, bandOnset + samples (clickKickSeconds));
    if (floorFrom - samples (filterSettleSeconds) < 0)
        return bandOnset;

    // A second-order Butterworth high-pass run forward only: at 1 kHz and up it adds next to no
    // delay, and nothing of it reaches back before a click.
    const auto design = Section::highPass (clickCutoffHz, rate);
    const double b0 = design.b0, b1 = design.b1, a1 = design.a1, a2 = design.a2;
    std::vector<double> high ((size_t) (to - floorFrom), 0.0);
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    for (int i = floorFrom - samples (filterSettleSeconds); i < to; ++i)
    {
        const double in = x[(size_t) i];
        const double out = b0 * in + b1 * x1 + b0 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = in;
        y2 = y1;
        y1 = out;
        if (i >= floorFrom)
            high[(size_t) (i - floorFrom)] = std::abs (out);
    }
    const auto highAt = [&] (int i) { return high[(size_t) (i - floorFrom)]; };
    double loudestBefore = 0.0, quietestBefore = std::numeric_limits<double>::max(), click = 0.0;
    const int floorWindow = samples (clickFloorWindowSeconds);
    for (int start = floorFrom; start + floorWindow <= from; start += juce::jmax (1, floorWindow / 4))
    {
        double peak = 0.0;
        for (int i = start; i < start + floorWindow; ++i)
            peak = juce::jmax (peak, highAt (i));
        quietestBefore = juce::jmin (quietestBefore, peak);
        loudestBefore = juce::jmax (loudestBefore, peak);
    }
    for (int i = from; i < to; ++i)
        click = juce::jmax (click, highAt (i));

    const auto bandEnergy = [&] (int a, int b)
    {
        double sum = 0.0;
        for (int i = juce::jmax (0, a); i < juce::jmin ((int) band.size(), b); ++i)
            sum += band[(size_t) i] * band[(size_t) i];
        return sum;
    };
    const int span = samples (clickGrowthSeconds);
    // What the band below 300 Hz does that the sound before did not predict: under a note as loud as
    // the kick the two can cancel for a while, so that the band as a whole does not grow, while its
    // miss does at once.
    const int step = juce::jmax (1, (int) std::lround (rate / predictionRateHz));
    const auto z = [&] (int m) { return band[(size_t) m * (size_t) step]; };
    constexpr int missOrder = 12;
    const auto predictor = predictorOver<missOrder> (z, floorFrom / step + 1, from / step);
    const auto missEnergy = [&] (int a, int b)
    {
        double sum = 0.0;
        for (int m = juce::jmax (missOrder, a / step + 1);
             m < juce::jmin ((int) band.size() / step, b / step); ++m)
        {
            double e = z (m);
            for (int j = 1; j <= missOrder; ++j)
                e += predictor[(size_t) j] * z (m - j);
            sum += e * e;
        }
        return sum;
    };
    const auto clickAbove = [&] (double floor)
    {
        const double threshold = juce::jmax (clickFloorMargin * floor, clickShare * click);
        if (!(click > threshold))
            return -1;
        for (int i = from; i < juce::jmin (to, bandOnset); ++i)
            if (highAt (i) > threshold)
                return bandEnergy (i, i + span) >= clickGrowth * bandEnergy (i - span, i)
                        || missEnergy (i, i + span) >= clickMissGrowth * missEnergy (i - span, i)
                    ? i
                    : -1;
        return -1;
    };
    // The floor is what sounds steadily before the click, its quietest 10 ms, so that one passing
    // transient there (a note released just before the kick, a hat) does not hide the kick's first
    // millisecond; where the first sample above it is followed by no growth below, it is that
    // transient's tail or the note's own top, and the click has to stand out of the loudest 10 ms.
    // A click that already stands out where the search begins started before it (the band's onset
    // can come 30 ms late under a note as loud as the kick): it is looked for again from there.
    for (const double floor : { quietestBefore, loudestBefore })
        if (const int found = clickAbove (floor); found >= 0)
            return found == from ? clickOnset (x, band, from, rate) : found;
    return bandOnset;
}

// Where a kick whose rise is centred on `centre` starts, to the sample. Read again from the source:
// the band below 300 Hz without delay, its half-cycles from up to 60 ms before the rise. From the
// kick's loudest early half-cycle the onset is walked back over the ones before it for as long as
// they stand above the local floor (the quietest 20 ms of the 120 ms before, which a held bass
// note or a previous kick's tail sets) and, before the rise itself, grow into the kick (a soft
// first cycle, a slow swell); within the earliest one the onset is where the signal leaves that
// floor. Where the floor is a quarter of the kick or more, its continuation is predicted instead.
juce::int64 placeOnset (KickFinder::Source& source, juce::int64 centre, std::vector<float>& scratch,
                        std::vector<double>& y)
{
    const double rate = source.sampleRate();
    const auto samples = [rate] (double seconds) { return (int) std::lround (seconds * rate); };
    const int lookBack = samples (placementLookBackSeconds);
    const int floorFrom = samples (floorLookBackSeconds);
    const int windowStart = floorFrom + samples (filterSettleSeconds);
    const int length = windowStart + samples (eventSpanSeconds + filterSettleSeconds);
    const auto origin = centre - windowStart;
    scratch.resize ((size_t) length);
    source.readMono (origin, length, scratch.data());
    y.assign (scratch.begin(), scratch.end());
    KickFinder::zeroPhaseLowPass (y, onsetCutoffHz, rate);

    const int c = windowStart;
    const auto peakOver = [&] (int from, int to)
    {
        double peak = 0.0;
        for (int i = juce::jmax (0, from); i < juce::jmin (length, to); ++i)
            peak = juce::jmax (peak, std::abs (y[(size_t) i]));
        return peak;
    };
    const int floorWindow = samples (floorWindowSeconds);
    double background = std::numeric_limits<double>::max();
    for (int from = c - floorFrom; from + floorWindow <= c - samples (floorGapSeconds);
         from += floorWindow / 4)
        background = juce::jmin (background, peakOver (from, from + floorWindow));
    const auto halves = halfCycles (y, juce::jmax (1, c - lookBack), 1,
                                    c + samples (loudestSearchAfterSeconds), length, false);

    // The kick's loudest early half-cycle: the rise is measured over 20 ms windows, and a kick
    // whose body swells reaches its loudest up to 40 ms after the rise's middle.
    size_t loudest = halves.size();
    for (size_t h = 0; h < halves.size(); ++h)
        if (halves[h].peakAt >= c - samples (loudestSearchBeforeSeconds)
            && (loudest == halves.size() || halves[h].peak > halves[loudest].peak))
            loudest = h;
    if (loudest == halves.size() || !(halves[loudest].peak > background))
        return centre;
    // What follows the kick within those 40 ms (a snare 60 ms after the kick rises within the
    // kick's rise, a tom's low cycles) can be louder than the kick's own first cycles: the walk
    // starts from the earliest half-cycle nearly as loud as the loudest, which is the kick's.
    for (size_t h = 0; h < loudest; ++h)
        if (halves[h].peakAt >= c - samples (loudestSearchBeforeSeconds)
            && halves[h].peak >= nearlyLoudestShare * halves[loudest].peak)
        {
            loudest = h;
            break;
        }
    const double audible = juce::jmax (2.0 * background, softestCycleShare * halves[loudest].peak);

    // A kick that starts under a louder sound (a tom ringing, a bass note) shows no half-cycle
    // above it until it has grown: there what the sound before would have done is taken out first.
    const bool masked = background > maskingShare * halves[loudest].peak;
    // Over anything that sounds before it, even 30 dB down, the signal's level leaves the floor
    // only as the kick grows: the beater's click, where it stands out earlier, marks the start.
    const bool overSound = background > soundingShare * halves[loudest].peak;
    const auto settle = [&] (int bandOnset)
    {
        // Over a sound the click tells where the kick is; its first sample is then read off the
        // signal with that sound predicted away, as everywhere else.
        int around = bandOnset;
        if (overSound)
            if (const int click = clickOnset (scratch, y, bandOnset, rate); click < bandOnset)
                around = click;
        return origin + startInFullBand (scratch, around, rate);
    };
    if (masked)
    {
        const int step = juce::jmax (1, (int) std::lround (rate / predictionRateHz));
        const int missed = predictionMissOnset (y, step, c - floorFrom, c - samples (fitGapSeconds),
                                                c - lookBack, halves[loudest].peakAt, halves[loudest].peak,
                                                samples (largestMissGapSeconds));
        if (missed >= 0)
            return settle (missed);
    }

    // Back over the half-cycles that grow into it, as long as they stand out of the floor; one
    // louder than what follows it belongs to something dying away before the kick.
    const int riseFrom = c - samples (riseZoneSeconds);
    const auto walkBack = [&] (double audibleLevel)
    {
        size_t first = loudest;
        double smallest = halves[loudest].peak;
        while (
            first > 0 && halves[first - 1].peak > audibleLevel
            && (halves[first - 1].start >= riseFrom || halves[first - 1].peak <= growthTolerance * smallest))
        {
            --first;
            smallest = juce::jmin (smallest, halves[first].peak);
        }
        return first;
    };
    size_t first = walkBack (audible);
    // The floor was read before the rise, where a note released just before the kick may still
    // ring; what lies between there and the walk's start can be far quieter, and a soft first
    // cycle stands out of that.
    double floor = background;
    for (int from = c - floorFrom; from + floorWindow <= halves[first].start; from += floorWindow / 4)
        floor = juce::jmin (floor, peakOver (from, from + floorWindow));
    if (floor < background)
        first = walkBack (juce::jmax (2.0 * floor, softestCycleShare * halves[loudest].peak));
    // Over a bass note the kick's first half-cycle can join one of the note's, which began
    // earlier: the kick starts where the joined half-cycle leaves the note's level.
    int onset = halves[first].peakAt;
    while (onset > halves[first].start && std::abs (y[(size_t) onset - 1]) > floor)
        --onset;
    return settle (onset);
}
} // namespace

namespace KickFinder
{
ReaderSource::ReaderSource (juce::AudioFormatReader& fileReader)
    : reader (fileReader)
{
}

double ReaderSource::sampleRate() const
{
    return reader.sampleRate;
}

juce::int64 ReaderSource::length() const
{
    return reader.lengthInSamples;
}

void ReaderSource::readMono (juce::int64 start, int count, float* destination)
{
    const int channels = juce::jmax (1, (int) reader.numChannels);
    if (scratch.getNumChannels() != channels || scratch.getNumSamples() < count)
        scratch.setSize (channels, count, false, false, true);
    // The reader fills what lies outside the file with silence; a failed read leaves nothing stale.
    scratch.clear();
    reader.read (&scratch, 0, count, start, true, true);
    const float scale = 1.0f / (float) channels;
    juce::FloatVectorOperations::copyWithMultiply (destination, scratch.getReadPointer (0), scale, count);
    for (int c = 1; c < channels; ++c)
        juce::FloatVectorOperations::addWithMultiply (destination, scratch.getReadPointer (c), scale, count);
}

BufferSource::BufferSource (const juce::AudioBuffer<float>& audioToRead, double sampleRate)
    : audio (audioToRead)
    , rate (sampleRate)
{
}

double BufferSource::sampleRate() const
{
    return rate;
}

juce::int64 BufferSource::length() const
{
    return audio.getNumSamples();
}

void BufferSource::readMono (juce::int64 start, int count, float* destination)
{
    std::fill (destination, destination + count, 0.0f);
    const int channels = audio.getNumChannels();
    const auto from = juce::jlimit<juce::int64> (0, audio.getNumSamples(), start);
    const auto to = juce::jlimit<juce::int64> (0, audio.getNumSamples(), start + count);
    if (channels == 0 || to <= from)
        return;
    const float scale = 1.0f / (float) channels;
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::addWithMultiply (
            destination + (from - start), audio.getReadPointer (c, (int) from), scale, (int) (to - from));
}

SectionSource::SectionSource (Source& wholeSource, juce::int64 start, juce::int64 length)
    : whole (wholeSource)
    , sectionStart (start)
    , sectionLength (length)
{
}

double SectionSource::sampleRate() const
{
    return whole.sampleRate();
}

juce::int64 SectionSource::length() const
{
    return sectionLength;
}

void SectionSource::readMono (juce::int64 start, int count, float* destination)
{
    std::fill (destination, destination + count, 0.0f);
    const auto from = juce::jlimit<juce::int64> (0, sectionLength, start);
    const auto to = juce::jlimit<juce::int64> (0, sectionLength, start + count);
    if (to > from)
        whole.readMono (sectionStart + from, (int) (to - from), destination + (from - start));
}

std::optional<std::vector<juce::int64>> findKicks (Source& source, const std::function<bool()>& shouldStop)
{
    std::vector<juce::int64> onsets;
    if (source.length() <= 0 || !(source.sampleRate() > 0.0))
        return onsets;

    const auto frames = measureFrames (source, shouldStop);
    if (!frames)
        return std::nullopt;
    const auto levels = measureLevels (*frames, shouldStop);
    if (!levels)
        return std::nullopt;

    auto events = eventsOf (*frames, *levels);
    OwnPast past (*frames);
    std::vector<Hit> kicks;
    for (size_t i = 0; i < events.size(); ++i)
        if (soundsLikeAKick (*frames, *levels, events[i], i + 1 < events.size() ? &events[i + 1] : nullptr)
            && bringsSomethingNew (past, events[i].frame))
            kicks.push_back (events[i]);
    bool stopped = false;
    const auto overHeld = kicksOverHeldSounds (past, events, kicks, shouldStop, stopped);
    if (stopped)
        return std::nullopt;
    const auto byTime = [] (const Hit& x, const Hit& y) { return x.frame < y.frame; };
    for (const auto& hit : overHeld)
    {
        kicks.insert (std::upper_bound (kicks.begin(), kicks.end(), hit, byTime), hit);
        events.insert (std::upper_bound (events.begin(), events.end(), hit, byTime), hit);
    }
    if (!dropSnaresStartingNotes (source, *frames, kicks, events, shouldStop))
        return std::nullopt;

    float loudest = -1.0e9f;
    for (const auto& kick : kicks)
        loudest = juce::jmax (loudest, kick.peak);

    std::vector<float> scratch;
    std::vector<double> band;
    const auto spacing = (juce::int64) std::lround (minimumSpacingSeconds * source.sampleRate());
    for (size_t i = 0; i < kicks.size(); ++i)
    {
        if (kicks[i].peak < loudest - (float) levelGateDb)
            continue;
        if ((i & 63) == 0 && shouldStop && shouldStop())
            return std::nullopt;
        const auto centre = (juce::int64) kicks[i].frame * frames->hop + frames->hop / 2;
        const auto onset
            = juce::jlimit<juce::int64> (0, source.length() - 1, placeOnset (source, centre, scratch, band));
        if (onsets.empty() || onset - onsets.back() >= spacing)
            onsets.push_back (onset);
    }
    return onsets;
}

std::vector<int> findKicks (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    BufferSource source (audio, sampleRate);
    std::vector<int> onsets;
    if (const auto found = findKicks (source, {}))
        for (const auto onset : *found)
            onsets.push_back ((int) onset);
    return onsets;
}
// A second-order Butterworth low-pass run forward then backward: a fourth-order slope without any
// delay, so that a time found in the band is a time in the signal.
void zeroPhaseLowPass (std::vector<double>& y, double cutoffHz, double sampleRate)
{
    const auto section = Section::lowPass (cutoffHz, sampleRate);
    const auto pass = [&section] (auto begin, auto end)
    {
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
        for (auto it = begin; it != end; ++it)
        {
            const double in = *it;
            const double out
                = section.b0 * in + section.b1 * x1 + section.b2 * x2 - section.a1 * y1 - section.a2 * y2;
            x2 = x1;
            x1 = in;
            y2 = y1;
            y1 = out;
            *it = out;
        }
    };
    pass (y.begin(), y.end());
    pass (y.rbegin(), y.rend());
}

std::vector<double> lowBand (const juce::AudioBuffer<float>& audio, double cutoffHz, double sampleRate)
{
    auto band = monoOf (audio);
    zeroPhaseLowPass (band, cutoffHz, sampleRate);
    return band;
}

int findKickInRegion (const juce::AudioBuffer<float>& region, double sampleRate)
{
    if (region.getNumSamples() == 0 || !(sampleRate > 0.0))
        return -1;
    const auto a = analyse (region, sampleRate);
    // The whole region is one event: the kick is its earliest rise that arrives nearly as loud as
    // the loudest, so a bass note or a hat's faint low end before it is passed over.
    auto rises = findRises (a, a.numFrames + 1);
    // Hats alone still have a low band, faint as it is: only a rise that carries a kick's share of
    // low energy counts.
    const auto sharp = std::find_if (rises.begin(), rises.end(),
                                     [&a] (const Rise& rise)
                                     { return lowBandShareAround (a, rise.frame) >= smallestLowBandShare; });
    if (sharp == rises.end())
        return -1;
    return refineOnset (a, sharp->frame);
}
} // namespace KickFinder

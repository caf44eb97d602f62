#include "extraction/KickFinder.h"

#include <algorithm>
#include <cmath>

namespace
{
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
// Kicks a producer would take are at most this much below the loudest one of the file.
constexpr double levelGateDb = 18.0;

// The onset is searched from this far before the middle of the rise to this far after it.
constexpr double onsetLookBackSeconds = 0.03;
constexpr double onsetLookAheadSeconds = 0.02;
constexpr double backgroundFromSeconds = 0.06;
constexpr double backgroundToSeconds = 0.025;
// Near the start of the buffer the background is whatever sounds in the first half of the time
// before the rise, when the usual window would be shorter than this.
constexpr double shortestBackgroundSeconds = 0.005;
constexpr double eventSpanSeconds = 0.06;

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

// A second-order Butterworth low-pass run forward then backward: a fourth-order slope without any
// delay, so that a time found in the band is a time in the signal.
std::vector<double> zeroPhaseLowPass (const std::vector<double>& x, double cutoffHz, double sampleRate)
{
    const double w
        = 2.0 * juce::MathConstants<double>::pi * juce::jmin (cutoffHz, 0.45 * sampleRate) / sampleRate;
    const double alpha = std::sin (w) / (2.0 * std::sqrt (0.5));
    const double cosw = std::cos (w);
    const double a0 = 1.0 + alpha;
    const double b0 = (1.0 - cosw) / 2.0 / a0, b1 = (1.0 - cosw) / a0, b2 = b0;
    const double a1 = -2.0 * cosw / a0, a2 = (1.0 - alpha) / a0;

    std::vector<double> y (x);
    const auto pass = [&] (auto begin, auto end)
    {
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
        for (auto it = begin; it != end; ++it)
        {
            const double in = *it;
            const double out = b0 * in + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = in;
            y2 = y1;
            y1 = out;
            *it = out;
        }
    };
    pass (y.begin(), y.end());
    pass (y.rbegin(), y.rend());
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
    struct HalfCycle
    {
        int start;
        double peak;
        int peakAt;
    };
    std::vector<HalfCycle> halves;
    int start = searchFrom;
    // The half-cycle the search starts in began earlier: find its true start.
    while (start > 0 && (y[(size_t) start - 1] < 0.0) == (y[(size_t) start] < 0.0))
        --start;
    double peak = 0.0;
    int peakAt = start;
    for (int i = start; i < n; ++i)
    {
        if (i > start && (y[(size_t) i - 1] < 0.0) != (y[(size_t) i] < 0.0))
        {
            halves.push_back ({ start, peak, peakAt });
            if (i >= searchTo)
                break;
            start = i;
            peak = 0.0;
        }
        if (std::abs (y[(size_t) i]) > peak)
        {
            peak = std::abs (y[(size_t) i]);
            peakAt = i;
        }
    }
    if (halves.empty() || halves.back().start != start)
        halves.push_back ({ start, peak, peakAt });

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
} // namespace

namespace KickFinder
{
std::vector<int> findKicks (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    std::vector<int> onsets;
    if (audio.getNumSamples() == 0 || !(sampleRate > 0.0))
        return onsets;

    const auto a = analyse (audio, sampleRate);
    const auto rises = findRises (a, a.frames (minimumSpacingSeconds));

    struct Candidate
    {
        int frame;
        double peak;
    };
    std::vector<Candidate> kicks;
    for (size_t i = 0; i < rises.size(); ++i)
    {
        const int k = rises[i].frame;
        int peakFrame = k;
        for (int f = k; f < juce::jmin (a.numFrames, k + a.frames (peakSearchSeconds)); ++f)
            if (a.level[(size_t) f] > a.level[(size_t) peakFrame])
                peakFrame = f;
        const double peak = a.level[(size_t) peakFrame];

        if (lowBandShareAround (a, k) < smallestLowBandShare)
            continue;

        // Judged up to 150 ms after the peak, or until just before the next event rises.
        int end = juce::jmin (a.numFrames - 1, peakFrame + a.frames (decaySpanSeconds));
        if (i + 1 < rises.size())
            end = juce::jmin (end, rises[i + 1].frame - 2 * a.frames (riseSpanSeconds));
        const int elapsed = end - peakFrame;
        if (elapsed >= a.frames (shortestDecayToJudgeSeconds))
        {
            // Before the buffer there is silence, as for the rise.
            const int beforeFrame = k - 2 * a.frames (riseSpanSeconds);
            const double before = beforeFrame >= 0 ? a.energy[(size_t) beforeFrame] : 0.0;
            const double brought = a.energy[(size_t) peakFrame] - before;
            double least = a.energy[(size_t) peakFrame];
            for (int f = peakFrame; f <= end; ++f)
                least = juce::jmin (least, a.energy[(size_t) f]);
            const double kept = least - before;
            const double allowed
                = std::pow (largestRemainingShare, elapsed / (double) a.frames (decaySpanSeconds));
            if (brought <= 0.0 || kept > allowed * brought)
                continue;
        }
        kicks.push_back ({ k, peak });
    }

    double loudest = -1.0e9;
    for (const auto& kick : kicks)
        loudest = juce::jmax (loudest, kick.peak);
    for (const auto& kick : kicks)
        if (kick.peak >= loudest - levelGateDb)
        {
            const int onset = refineOnset (a, kick.frame);
            if (onsets.empty() || onset - onsets.back() >= a.samples (minimumSpacingSeconds))
                onsets.push_back (onset);
        }
    return onsets;
}

std::vector<double> lowBand (const juce::AudioBuffer<float>& audio, double cutoffHz, double sampleRate)
{
    return zeroPhaseLowPass (monoOf (audio), cutoffHz, sampleRate);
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

#include "extraction/stages/RepeatRemoval.h"

#include "extraction/job/ExtractionCancellation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace
{
constexpr double highCutoffHz = 1000.0;
// Below this another kick shows itself: a hit whose low band jumps is not a template.
constexpr double lowCutoffHz = 150.0;
// A hat's energy arrives within a millisecond; frames this long see it as one step.
constexpr double frameSeconds = 0.001;
// An onset: the energy of two frames at least this many times that of the frames just before.
constexpr double onsetRise = 6.0;
constexpr double onsetFloorBelowLoudest = 1.0e-4;
constexpr double onsetSpacingSeconds = 0.03;
constexpr double dwarfingRise = 16.0;
// Templates start a little before their hit's onset, so that its attack is whole.
constexpr double templateLeadSeconds = 0.002;
constexpr double shortestTemplateSeconds = 0.02;
// The kick itself and its own click or ring are never a template.
constexpr double kickGuardBeforeSeconds = 0.01;
constexpr double kickGuardAfterSeconds = 0.06;
constexpr double lowJumpSpanSeconds = 0.03;
constexpr double lowJumpRatio = 4.0;
constexpr double lowJumpShareOfKick = 0.05;
// Onsets found in frames are a frame or two off; the template is slid this far around them, judged
// on its first milliseconds, where a hit differs most from what surrounds it.
constexpr double largestLagSeconds = 0.003;
constexpr double lagWindowSeconds = 0.02;
// A template matches from this normalised correlation on. A kick with a loud click or a bright ring
// of its own carries a hat at its full level at a correlation of 0.35 or so: the hat is what is
// left once the click is out, and chance alone gives a hit's tens of milliseconds of noise far less.
constexpr double matchingCorrelation = 0.3;
constexpr float largestGain = 2.0f;
constexpr double attackSeconds = 0.01;
// Another hit of the region's kick: its low band from a little before its onset this much alike the
// region kick's, and at least this loud against it.
constexpr double lowLeadSeconds = 0.005;
constexpr double lowLikenessSeconds = 0.04;
constexpr double lowBandRate = 4000.0;
constexpr double sameKickLikeness = 0.8;
constexpr double lowestKickHitLevel = 0.4;
constexpr double looseKickLikeness = 0.55;
constexpr double sameAttackLikeness = 0.85;
constexpr double attackMargin = 0.01;
constexpr double lowestKickRise = 1.5;
// The kick's other hits are aligned on its opening milliseconds, within a little slip, and the share
// of the high band they share is read in stretches this long.
constexpr double alignSeconds = 0.015;
constexpr double hitSlipSeconds = 0.001;
constexpr double segmentSeconds = 0.01;
// The shared part is taken this many of its standard errors high: the hits' hats and the like add to
// it at random, and a kick's own high band must not be faded out on chance alone.
constexpr double sharedErrors = 2.0;
// Without other hits, the high band this long before the kick tells what plays on under it.
constexpr double floorSeconds = 0.03;
// How far what the kick lacks is carried on past the region's ends before its high band is taken.
constexpr double edgeSeconds = 0.01;

// A fourth-order Butterworth (two second-order sections) run forward and backward: no phase shift,
// so what a subtraction of the high band leaves is the low band, as a plain difference with a
// causal filter's output would not be near the cutoff.
struct Band
{
    float* x;
    double cutoff;
    bool highPass;
};

constexpr double sectionQs[] = { 0.5411961, 1.3065630 };

// The framework's filter section by section, the direct form the fused one below is checked against.
void filterDirect (const Band& band, int n, double sampleRate)
{
    for (int direction = 0; direction < 2; ++direction)
    {
        std::reverse (band.x, band.x + n);
        for (const double q : sectionQs)
        {
            juce::IIRFilter section;
            section.setCoefficients (band.highPass
                                         ? juce::IIRCoefficients::makeHighPass (sampleRate, band.cutoff, q)
                                         : juce::IIRCoefficients::makeLowPass (sampleRate, band.cutoff, q));
            for (int from = 0; from < n; from += ExtractionCancellation::samplesPerCheck)
            {
                ExtractionCancellation::throwIfCancelled();
                section.processSamples (band.x + from,
                                        juce::jmin (ExtractionCancellation::samplesPerCheck, n - from));
            }
        }
    }
}

// The same arithmetic as the framework's section, operation for operation, with both sections of up
// to four signals run in one pass, one signal to a lane: each section's recursion waits on its own
// last output alone, so the processor overlaps what a section-by-section pass runs one after the
// other. A section's state is flushed to zero where and when the framework's is.
using Lanes = float __attribute__ ((vector_size (16)));

template <size_t count> void filterTogether (const Band* bands, int n, double sampleRate)
{
    static_assert (count >= 1 && count <= 4);
    // Per section, each coefficient in every signal's lane.
    Lanes c[2][5] {};
    for (size_t k = 0; k < count; ++k)
        for (size_t s = 0; s < 2; ++s)
        {
            const auto coefficients = bands[k].highPass
                ? juce::IIRCoefficients::makeHighPass (sampleRate, bands[k].cutoff, sectionQs[s])
                : juce::IIRCoefficients::makeLowPass (sampleRate, bands[k].cutoff, sectionQs[s]);
            for (size_t j = 0; j < 5; ++j)
                c[s][j][k] = coefficients.coefficients[j];
        }
    std::array<float*, count> x {};
    for (size_t k = 0; k < count; ++k)
        x[k] = bands[k].x;

    for (int direction = 0; direction < 2; ++direction)
    {
        for (auto* signal : x)
            std::reverse (signal, signal + n);
        Lanes v1[2] {}, v2[2] {};
        for (int from = 0; from < n; from += ExtractionCancellation::samplesPerCheck)
        {
            ExtractionCancellation::throwIfCancelled();
            const int to = juce::jmin (n, from + ExtractionCancellation::samplesPerCheck);
            for (int i = from; i < to; ++i)
            {
                Lanes in {};
                for (size_t k = 0; k < count; ++k)
                    in[k] = x[k][i];
                for (size_t s = 0; s < 2; ++s)
                {
                    const Lanes out = c[s][0] * in + v1[s];
                    v1[s] = c[s][1] * in - c[s][3] * out + v2[s];
                    v2[s] = c[s][2] * in - c[s][4] * out;
                    in = out;
                }
                for (size_t k = 0; k < count; ++k)
                    x[k][i] = in[k];
            }
#if JUCE_INTEL
            for (size_t s = 0; s < 2; ++s)
                for (size_t k = 0; k < count; ++k)
                    for (auto* v : { &v1[s], &v2[s] })
                        if (!((*v)[k] < -1.0e-8f || (*v)[k] > 1.0e-8f))
                            (*v)[k] = 0.0f;
#endif
        }
    }
}

// Up to three signals of n samples each through their filters.
void filter (std::initializer_list<Band> bands, int n, double sampleRate)
{
    if (RealFft::directFormInUse())
    {
        for (const auto& band : bands)
            filterDirect (band, n, sampleRate);
        return;
    }
    switch (bands.size())
    {
    case 1:
        filterTogether<1> (bands.begin(), n, sampleRate);
        break;
    case 2:
        filterTogether<2> (bands.begin(), n, sampleRate);
        break;
    case 3:
        filterTogether<3> (bands.begin(), n, sampleRate);
        break;
    default:
        jassertfalse;
        break;
    }
}

// Energy per frame of x.
void frameEnergies (const std::vector<float>& x, int hop, std::vector<float>& energies)
{
    energies.assign ((x.size() + (size_t) hop - 1) / (size_t) hop, 0.0f);
    for (size_t f = 0, i = 0; f < energies.size(); ++f)
    {
        float energy = 0.0f;
        for (const size_t end = std::min (x.size(), i + (size_t) hop); i < end; ++i)
            energy += x[i] * x[i];
        energies[f] = energy;
    }
}

// Sample positions where the frame energy rises steeply, at least `spacing` frames apart. Of rises
// closer than that the first counts unless a later one is far larger: a bass's high partials beat
// and rise a little every few tens of milliseconds, and such a rise just before a hit must not hide
// the hit, while a hat just before a kick's click is a hit of its own.
void onsetsOf (const std::vector<float>& energies, int hop, int spacing, std::vector<int>& onsets)
{
    onsets.clear();
    const float loudest = energies.empty() ? 0.0f : *std::max_element (energies.begin(), energies.end());
    const float floor = (float) onsetFloorBelowLoudest * loudest;
    const int frames = (int) energies.size();
    const auto riseAt = [&] (int f)
    {
        const float before = (energies[(size_t) f - 6] + energies[(size_t) f - 5] + energies[(size_t) f - 4]
                              + energies[(size_t) f - 3])
            / 4.0f;
        const float after = 0.5f * (energies[(size_t) f] + energies[(size_t) f + 1]);
        return after > floor && after > (float) onsetRise * before ? after - before : 0.0f;
    };
    for (int f = 6; f + 1 < frames; ++f)
    {
        if (riseAt (f) <= 0.0f)
            continue;
        const int last = juce::jmin (frames - 1, f + spacing);
        float largest = 0.0f;
        for (int g = f; g < last; ++g)
            largest = juce::jmax (largest, riseAt (g));
        int chosen = f;
        while (riseAt (chosen) * (float) dwarfingRise < largest)
            ++chosen;
        // The rise starts where the run of rising frames holding the chosen one starts.
        int start = chosen;
        while (start > f && riseAt (start - 1) > 0.0f)
            --start;
        onsets.push_back (start * hop);
        f = chosen + spacing - 1;
    }
}

double dot (const float* a, const float* b, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += (double) a[i] * (double) b[i];
    return sum;
}

// dot (a, b, n), dot (a, a, n) and dot (b, b, n), summed as those are, in one pass.
struct Dots
{
    double ab = 0.0, aa = 0.0, bb = 0.0;
};

Dots dots (const float* a, const float* b, int n)
{
    Dots sums;
    for (int i = 0; i < n; ++i)
    {
        const double x = a[i], y = b[i];
        sums.ab += x * y;
        sums.aa += x * x;
        sums.bb += y * y;
    }
    return sums;
}

} // namespace

namespace RepeatRemoval
{
const Removal& remove (juce::AudioBuffer<float>& region, const juce::AudioBuffer<float>& surroundings,
                       int regionStart, double sampleRate, Scratch& scratch)
{
    auto& removal = scratch.removal;
    removal.positions.clear();
    removal.correlations.clear();
    removal.kickHits = 0;
    const int regionLength = region.getNumSamples();
    const int channels = region.getNumChannels();
    scratch.keptShare.assign ((size_t) regionLength, 1.0f);
    if (surroundings.getNumChannels() == 0 || channels == 0 || regionLength == 0 || regionStart < 0
        || regionStart + regionLength > surroundings.getNumSamples())
        return removal;

    const auto samples = [sampleRate] (double seconds) { return (int) std::lround (seconds * sampleRate); };
    // Only what lies within reach of the region is looked at, however much the caller holds.
    const int reach = samples (searchSeconds + longestTemplateSeconds);
    const int first = juce::jmax (0, regionStart - reach);
    const int n = juce::jmin (surroundings.getNumSamples(), regionStart + regionLength + reach) - first;
    regionStart -= first;
    const int regionEnd = regionStart + regionLength;

    // The high band per channel of the region, and the mono sum both bands are judged on.
    scratch.highBand.setSize (channels, n, false, false, true);
    scratch.mono.assign ((size_t) n, 0.0f);
    scratch.lowBand.assign ((size_t) n, 0.0f);
    const int sourceChannels = surroundings.getNumChannels();
    for (int c = 0; c < channels; ++c)
    {
        const float* source = surroundings.getReadPointer (juce::jmin (c, sourceChannels - 1)) + first;
        std::copy (source, source + n, scratch.highBand.getWritePointer (c));
        for (int i = 0; i < n; ++i)
            scratch.lowBand[(size_t) i] += source[i] / (float) channels;
    }
    const Band low { scratch.lowBand.data(), lowCutoffHz, false };
    const auto high = [&] (int c) {
        return Band { scratch.highBand.getWritePointer (c), highCutoffHz, true };
    };
    if (channels == 1)
        filter ({ high (0), low }, n, sampleRate);
    else
        filter ({ high (0), high (1), low }, n, sampleRate);
    for (int c = 2; c < channels; ++c)
        filter ({ high (c) }, n, sampleRate);
    for (int c = 0; c < channels; ++c)
    {
        const float* filtered = scratch.highBand.getReadPointer (c);
        for (int i = 0; i < n; ++i)
            scratch.mono[(size_t) i] += filtered[i] / (float) channels;
    }

    const int hop = juce::jmax (1, samples (frameSeconds));
    frameEnergies (scratch.mono, hop, scratch.energies);
    auto& onsets = scratch.onsets;
    onsetsOf (scratch.energies, hop, juce::jmax (1, samples (onsetSpacingSeconds) / hop), onsets);
    ExtractionCancellation::throwIfCancelled();

    const auto lowEnergy = [&] (int from, int to)
    {
        from = juce::jlimit (0, n, from);
        to = juce::jlimit (0, n, to);
        return to > from ? dot (scratch.lowBand.data() + from, scratch.lowBand.data() + from, to - from)
                         : 0.0;
    };
    const int jumpSpan = samples (lowJumpSpanSeconds);
    const double kickLow = lowEnergy (regionStart, regionStart + jumpSpan + samples (kickGuardBeforeSeconds));

    // The region's kick starts at the onset near the region's start where the low band jumps most
    // (or at the start): a bass's beating partials can rise louder above 1 kHz just after it.
    const int guardBefore = samples (kickGuardBeforeSeconds);
    const int guardAfter = samples (kickGuardAfterSeconds);
    int kickOnset = regionStart;
    {
        double largestJump = 0.0;
        for (const int onset : onsets)
            if (onset >= regionStart - guardBefore && onset < regionStart + guardAfter)
            {
                const double jump = lowEnergy (onset, onset + jumpSpan) - lowEnergy (onset - jumpSpan, onset);
                if (jump > largestJump)
                {
                    largestJump = jump;
                    kickOnset = onset;
                }
            }
    }

    // Another hit of the same kick: its low band, read from a little before its onset, has the
    // shape of the region's kick's. A bass under either only lowers the likeness, where a plain jump
    // of the low band would hide under a held note. Judged on every step-th sample (the band lies
    // far below the rate) and over a few milliseconds of slip, as onsets are read in frames.
    const int lowLead = samples (lowLeadSeconds);
    const int lowSpan = samples (lowLikenessSeconds);
    const int lowStep = juce::jmax (1, (int) (sampleRate / lowBandRate));
    const int lowSlip = samples (largestLagSeconds);
    const auto lowLikeness = [&] (int onset, double& level)
    {
        const int ours = kickOnset - lowLead;
        double best = 0.0;
        level = 0.0;
        for (int lag = -lowSlip; lag <= lowSlip; lag += lowStep)
        {
            const int theirs = onset - lowLead + lag;
            if (theirs < 0 || theirs + lowSpan > n || ours < 0 || ours + lowSpan > n)
                continue;
            double cross = 0.0, a = 0.0, b = 0.0;
            for (int i = 0; i < lowSpan; i += lowStep)
            {
                const double x = scratch.lowBand[(size_t) (ours + i)];
                const double y = scratch.lowBand[(size_t) (theirs + i)];
                cross += x * y;
                a += x * x;
                b += y * y;
            }
            const double likeness = a > 0.0 && b > 0.0 ? cross / std::sqrt (a * b) : 0.0;
            if (likeness > best)
            {
                best = likeness;
                // Its kick's level against the region's: the least-squares scale of the region's
                // low band onto the hit's, lowered rather than raised by a bass in the region.
                level = cross / a;
            }
        }
        return best;
    };

    // How alike the high band's opening milliseconds at an onset are to the region kick's.
    const int attackFrom = samples (templateLeadSeconds);
    const int attackCount = samples (alignSeconds);
    const int attackSlip = samples (hitSlipSeconds);
    const auto attackLikeness = [&] (int onset)
    {
        const int ours = kickOnset - attackFrom;
        if (ours < 0 || ours + attackCount > n)
            return 0.0;
        const double ourEnergy = dot (scratch.mono.data() + ours, scratch.mono.data() + ours, attackCount);
        double best = 0.0;
        for (int lag = -attackSlip; lag <= attackSlip; ++lag)
        {
            const int theirs = onset - attackFrom + lag;
            if (theirs < 0 || theirs + attackCount > n)
                continue;
            const double cross = dot (scratch.mono.data() + ours, scratch.mono.data() + theirs, attackCount);
            const double energy
                = ourEnergy * dot (scratch.mono.data() + theirs, scratch.mono.data() + theirs, attackCount);
            if (energy > 0.0)
                best = juce::jmax (best, cross / std::sqrt (energy));
        }
        return best;
    };

    // Templates: every hit outside the region that is not a kick, from its onset to the next one.
    const int lead = samples (templateLeadSeconds);
    auto& templates = scratch.templates;
    templates.clear();
    scratch.kickHits.clear();
    scratch.kickHitLevels.clear();
    // The low band's likeness of every hit outside the region, and the high band's opening for those
    // whose low band is alike enough to be the kick at all (the costlier look).
    auto& attack = scratch.attackLikenesses;
    auto& likenesses = scratch.lowLikenesses;
    auto& levels = scratch.lowLevels;
    attack.assign (onsets.size(), 0.0);
    likenesses.assign (onsets.size(), 0.0);
    levels.assign (onsets.size(), 0.0);
    double closestAttack = 0.0;
    for (size_t k = 0; k < onsets.size(); ++k)
        if (onsets[k] < regionStart - guardBefore || onsets[k] >= regionEnd)
        {
            likenesses[k] = lowLikeness (onsets[k], levels[k]);
            if (likenesses[k] >= looseKickLikeness)
            {
                attack[k] = attackLikeness (onsets[k]);
                closestAttack = juce::jmax (closestAttack, attack[k]);
            }
        }
    for (size_t k = 0; k < onsets.size(); ++k)
    {
        const int onset = onsets[k];
        if (onset >= regionStart - guardBefore && onset < regionEnd)
            continue;
        const double level = levels[k];
        const double likeness = likenesses[k];
        // The same kick: its low band much alike the region kick's, not much softer and rising over
        // what came before it (a low band that is mostly a held bass is alike everywhere), or alike
        // enough while its high band opens as the region kick's does, as closely as any hit's does
        // (a hat on every kick, louder than the click, opens nearly as the kick does everywhere).
        const double lowRise
            = lowEnergy (onset, onset + jumpSpan) / juce::jmax (1.0e-30, lowEnergy (onset - jumpSpan, onset));
        const bool sameKick
            = (likeness >= sameKickLikeness && level >= lowestKickHitLevel && lowRise >= lowestKickRise)
            || (likeness >= looseKickLikeness && attack[k] >= sameAttackLikeness
                && attack[k] >= closestAttack - attackMargin);
        if (sameKick)
        {
            if (std::abs (onset - kickOnset) >= guardAfter)
            {
                scratch.kickHits.push_back (onset);
                scratch.kickHitLevels.push_back (level);
            }
            continue;
        }
        const double after = lowEnergy (onset, onset + jumpSpan);
        if (after > lowJumpRatio * lowEnergy (onset - jumpSpan, onset)
            && after > lowJumpShareOfKick * kickLow)
            continue;
        Span t;
        t.start = juce::jmax (0, onset - lead);
        int end = k + 1 < onsets.size() ? onsets[k + 1] - lead : n;
        // Nothing of the kick's region goes into a template that starts before it.
        if (onset < kickOnset)
            end = juce::jmin (end, regionStart);
        t.length = juce::jmin (end - t.start, samples (longestTemplateSeconds), n - t.start);
        if (t.length >= samples (shortestTemplateSeconds))
            templates.push_back (t);
    }
    ExtractionCancellation::throwIfCancelled();

    // The region's high band as it is after each subtraction, per channel and mono.
    scratch.remaining.setSize (channels, regionLength, false, false, true);
    for (int c = 0; c < channels; ++c)
        scratch.remaining.copyFrom (c, 0, scratch.highBand, c, regionStart, regionLength);
    auto& remaining = scratch.remainingMono;
    remaining.assign (scratch.mono.begin() + regionStart, scratch.mono.begin() + regionEnd);
    const int largestLag = samples (largestLagSeconds);
    const int lagWindow = samples (lagWindowSeconds);
    // The template's opening against what is left of the region from `at` on (nothing outside it).
    const auto openingScore = [&] (const Span& t, int at, double& score)
    {
        const int from = juce::jmax (0, -at);
        const int count = juce::jmin (lagWindow, t.length, regionLength - at) - from;
        if (count <= 0)
            return false;
        score = dot (scratch.mono.data() + t.start + from, remaining.data() + at + from, count);
        return true;
    };

    // Every lag of every template against every hit is the costliest look of all: the scores come
    // from a transform of the region's stretch per hit and of each template's opening per request.
    // Those are rounded in single precision, so each lag the transform puts within its rounding of
    // the best is scored again as the direct form scores it, which then picks exactly as it does.
    const bool directSearch = RealFft::directFormInUse();
    const int stretchLength = 2 * largestLag + lagWindow;
    const int fftSize = juce::nextPowerOfTwo (stretchLength);
    const int spectrumLength = fftSize + 2;
    double relativeRounding = 0.0;
    const bool anyHit
        = std::any_of (onsets.begin(), onsets.end(),
                       [&] (int onset) { return onset >= regionStart - lead && onset < regionEnd; });
    if (!directSearch && anyHit && !templates.empty())
    {
        if (scratch.fft == nullptr || scratch.fft->getSize() != fftSize || scratch.fft->isDirectForm())
            scratch.fft = std::make_unique<RealFft> (fftSize);
        // A bound on the transform's error in a score, over the two norms: single-precision rounding
        // grows with the stages (log2 of the size) and, at worst, with the square root of the size.
        relativeRounding = 4.0 * std::numeric_limits<float>::epsilon() * std::log2 ((double) fftSize)
            * std::sqrt ((double) fftSize);
        scratch.templateSpectra.resize (templates.size() * (size_t) spectrumLength);
        scratch.templateEnergies.resize (templates.size());
        for (size_t k = 0; k < templates.size(); ++k)
        {
            ExtractionCancellation::throwIfCancelled();
            const int count = juce::jmin (lagWindow, templates[k].length);
            const float* shape = scratch.mono.data() + templates[k].start;
            float* spectrum = scratch.templateSpectra.data() + k * (size_t) spectrumLength;
            std::copy (shape, shape + count, spectrum);
            std::fill (spectrum + count, spectrum + spectrumLength, 0.0f);
            scratch.templateEnergies[k] = dot (shape, shape, count);
            scratch.fft->performRealOnlyForwardTransform (spectrum);
        }
        scratch.stretch.resize ((size_t) spectrumLength);
        scratch.products.resize ((size_t) spectrumLength);
    }

    for (const int onset : onsets)
    {
        if (templates.empty() || onset < regionStart - lead || onset >= regionEnd)
            continue;

        // The region from the first lag's start on, for the transform.
        const int firstAt = onset - lead - largestLag - regionStart;
        double stretchEnergy = 0.0;
        if (!directSearch)
        {
            float* stretch = scratch.stretch.data();
            std::fill (stretch, stretch + spectrumLength, 0.0f);
            const int from = juce::jmax (0, -firstAt);
            const int to = juce::jmin (stretchLength, regionLength - firstAt);
            if (to > from)
            {
                std::copy (remaining.data() + firstAt + from, remaining.data() + firstAt + to,
                           stretch + from);
                stretchEnergy = dot (stretch + from, stretch + from, to - from);
            }
            scratch.fft->performRealOnlyForwardTransform (stretch);
        }

        double bestCorrelation = matchingCorrelation;
        const Span* best = nullptr;
        int bestPosition = 0;
        for (const auto& t : templates)
        {
            ExtractionCancellation::throwIfCancelled();
            const float* shape = scratch.mono.data() + t.start;
            // The lag first, on the template's opening milliseconds.
            int position = -1;
            double bestScore = -1.0e300;
            const auto consider = [&] (int lag)
            {
                double score = 0.0;
                if (openingScore (t, firstAt + largestLag + lag, score) && score > bestScore)
                {
                    bestScore = score;
                    position = firstAt + largestLag + lag;
                }
            };
            if (directSearch)
            {
                for (int lag = -largestLag; lag <= largestLag; ++lag)
                    consider (lag);
            }
            else
            {
                // The lags the direct form scores: those where the opening overlaps the region.
                const int opening = juce::jmin (lagWindow, t.length);
                const int firstLag = juce::jmax (-largestLag, -opening + 1 - firstAt - largestLag);
                const int lastLag = juce::jmin (largestLag, regionLength - 1 - firstAt - largestLag);
                const size_t k = (size_t) (&t - templates.data());
                const double norms = std::sqrt (scratch.templateEnergies[k] * stretchEnergy);
                if (norms == 0.0)
                {
                    // Every score is exactly zero: the first lag is the direct form's choice.
                    if (firstLag <= lastLag)
                        consider (firstLag);
                }
                else
                {
                    const float* spectrum = scratch.templateSpectra.data() + k * (size_t) spectrumLength;
                    const float* stretch = scratch.stretch.data();
                    float* scores = scratch.products.data();
                    for (int b = 0; b < spectrumLength; b += 2)
                    {
                        // The template's spectrum conjugated times the stretch's: their correlation.
                        scores[b] = spectrum[b] * stretch[b] + spectrum[b + 1] * stretch[b + 1];
                        scores[b + 1] = spectrum[b] * stretch[b + 1] - spectrum[b + 1] * stretch[b];
                    }
                    scratch.fft->performRealOnlyInverseTransform (scores);
                    float highest = -std::numeric_limits<float>::infinity();
                    for (int lag = firstLag; lag <= lastLag; ++lag)
                        highest = juce::jmax (highest, scores[lag + largestLag]);
                    const double margin = 2.0 * relativeRounding * norms;
                    for (int lag = firstLag; lag <= lastLag; ++lag)
                        if ((double) scores[lag + largestLag] >= (double) highest - margin)
                            consider (lag);
                }
            }
            if (position < -lead || position >= regionLength)
                continue;
            // Then how well the whole template matches there.
            const int from = juce::jmax (0, -position);
            const int count = juce::jmin (t.length, regionLength - position) - from;
            if (count <= 0)
                continue;
            const auto sums = dots (shape + from, remaining.data() + position + from, count);
            const double energies = sums.aa * sums.bb;
            const double correlation = energies > 0.0 ? sums.ab / std::sqrt (energies) : 0.0;
            if (correlation > bestCorrelation)
            {
                bestCorrelation = correlation;
                best = &t;
                bestPosition = position;
            }
        }
        if (best == nullptr)
            continue;

        // Scaled per channel by least squares against what is left there, so a softer or louder
        // copy of the hit comes out at its own level. The scale is read past the hit's attack where
        // that leaves enough: a hat on the kick starts with the kick's click, which would pull it up.
        const int from = juce::jmax (0, -bestPosition);
        const int count = juce::jmin (best->length, regionLength - bestPosition) - from;
        int scaleFrom = juce::jmax (0, lead + samples (attackSeconds) - from);
        if (count - scaleFrom < samples (shortestTemplateSeconds))
            scaleFrom = 0;
        for (int c = 0; c < channels; ++c)
        {
            const float* shape = scratch.highBand.getReadPointer (c) + best->start + from;
            float* left = scratch.remaining.getWritePointer (c) + bestPosition + from;
            const double shapeEnergy = dot (shape + scaleFrom, shape + scaleFrom, count - scaleFrom);
            const float gain = shapeEnergy > 0.0
                ? juce::jlimit (
                    0.0f, largestGain,
                    (float) (dot (shape + scaleFrom, left + scaleFrom, count - scaleFrom) / shapeEnergy))
                : 0.0f;
            float* out = region.getWritePointer (c) + bestPosition + from;
            for (int i = 0; i < count; ++i)
            {
                out[i] -= gain * shape[i];
                left[i] -= gain * shape[i];
                remaining[(size_t) (bestPosition + from + i)] -= gain * shape[i] / (float) channels;
            }
        }
        removal.positions.push_back (bestPosition);
        removal.correlations.push_back (bestCorrelation);
    }
    ExtractionCancellation::throwIfCancelled();

    // How much of what is left is the kick's: the kick's other hits, aligned on the region's kick,
    // share its click and ring but not what else plays on them. Per stretch of the region, the part
    // of the cleaned high band they share, over its whole energy, is the share the kick keeps.
    const int segment = juce::jmax (1, samples (segmentSeconds));
    const int segments = (regionLength + segment - 1) / segment;
    scratch.segmentCross.assign ((size_t) segments, 0.0);
    scratch.segmentWeight.assign ((size_t) segments, 0.0);
    scratch.segmentNoise.assign ((size_t) segments, 0.0);
    const int kickAt = kickOnset - regionStart;
    const int alignFrom = juce::jmax (0, kickAt - lead);
    const int alignCount = juce::jmin (samples (alignSeconds), regionLength - alignFrom);
    const int slip = samples (hitSlipSeconds);
    for (size_t h = 0; h < scratch.kickHits.size(); ++h)
    {
        ExtractionCancellation::throwIfCancelled();
        // The hit's sample that lies under region sample 0, refined on the opening milliseconds.
        int offset = -1;
        double bestScore = 0.0;
        for (int lag = -slip; lag <= slip; ++lag)
        {
            const int at = scratch.kickHits[h] - kickAt + lag;
            if (at + alignFrom < 0 || at + alignFrom + alignCount > n || alignCount <= 0)
                continue;
            const double score
                = dot (remaining.data() + alignFrom, scratch.mono.data() + at + alignFrom, alignCount);
            if (score > bestScore)
            {
                bestScore = score;
                offset = at;
            }
        }
        if (offset < 0)
            continue;
        ++removal.kickHits;
        const double level = scratch.kickHitLevels[h];
        for (int s = 0; s < segments; ++s)
        {
            const int from = s * segment;
            const int count = juce::jmin (segment, regionLength - from, n - offset - from);
            if (count <= 0)
                continue;
            const float* ours = remaining.data() + from;
            const float* theirs = scratch.mono.data() + offset + from;
            double cross = 0.0, noise = 0.0;
            for (int i = 0; i < count; ++i)
            {
                const double product = (double) ours[i] * (double) theirs[i];
                cross += product;
                noise += product * product;
            }
            scratch.segmentCross[(size_t) s] += cross;
            scratch.segmentNoise[(size_t) s] += noise;
            scratch.segmentWeight[(size_t) s] += level;
        }
    }
    // Without another hit of the kick, and with nothing taken out, the high band before the kick is
    // all there is to go by: a held bass plays on under the kick at that level, and what lies under
    // it in a stretch is not known to be the kick's.
    double floorPerSample = 0.0;
    if (removal.kickHits == 0)
    {
        if (!removal.positions.empty())
            return removal;
        const int floorTo = kickOnset - lead;
        const int floorFrom = juce::jmax (0, floorTo - samples (floorSeconds));
        if (floorTo - floorFrom < samples (floorSeconds) / 2)
            return removal;
        floorPerSample
            = dot (scratch.mono.data() + floorFrom, scratch.mono.data() + floorFrom, floorTo - floorFrom)
            / (floorTo - floorFrom);
    }

    // The share per stretch, then per sample between the stretches' middles.
    for (int s = 0; s < segments; ++s)
    {
        const int from = s * segment;
        const int count = juce::jmin (segment, regionLength - from);
        const double energy = dot (remaining.data() + from, remaining.data() + from, count);
        if (removal.kickHits == 0)
        {
            scratch.segmentCross[(size_t) s]
                = energy > 0.0 ? juce::jlimit (0.0, 1.0, 1.0 - floorPerSample * count / energy) : 1.0;
            continue;
        }
        const double shared = scratch.segmentWeight[(size_t) s] > 0.0
            ? (scratch.segmentCross[(size_t) s] + sharedErrors * std::sqrt (scratch.segmentNoise[(size_t) s]))
                / scratch.segmentWeight[(size_t) s]
            : energy;
        scratch.segmentCross[(size_t) s] = energy > 0.0 ? juce::jlimit (0.0, 1.0, shared / energy) : 1.0;
    }
    for (int i = 0; i < regionLength; ++i)
    {
        const double x = (i + 0.5) / segment - 0.5;
        const int s = juce::jlimit (0, segments - 1, (int) std::floor (x));
        const int next = juce::jmin (segments - 1, s + 1);
        const double t = juce::jlimit (0.0, 1.0, x - s);
        scratch.keptShare[(size_t) i] = (float) ((1.0 - t) * scratch.segmentCross[(size_t) s]
                                                 + t * scratch.segmentCross[(size_t) next]);
    }
    return removal;
}

void keepHighBand (juce::AudioBuffer<float>& kick, const juce::AudioBuffer<float>& region, double sampleRate,
                   Scratch& scratch)
{
    const int length = juce::jmin (kick.getNumSamples(), region.getNumSamples());
    if (length == 0 || region.getNumChannels() == 0)
        return;
    // The kick plus the high band of what it lacks: its own high band goes, the region's comes in,
    // as far as it is the kick's.
    auto& differences = scratch.differences;
    const int channels = kick.getNumChannels();
    // What the kick lacks does not end at zero where the region does: filtered as it stands, its
    // step at either end would ring above the cutoff, a click at the region's end. Continued past
    // each end, turned about its last sample, it carries on as it was going and steps nowhere.
    const int pad = juce::jmin (length - 1, (int) std::lround (edgeSeconds * sampleRate));
    const int padded = length + 2 * pad;
    differences.setSize (channels, padded, false, false, true);
    differences.clear();
    const int regionChannels = region.getNumChannels();
    const bool shared = (int) scratch.keptShare.size() >= length;
    for (int c = 0; c < channels; ++c)
    {
        float* difference = differences.getWritePointer (c) + pad;
        // A mono kick takes the region's channels' mean.
        const int first = channels == 1 ? 0 : juce::jmin (c, regionChannels - 1);
        const int count = channels == 1 ? regionChannels : 1;
        for (int s = first; s < first + count; ++s)
        {
            const float* r = region.getReadPointer (s);
            for (int i = 0; i < length; ++i)
                difference[i] += r[i] / (float) count;
        }
        const float* out = kick.getReadPointer (c);
        for (int i = 0; i < length; ++i)
            difference[i] -= out[i];
        for (int k = 1; k <= pad; ++k)
        {
            difference[-k] = 2.0f * difference[0] - difference[k];
            difference[length - 1 + k] = 2.0f * difference[length - 1] - difference[length - 1 - k];
        }
    }
    const auto high = [&] (int c) { return Band { differences.getWritePointer (c), highCutoffHz, true }; };
    for (int c = 0; c < channels; c += 2)
        if (c + 1 < channels)
            filter ({ high (c), high (c + 1) }, padded, sampleRate);
        else
            filter ({ high (c) }, padded, sampleRate);
    for (int c = 0; c < channels; ++c)
    {
        const float* difference = differences.getReadPointer (c) + pad;
        float* out = kick.getWritePointer (c);
        for (int i = 0; i < length; ++i)
            out[i] += shared ? scratch.keptShare[(size_t) i] * difference[i] : difference[i];
    }
}
} // namespace RepeatRemoval

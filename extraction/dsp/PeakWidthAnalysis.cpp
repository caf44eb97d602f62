/*
 * Turns a kick drum recording into a list of half-cycle widths and a per-sample frequency curve.
 * Zero crossings of channel 0 give the widths. rejectGlitches then marks half-cycles that are too
 * short against a running reference by negating them, and mergeRejected folds those negative
 * entries into their neighbours. extractKickDrumPeakWidths runs these steps in that order.
 * applyExtraDecayPeaks can lengthen the tail, and generateFrequencyEnvelopeFromPeakWidths spreads
 * each width over its samples as a frequency.
 */
#include "extraction/dsp/SignalFunctions.h"

#include <stdexcept>

namespace
{
/** How far below the previous accepted width a half-cycle may fall before it counts as a glitch:
    strict for short half-cycles, where a few samples are a large fraction, looser for long ones. */
struct RejectionRatio
{
    explicit RejectionRatio (double rateFactor)
        : longWidth (static_cast<int> (200.0 * rateFactor))
        , shortWidth (static_cast<int> (3.0 * rateFactor))
        , span (static_cast<int> (197.0 * rateFactor))
    {
    }

    float operator() (int width) const
    {
        if (width > longWidth)
            return 0.6f;
        if (width < shortWidth)
            return 0.3f;

        const int offset = width - shortWidth;
        // The ratio grows with the square of the distance above shortWidth and reaches 0.6 at
        // longWidth; at rateFactor 1 a width of 100 gives 0.3 + 0.3 * 97² / 197², about 0.373.
        return 0.3f + 0.3f * static_cast<float> (offset * offset) / static_cast<float> (span * span);
    }

    int longWidth, shortWidth, span;
};

std::vector<int> findCrossings (const juce::AudioBuffer<float>& buffer)
{
    const int numSamples = buffer.getNumSamples();
    std::vector<int> crossings;

    if (buffer.getNumChannels() > 0 && numSamples >= 2)
    {
        const float* x = buffer.getReadPointer (0);

        // Only strict sign changes count, so a zero sample between a positive and a negative one
        // hides that crossing.
        for (int i = 1; i < numSamples; ++i)
            if ((x[i] > 0.0f && x[i - 1] < 0.0f) || (x[i] < 0.0f && x[i - 1] > 0.0f))
                crossings.push_back (i);
    }

    // The last sample always closes the final half-cycle, so a buffer without crossings yields one
    // entry and the caller returns nothing.
    crossings.push_back (numSamples - 1);
    return crossings;
}

void rejectGlitches (std::vector<int>& widths, int startIndex, double rateFactor,
                     SignalFunctions::GlitchReference from)
{
    const RejectionRatio ratioOf (rateFactor);

    int reference = widths.at (0);
    float ratio = ratioOf (reference);
    long long position = widths.at (0);
    // With no reference yet, half-cycles are skipped until one starts at or after startIndex; that
    // one becomes the reference without being tested, and the one straddling startIndex is never
    // tested. Entry 0 is never tested in either mode.
    bool haveReference = from == SignalFunctions::GlitchReference::firstHalfCycle || startIndex <= 0;

    for (size_t j = 1; j < widths.size(); ++j)
    {
        const int width = widths[j];
        const long long begin = position;
        position += width;

        if (position <= startIndex)
            continue;

        if (!haveReference)
        {
            if (begin >= startIndex)
            {
                reference = width;
                ratio = ratioOf (width);
                haveReference = true;
            }
            continue;
        }

        // A half-cycle is rejected when it is shorter than ratio times the reference; a reference
        // of 30 at ratio 0.3 rejects widths below 9.
        if (static_cast<float> (reference) * ratio > static_cast<float> (width))
        {
            widths[j] = -width;
            // The reference shrinks but ratio keeps its old value; a reference of 30 and a width
            // of 8 give 22 + (2 - 8) / 2 = 19.
            reference = (reference - width) + (width / 3 - width) / 2;
        }
        else
        {
            reference = width;
            ratio = ratioOf (width);
        }
    }
}

/** Folds each run of rejected half-cycles into its neighbours so that positive and negative
    half-cycles still alternate and the total length is kept. */
void mergeRejected (std::vector<int>& w)
{
    const auto at = [&w] (long long i) -> int& { return w.at (static_cast<size_t> (i)); };
    const auto erase
        = [&w] (long long first, long long last) { w.erase (w.begin() + first, w.begin() + last); };

    long long k = 1;

    while (k < static_cast<long long> (w.size()))
    {
        if (at (k) > 0)
        {
            ++k;
            continue;
        }

        const long long lastIndex = static_cast<long long> (w.size()) - 1;
        int acc = -at (k);
        long long next = k + 1;

        // Gathers the run of rejected entries starting at k, stopping before the last entry, whose
        // sign is handled below.
        if (lastIndex > k + 1)
        {
            long long l = k + 1;

            while (l < lastIndex && at (l) <= 0)
                acc += -at (l++);

            next = l;
        }

        // The run reaches the end, so it and the last entry are dropped, and half of the run's
        // length less the last entry's signed value goes to the entry before.
        if (next == lastIndex)
        {
            acc -= at (lastIndex);
            erase (k, lastIndex + 1);
            at (k - 1) += acc / 2;
        }
        else if (next == k + 1)
        {
            if (k == lastIndex)
            {
                at (k - 1) += acc / 2;
                erase (k, k + 1);
            }
            else
            {
                // A single rejected half-cycle between two kept ones: the entry before absorbs
                // both it and the one after, so signs keep alternating.
                at (k - 1) = at (k - 1) + acc + at (next);
                erase (k, next + 1);
            }
        }
        else if ((next - k) % 2 == 0)
        {
            // An even run sits between half-cycles of opposite sign and is split between them,
            // with the odd sample going forward: acc 7 gives 3 back and 4 forward.
            erase (k, next);
            at (k - 1) += acc / 2;
            at (k) += acc / 2 + (acc % 2 != 0 ? 1 : 0);
        }
        else
        {
            // An odd run becomes one half-cycle of the combined length, which keeps the
            // alternation.
            erase (k + 1, next);
            at (k) = acc;
        }

        // The entry now at k may be another rejected one moved into place, so it is examined
        // before moving on.
        if (!(k < static_cast<long long> (w.size()) && at (k) <= 0))
            ++k;
    }
}
} // namespace

std::vector<int> SignalFunctions::extractKickDrumPeakWidths (const juce::AudioBuffer<float>& buffer,
                                                             int startIndex, double rateFactor,
                                                             GlitchReference reference)
{
    const auto crossings = findCrossings (buffer);

    if (crossings.size() < 2)
        return {};

    std::vector<int> widths (crossings.size());
    widths[0] = crossings[0];
    for (size_t i = 1; i < crossings.size(); ++i)
        widths[i] = crossings[i] - crossings[i - 1];

    rejectGlitches (widths, startIndex, rateFactor, reference);
    mergeRejected (widths);

    // A trailing rejected entry left by the merge is dropped.
    if (!widths.empty() && widths.back() <= 0)
        widths.pop_back();

    if (widths.empty())
        throw std::out_of_range ("extractKickDrumPeakWidths: every half-cycle was rejected");

    // A single width is doubled so that applyExtraDecayPeaks, which needs two, can follow.
    if (widths.size() == 1)
        widths.push_back (widths.front());

    return widths;
}

void SignalFunctions::applyExtraDecayPeaks (std::vector<int>& widths, int count)
{
    if (widths.size() < 2)
        throw std::out_of_range ("applyExtraDecayPeaks: fewer than two half-cycles");

    // The mean of the last two widths, rounded toward zero: 10 and 13 give 11. A count of zero or
    // less appends nothing.
    const int extra = (widths[widths.size() - 1] + widths[widths.size() - 2]) / 2;

    for (int i = 0; i < count; ++i)
        widths.push_back (extra);
}

std::vector<double> SignalFunctions::generateFrequencyEnvelopeFromPeakWidths (const std::vector<int>& widths,
                                                                              double sampleRate)
{
    size_t total = 0;
    for (const int width : widths)
        if (width > 0)
            total += static_cast<size_t> (width);

    std::vector<double> frequencies;
    frequencies.reserve (total);

    const double millisecondsPerSample = 1000.0 / sampleRate;

    for (const int width : widths)
        if (width > 0)
            frequencies.insert (frequencies.end(), static_cast<size_t> (width),
                                1000.0 / (millisecondsPerSample * width * 2));

    return frequencies;
}

// When no width was merged, these match the crossing indices, since entry 0 counts from sample 0.
std::vector<int> peakWidthsToZeroCrossings (const std::vector<int>& widths)
{
    std::vector<int> crossings (widths.size());
    int sum = 0;

    for (size_t i = 0; i < widths.size(); ++i)
    {
        sum += widths[i];
        crossings[i] = sum;
    }

    return crossings;
}

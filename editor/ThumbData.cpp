/*
 * Packs level ranges into signed bytes and keeps per-channel arrays of them with a peak that is
 * recomputed only when needed.
 */
#include "editor/ThumbData.h"

void MinMaxValue::setFloat (juce::Range<float> levels) noexcept
{
    // Digital silence stays at 0/0, without content, rather than being widened below.
    if (levels.getStart() == 0.0f && levels.getEnd() == 0.0f)
    {
        minValue = maxValue = 0;
        return;
    }

    minValue = (juce::int8) juce::jlimit (-128, 127, juce::roundToInt (levels.getStart() * 127.0f));
    maxValue = (juce::int8) juce::jlimit (-128, 127, juce::roundToInt (levels.getEnd() * 127.0f));

    // For example, -0.002..0.002 rounds to 0..0 and becomes 0..1; a range that rounds to 127..127
    // becomes 126..127, since 128 does not fit.
    if (minValue == maxValue)
    {
        if (maxValue == 127)
            --minValue;
        else
            ++maxValue;
    }
}

ThumbData::ThumbData (int numEntries)
    : entries ((size_t) juce::jmax (0, numEntries))
{
}

void ThumbData::write (const MinMaxValue* values, int startIndex, int numValues)
{
    if (startIndex < 0 || numValues <= 0)
        return;

    if ((size_t) (startIndex + numValues) > entries.size())
        entries.resize ((size_t) (startIndex + numValues));

    std::copy (values, values + numValues, entries.begin() + startIndex);
    // Any write may lower or raise the peak, so it is marked for recounting.
    peak = -1;
}

MinMaxValue ThumbData::getMinMax (int first, int last) const noexcept
{
    first = juce::jmax (0, first);
    last = juce::jmin (last, size() - 1);

    if (first > last)
        return {};

    // Start from the opposite extremes so that the first entry sets both.
    MinMaxValue result { 127, -128 };

    for (int i = first; i <= last; ++i)
    {
        result.minValue = juce::jmin (result.minValue, entries[(size_t) i].minValue);
        result.maxValue = juce::jmax (result.maxValue, entries[(size_t) i].maxValue);
    }

    return result;
}

int ThumbData::getPeak() noexcept
{
    if (peak < 0)
    {
        peak = 0;

        for (const auto& entry : entries)
            peak = juce::jmax (peak, entry.getPeak());
    }

    return peak;
}

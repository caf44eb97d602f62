#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** The lowest and highest level of one block of samples of one channel, each as level x 127 in a
    signed byte. An entry has content when its maximum is above its minimum. A quiet block whose
    levels round to one value is widened by a step so that it still shows; a block of digital silence
    (or one never filled) has none, so a silent file draws nothing. */
struct MinMaxValue
{
    juce::int8 minValue = 0;
    juce::int8 maxValue = 0;

    void setFloat (juce::Range<float> levels) noexcept;
    bool hasContent() const noexcept { return maxValue > minValue; }
    int getPeak() const noexcept { return juce::jmax (std::abs ((int) minValue), std::abs ((int) maxValue)); }

    bool operator== (const MinMaxValue& other) const noexcept
    {
        return minValue == other.minValue && maxValue == other.maxValue;
    }
};

/** The levels of one channel, one entry per block of samples, with the highest peak among them. */
class ThumbData
{
public:
    explicit ThumbData (int numEntries);

    int size() const noexcept { return (int) entries.size(); }
    const MinMaxValue& operator[] (int index) const { return entries.at ((size_t) index); }
    MinMaxValue& operator[] (int index) { return entries.at ((size_t) index); }

    /** Stores entries from startIndex on, growing the array when they reach past its end. */
    void write (const MinMaxValue* values, int startIndex, int numValues);

    /** The lowest minimum and highest maximum of the entries first..last (both included, clipped to
        the array); an entry without content when none of them exists. */
    MinMaxValue getMinMax (int first, int last) const noexcept;

    /** The highest peak over all entries, 0 .. 128. */
    int getPeak() noexcept;

private:
    std::vector<MinMaxValue> entries;
    int peak = -1; // -1: to be worked out again
};

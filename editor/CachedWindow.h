#pragma once

#include "editor/ThumbData.h"

#include <memory>
#include <vector>

class LevelDataSource;

/** The levels of one drawn range, one entry per pixel column and channel, kept until the range, the
    width or the data change. */
class CachedWindow
{
public:
    /** Makes the window hold the levels for numPixels columns from startTime to endTime (seconds);
        false when there is nothing to show (no width, an empty range or no rate). Zoomed in to at
        most one block per pixel, the columns are read from the file itself; otherwise each column
        takes the extremes of the entries it spans. Call with the thumbnail's lock held. */
    bool refillCache (int numPixels, double startTime, double endTime, double rate, int numChannels,
                      int samplesPerThumbSample, LevelDataSource*,
                      const std::vector<std::unique_ptr<ThumbData>>& channels);

    /** Marks the window for refilling at the next refillCache (new levels arrived). */
    void invalidate() noexcept { needsRefilling = true; }

    int getNumPixels() const noexcept { return numPixels; }
    int getNumChannels() const noexcept { return numChannels; }
    /** The levels of one column; an entry without content outside the window. */
    MinMaxValue getEntry (int channel, int pixel) const noexcept;

private:
    std::vector<MinMaxValue> entries; // channel by channel, numPixels each
    double cachedStart = 0.0, cachedTimePerPixel = 0.0;
    int numPixels = 0, numChannels = 0;
    bool needsRefilling = true;
    juce::AudioBuffer<float> samples;

    void fillFromFile (LevelDataSource&, double rate);
    void fillFromEntries (double rate, int samplesPerThumbSample,
                          const std::vector<std::unique_ptr<ThumbData>>& channels);
};

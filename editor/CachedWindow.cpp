/*
 * Builds and serves a per-pixel cache of min/max levels for one drawn time range. refillCache
 * checks its inputs, returns early when nothing changed since the last fill, and otherwise resets
 * the entries and fills them in one of two ways. When a column spans no more than one thumbnail
 * block, it reads raw samples from the level source; otherwise it merges the stored thumbnail
 * entries. getEntry reads the flat channel-major array.
 */
#include "editor/CachedWindow.h"

#include "editor/LevelDataSource.h"

bool CachedWindow::refillCache (int newNumPixels, double startTime, double endTime, double rate,
                                int newNumChannels, int samplesPerThumbSample, LevelDataSource* levelSource,
                                const std::vector<std::unique_ptr<ThumbData>>& channels)
{
    const double timePerPixel = newNumPixels > 0 ? (endTime - startTime) / newNumPixels : 0.0;

    // Bad input invalidates the cache, so the next valid call refills even if its parameters match
    // the old ones.
    if (newNumPixels <= 0 || timePerPixel <= 0.0 || rate <= 0.0 || samplesPerThumbSample <= 0)
    {
        invalidate();
        return false;
    }

    // This is an exact comparison of doubles. Any change in range or zoom refills the cache, and
    // an invalidate() forces a refill.
    if (!needsRefilling && newNumPixels == numPixels && newNumChannels == numChannels
        && startTime == cachedStart && timePerPixel == cachedTimePerPixel)
        return true;

    numPixels = newNumPixels;
    numChannels = juce::jmax (0, newNumChannels);
    cachedStart = startTime;
    cachedTimePerPixel = timePerPixel;
    needsRefilling = false;
    // Every entry starts empty, so columns a fill skips show no content.
    entries.assign ((size_t) numPixels * (size_t) numChannels, MinMaxValue {});

    // Example: at 44100 Hz with 512 samples per block, 1000 pixels over 0.01 s gives 0.441 samples
    // per pixel. That is at most 512, so the file is read.
    if (timePerPixel * rate <= samplesPerThumbSample && levelSource != nullptr)
        fillFromFile (*levelSource, rate);
    else
        fillFromEntries (rate, samplesPerThumbSample, channels);

    return true;
}

MinMaxValue CachedWindow::getEntry (int channel, int pixel) const noexcept
{
    if (!juce::isPositiveAndBelow (channel, numChannels) || !juce::isPositiveAndBelow (pixel, numPixels))
        return {};

    return entries[(size_t) channel * (size_t) numPixels + (size_t) pixel];
}

void CachedWindow::fillFromFile (LevelDataSource& levelSource, double rate)
{
    // Column i covers the samples from boundary(i) up to boundary(i + 1), at least one sample.
    auto boundary
        = [&] (int i) { return (juce::int64) std::llround ((cachedStart + i * cachedTimePerPixel) * rate); };

    const juce::int64 length = levelSource.lengthInSamples;
    // Both ends are clamped to the file, and last lies at least one sample past boundary(0).
    const juce::int64 first = juce::jlimit ((juce::int64) 0, length, boundary (0));
    const juce::int64 last
        = juce::jlimit ((juce::int64) 0, length, juce::jmax (boundary (numPixels), boundary (0) + 1));

    // The whole visible span in one read: at this zoom it is at most one block per column.
    if (last <= first || !levelSource.readSamples (first, (int) (last - first), samples))
        return;

    const int channelCount = juce::jmin (numChannels, samples.getNumChannels());

    for (int pixel = 0; pixel < numPixels; ++pixel)
    {
        const juce::int64 from = boundary (pixel);
        const juce::int64 to = juce::jmin (juce::jmax (boundary (pixel + 1), from + 1), last);

        if (from < first || from >= to)
            continue; // before the file's start or past its end: no content

        for (int channel = 0; channel < channelCount; ++channel)
            entries[(size_t) channel * (size_t) numPixels + (size_t) pixel].setFloat (
                juce::FloatVectorOperations::findMinAndMax (
                    samples.getReadPointer (channel, (int) (from - first)), (int) (to - from)));
    }
}

void CachedWindow::fillFromEntries (double rate, int samplesPerThumbSample,
                                    const std::vector<std::unique_ptr<ThumbData>>& channels)
{
    // Example: 44100 / 512 gives about 86.13 thumbnail entries per second.
    const double entriesPerSecond = rate / samplesPerThumbSample;
    const int channelCount = juce::jmin (numChannels, (int) channels.size());

    for (int channel = 0; channel < channelCount; ++channel)
    {
        const ThumbData& data = *channels[(size_t) channel];

        for (int pixel = 0; pixel < numPixels; ++pixel)
        {
            const auto from
                = juce::roundToInt ((cachedStart + pixel * cachedTimePerPixel) * entriesPerSecond);
            const auto to
                = juce::roundToInt ((cachedStart + (pixel + 1) * cachedTimePerPixel) * entriesPerSecond);

            // A column whose range ends before time zero is left empty.
            if (to < 0)
                continue;

            entries[(size_t) channel * (size_t) numPixels + (size_t) pixel] = data.getMinMax (from, to);
        }
    }
}

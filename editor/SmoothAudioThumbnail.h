#pragma once

#include "editor/CachedWindow.h"
#include "editor/LevelDataSource.h"

#include <juce_audio_utils/juce_audio_utils.h>

/** The thumbnail cache for SmoothAudioThumbnail. The framework's cache stops its background thread
    with a time-out of 2 s and kills it when that runs out, which a loaded machine can make happen;
    this one stops it first and waits for as long as the thread takes to end (a slice in progress
    ends, and an idle thread leaves at once). Destroy the thumbnails that use it before it. */
class ThumbnailCache : public juce::AudioThumbnailCache
{
public:
    using juce::AudioThumbnailCache::AudioThumbnailCache;
    ~ThumbnailCache() override { getTimeSliceThread().stopThread (-1); }
};

/** A reduced picture of an audio file, the lowest and highest level of every block of samples per
    channel, built on the thumbnail cache's background thread and kept in that cache when complete.

    Works with juce::AudioThumbnailCache and keeps its data in the cache's "jatm" form. The input view
    draws from the per-pixel window itself (refillWindow and getWindow under getLock()); the
    interface's own drawing is there for completeness. A change message follows every arrival of new
    levels. Queries and drawing belong to the message thread. */
class SmoothAudioThumbnail : public juce::AudioThumbnailBase
{
public:
    SmoothAudioThumbnail (int samplesPerThumbSample, juce::AudioFormatManager&, juce::AudioThumbnailCache&);
    ~SmoothAudioThumbnail() override;

    void clear() override;
    /** Takes ownership of the source; false when it cannot be read as audio. */
    bool setSource (juce::InputSource*) override;
    /** Takes ownership of the reader. */
    void setReader (juce::AudioFormatReader*, juce::int64 hashCode) override;

    /** Reads a "jatm" record; false, leaving the thumbnail empty, when the record is not one or is cut short.
     */
    bool loadFrom (juce::InputStream&) override;
    void saveTo (juce::OutputStream&) const override;

    int getNumChannels() const noexcept override;
    double getTotalLength() const noexcept override;
    void drawChannel (juce::Graphics&, const juce::Rectangle<int>& area, double startTimeSeconds,
                      double endTimeSeconds, int channelNum, float verticalZoomFactor) override;
    void drawChannels (juce::Graphics&, const juce::Rectangle<int>& area, double startTimeSeconds,
                       double endTimeSeconds, float verticalZoomFactor) override;
    bool isFullyLoaded() const noexcept override;
    juce::int64 getNumSamplesFinished() const noexcept override;
    float getApproximatePeak() const override;
    void getApproximateMinMax (double startTime, double endTime, int channelIndex, float& minValue,
                               float& maxValue) const noexcept override;
    juce::int64 getHashCode() const override;

    void reset (int numChannels, double sampleRate, juce::int64 totalSamples = 0) override;
    void addBlock (juce::int64 sampleNumberInSource, const juce::AudioBuffer<float>& newData,
                   int startOffsetInBuffer, int numSamples) override;

    /** Guards the levels, the counters and the window. */
    const juce::CriticalSection& getLock() const noexcept { return lock; }
    /** Refills the window for a drawn range (see CachedWindow::refillCache); hold getLock(). */
    bool refillWindow (int numPixels, double startTime, double endTime);
    /** Hold getLock() while reading it. */
    const CachedWindow& getWindow() const noexcept { return *window; }
    LevelDataSource* getLevelSource() const noexcept { return source.get(); }
    /** The levels per channel; hold getLock(). */
    const std::vector<std::unique_ptr<ThumbData>>& getChannels() const noexcept { return channels; }
    int getSamplesPerThumbSample() const noexcept { return samplesPerThumbSample; }
    double getSampleRate() const noexcept;

private:
    friend class LevelDataSource;

    juce::AudioFormatManager& formatManagerToUse;
    juce::AudioThumbnailCache& cache;
    std::unique_ptr<LevelDataSource> source;
    std::unique_ptr<CachedWindow> window;
    std::vector<std::unique_ptr<ThumbData>> channels;
    int samplesPerThumbSample;
    juce::int64 totalSamples = 0, numSamplesFinished = 0;
    int numChannels = 0;
    double sampleRate = 0.0;
    juce::CriticalSection lock;
    bool lastLoadSucceeded = false;

    bool setDataSource (std::unique_ptr<LevelDataSource>);
    void clearChannelData(); // with lock held
    void createChannels (int numEntries); // with lock held
    /** Stores entries from thumbIndex on; endSample is the first sample after the ones they cover. */
    void setLevels (const std::vector<std::vector<MinMaxValue>>& values, int thumbIndex,
                    juce::int64 endSample);
};

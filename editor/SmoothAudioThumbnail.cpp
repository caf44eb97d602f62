/*
 * Keeps, for each channel, minimum and maximum levels as signed bytes, each entry covering
 * samplesPerThumbSample samples, and draws them as one column per pixel. Data comes from a
 * LevelDataSource through setLevels on a background thread, from a cache record through loadFrom,
 * or from a writer through reset and addBlock. numSamplesFinished marks how far the data is filled
 * without gaps. lock guards the channels and counters that these threads share. saveTo and
 * loadFrom share one layout: a tag, a header, then two bytes per channel for each entry, one entry
 * after another.
 */
#include "editor/SmoothAudioThumbnail.h"

namespace
{
constexpr int channelLimit = 1024; // far above any audio file; keeps a damaged record from allocating wildly
// Tag, perEntry, total, finished, entry count, channels and rate, then 16 bytes that saveTo writes
// as zeros: 52 bytes in all.
constexpr int headerBytes = 4 + 4 + 8 + 8 + 4 + 4 + 4 + 16;
} // namespace

SmoothAudioThumbnail::SmoothAudioThumbnail (int perEntry, juce::AudioFormatManager& formats,
                                            juce::AudioThumbnailCache& cacheToUse)
    : formatManagerToUse (formats)
    , cache (cacheToUse)
    , window (std::make_unique<CachedWindow>())
    , samplesPerThumbSample (juce::jmax (1, perEntry))
{
}

SmoothAudioThumbnail::~SmoothAudioThumbnail()
{
    clear();
}

void SmoothAudioThumbnail::clear()
{
    // The source leaves the background thread first, without the lock held: its slice in progress
    // may be waiting for the lock.
    source.reset();
    const juce::ScopedLock sl (lock);
    clearChannelData();
}

// Callers hold lock. The change message lets listeners repaint the empty state.
void SmoothAudioThumbnail::clearChannelData()
{
    window->invalidate();
    channels.clear();
    totalSamples = numSamplesFinished = 0;
    numChannels = 0;
    sampleRate = 0.0;
    sendChangeMessage();
}

void SmoothAudioThumbnail::createChannels (int numEntries)
{
    // Only appends up to numChannels and never resizes existing channels, so the paths shown clear
    // first.
    while ((int) channels.size() < numChannels)
        channels.push_back (std::make_unique<ThumbData> (numEntries));
}

bool SmoothAudioThumbnail::setSource (juce::InputSource* newSource)
{
    clear();

    if (newSource == nullptr)
        return false;

    return setDataSource (std::make_unique<LevelDataSource> (*this, newSource));
}

void SmoothAudioThumbnail::setReader (juce::AudioFormatReader* newReader, juce::int64 hashCode)
{
    clear();

    if (newReader != nullptr)
        setDataSource (std::make_unique<LevelDataSource> (*this, newReader, hashCode));
}

bool SmoothAudioThumbnail::setDataSource (std::unique_ptr<LevelDataSource> newSource)
{
    numSamplesFinished = 0;
    auto hasAudio = [this] { return sampleRate > 0.0 && totalSamples > 0; };

    // A finished thumbnail of the same source in the cache spares reading the file. A record that
    // could not be read counts as no record: it would otherwise show an empty file as complete.
    lastLoadSucceeded = false;

    // loadThumb calls back into loadFrom, which sets lastLoadSucceeded. On a hit the source is
    // kept but initialise is not called, so no reading starts.
    if (cache.loadThumb (*this, newSource->hashCode) && lastLoadSucceeded && hasAudio() && isFullyLoaded())
    {
        newSource->lengthInSamples = totalSamples;
        newSource->sampleRate = sampleRate;
        newSource->numChannels = numChannels;
        newSource->numSamplesFinished = numSamplesFinished;
        source = std::move (newSource);
        return true;
    }

    {
        const juce::ScopedLock sl (lock);
        // On a miss, whatever a partial or failed record left behind is discarded.
        clearChannelData();
    }

    source = std::move (newSource);

    const juce::ScopedLock sl (lock);
    // Holding lock while the source joins the background thread makes a first slice's setLevels
    // wait until the shape and channels below are set.
    source->initialise (numSamplesFinished);
    totalSamples = source->lengthInSamples;
    sampleRate = source->sampleRate;
    numChannels = source->numChannels;
    // 1000 samples at 256 per entry give 1 + 3 = 4 entries, the last one partial.
    createChannels (1 + (int) (totalSamples / samplesPerThumbSample));
    return hasAudio();
}

bool SmoothAudioThumbnail::loadFrom (juce::InputStream& rawInput)
{
    juce::BufferedInputStream input (rawInput, 4096);
    char header[headerBytes] = {};

    // Data without the tag leaves the current data as it is; after the tag, any failure leaves the
    // thumbnail empty.
    if (input.read (header, 4) != 4 || std::memcmp (header, "jatm", 4) != 0)
        return false;

    const juce::ScopedLock sl (lock);
    clearChannelData();

    if (input.read (header + 4, headerBytes - 4) != headerBytes - 4)
        return false;

    auto int32At = [&] (int at) { return (int) juce::ByteOrder::littleEndianInt (header + at); };
    auto int64At = [&] (int at) { return (juce::int64) juce::ByteOrder::littleEndianInt64 (header + at); };
    const int perEntry = int32At (4);
    const juce::int64 total = int64At (8);
    const juce::int64 finished = int64At (16);
    const int numEntries = int32At (24);
    const int channelCount = int32At (28);
    const int rate = int32At (32);

    if (perEntry <= 0 || total < 0 || finished < 0 || numEntries < 0 || rate < 0
        || !juce::isPositiveAndNotGreaterThan (channelCount, channelLimit))
        return false;

    const juce::int64 levelBytes = 2 * (juce::int64) numEntries * channelCount;
    const juce::int64 available = input.getNumBytesRemaining();

    // A remaining count of -1 means the length is unknown, and the read takes an int: 1000 entries
    // of 2 channels need 4000 bytes.
    if ((available >= 0 && levelBytes > available) || levelBytes > std::numeric_limits<int>::max())
        return false;

    std::vector<juce::int8> levels ((size_t) levelBytes);

    if (levelBytes > 0 && input.read (levels.data(), (int) levelBytes) != (int) levelBytes)
        return false;

    // Fields are set only after every byte has been read, so a short record changes nothing here.
    samplesPerThumbSample = perEntry;
    totalSamples = total;
    numSamplesFinished = finished;
    numChannels = channelCount;
    sampleRate = rate;
    createChannels (numEntries);

    for (int entry = 0; entry < numEntries; ++entry)
    {
        for (int channel = 0; channel < channelCount; ++channel)
        {
            // Entries are interleaved by channel: entry 3, channel 1 of 2 gives at = 2 * (3 * 2 +
            // 1) = 14.
            const size_t at = 2 * ((size_t) entry * (size_t) channelCount + (size_t) channel);
            (*channels[(size_t) channel])[entry] = MinMaxValue { levels[at], levels[at + 1] };
        }
    }

    lastLoadSucceeded = true;
    return true;
}

void SmoothAudioThumbnail::saveTo (juce::OutputStream& output) const
{
    const juce::ScopedLock sl (lock);
    // The entry count is taken from the first channel.
    const int numEntries = channels.empty() ? 0 : channels.front()->size();

    output.write ("jatm", 4);
    output.writeInt (samplesPerThumbSample);
    output.writeInt64 (totalSamples);
    output.writeInt64 (numSamplesFinished);
    output.writeInt (numEntries);
    output.writeInt (numChannels);
    // The rate is truncated: 44100.5 is written as 44100.
    output.writeInt ((int) sampleRate);
    output.writeInt64 (0);
    output.writeInt64 (0);

    for (int entry = 0; entry < numEntries; ++entry)
    {
        for (const auto& channel : channels)
        {
            const auto& value = (*channel)[entry];
            output.writeByte ((char) value.minValue);
            output.writeByte ((char) value.maxValue);
        }
    }
}

void SmoothAudioThumbnail::setLevels (const std::vector<std::vector<MinMaxValue>>& values, int thumbIndex,
                                      juce::int64 endSample)
{
    const juce::ScopedLock sl (lock);
    // Channels beyond the thumbnail's own are ignored.
    const size_t channelCount = juce::jmin (values.size(), channels.size());

    for (size_t channel = 0; channel < channelCount; ++channel)
        channels[channel]->write (values[channel].data(), thumbIndex, (int) values[channel].size());

    // Only data that joins on to what is finished extends it; a block written ahead of it does not.
    const juce::int64 start = (juce::int64) thumbIndex * samplesPerThumbSample;

    // With finished 512 and 256 per entry, index 2 (start 512) ending at 768 moves finished to
    // 768, but index 4 (start 1024) leaves it at 512.
    if (numSamplesFinished >= start && endSample > numSamplesFinished)
        numSamplesFinished = endSample;

    totalSamples = juce::jmax (numSamplesFinished, totalSamples);
    window->invalidate();
    sendChangeMessage();
}

void SmoothAudioThumbnail::reset (int newNumChannels, double newSampleRate, juce::int64 newTotalSamples)
{
    clear();

    const juce::ScopedLock sl (lock);
    numChannels = juce::jmax (0, newNumChannels);
    sampleRate = newSampleRate;
    totalSamples = newTotalSamples;
    createChannels (1 + (int) (totalSamples / samplesPerThumbSample));
}

void SmoothAudioThumbnail::addBlock (juce::int64 sampleNumberInSource,
                                     const juce::AudioBuffer<float>& newData, int startOffsetInBuffer,
                                     int numSamples)
{
    // Negative or out-of-buffer ranges are ignored.
    if (sampleNumberInSource < 0 || startOffsetInBuffer < 0 || numSamples <= 0
        || startOffsetInBuffer + numSamples > newData.getNumSamples())
        return;

    // Blocks arrive in any size; the entries they touch are worked out from their own samples, so a
    // writer's blocks should start on entry boundaries for the levels to be exact.
    const int firstEntry = (int) (sampleNumberInSource / samplesPerThumbSample);
    // The last entry is rounded up: 300 samples from 256 at 256 per entry give entries 1 and 2,
    // the second holding only 44 samples.
    const int lastEntry
        = (int) ((sampleNumberInSource + numSamples + samplesPerThumbSample - 1) / samplesPerThumbSample);
    const int numEntries = lastEntry - firstEntry;
    const int channelCount = juce::jmin (getNumChannels(), newData.getNumChannels());

    std::vector<std::vector<MinMaxValue>> levels ((size_t) channelCount,
                                                  std::vector<MinMaxValue> ((size_t) numEntries));

    for (int channel = 0; channel < channelCount; ++channel)
    {
        const float* data = newData.getReadPointer (channel, startOffsetInBuffer);

        for (int entry = 0; entry < numEntries; ++entry)
        {
            const int offset = entry * samplesPerThumbSample;
            const int length = juce::jmin (samplesPerThumbSample, numSamples - offset);

            if (length > 0)
                levels[(size_t) channel][(size_t) entry].setFloat (
                    juce::FloatVectorOperations::findMinAndMax (data + offset, length));
        }
    }

    setLevels (levels, firstEntry, sampleNumberInSource + numSamples);
}

int SmoothAudioThumbnail::getNumChannels() const noexcept
{
    const juce::ScopedLock sl (lock);
    return numChannels;
}

double SmoothAudioThumbnail::getTotalLength() const noexcept
{
    const juce::ScopedLock sl (lock);
    return sampleRate > 0.0 ? (double) totalSamples / sampleRate : 0.0;
}

double SmoothAudioThumbnail::getSampleRate() const noexcept
{
    const juce::ScopedLock sl (lock);
    return sampleRate;
}

bool SmoothAudioThumbnail::isFullyLoaded() const noexcept
{
    const juce::ScopedLock sl (lock);
    // Finishing within one entry of the end counts as loaded: total 1000 at 256 per entry needs
    // 744.
    return numSamplesFinished >= totalSamples - samplesPerThumbSample;
}

juce::int64 SmoothAudioThumbnail::getNumSamplesFinished() const noexcept
{
    const juce::ScopedLock sl (lock);
    return numSamplesFinished;
}

float SmoothAudioThumbnail::getApproximatePeak() const
{
    const juce::ScopedLock sl (lock);
    int peak = 0;

    for (const auto& channel : channels)
        peak = juce::jmax (peak, channel->getPeak());

    // Byte levels up to 127 become 0 to 1.
    return (float) juce::jlimit (0, 127, peak) / 127.0f;
}

void SmoothAudioThumbnail::getApproximateMinMax (double startTime, double endTime, int channelIndex,
                                                 float& minValue, float& maxValue) const noexcept
{
    const juce::ScopedLock sl (lock);
    minValue = maxValue = 0.0f;

    if (!juce::isPositiveAndBelow (channelIndex, (int) channels.size()) || sampleRate <= 0.0)
        return;

    // Times become entries, with the end rounded up: rate 1000, 100 per entry and 0.25 s to 0.5 s
    // give entries 2 to 5.
    const int first = juce::jmax (0, (int) std::floor (startTime * sampleRate / samplesPerThumbSample));
    const int last
        = (int) std::floor ((endTime * sampleRate + samplesPerThumbSample - 1) / samplesPerThumbSample);
    const auto& data = *channels[(size_t) channelIndex];

    // A range outside the data has no entries and reads as silence rather than as an inverted range.
    if (first > juce::jmin (last, data.size() - 1))
        return;

    const auto range = data.getMinMax (first, last);
    minValue = range.minValue / 128.0f;
    maxValue = range.maxValue / 128.0f;
}

juce::int64 SmoothAudioThumbnail::getHashCode() const
{
    return source == nullptr ? 0 : source->hashCode;
}

bool SmoothAudioThumbnail::refillWindow (int numPixels, double startTime, double endTime)
{
    // The source is passed so that the window can read samples directly when zoomed in closely.
    return window->refillCache (numPixels, startTime, endTime, sampleRate, numChannels, samplesPerThumbSample,
                                source.get(), channels);
}

void SmoothAudioThumbnail::drawChannel (juce::Graphics& g, const juce::Rectangle<int>& area,
                                        double startTimeSeconds, double endTimeSeconds, int channelNum,
                                        float verticalZoomFactor)
{
    // lock is held through the refill and the drawing, so the data cannot change mid-draw.
    const juce::ScopedLock sl (lock);

    if (!refillWindow (area.getWidth(), startTimeSeconds, endTimeSeconds)
        || !juce::isPositiveAndBelow (channelNum, window->getNumChannels()))
        return;

    const auto clip = g.getClipBounds().getIntersection (area);
    const auto top = (float) area.getY();
    const auto bottom = (float) area.getBottom();
    const auto middle = (top + bottom) * 0.5f;
    // The byte range of 256 steps spans the area at zoom 1: a height of 100 gives 0.39 pixels per
    // step.
    const auto scale = verticalZoomFactor * (bottom - top) / 256.0f;

    juce::RectangleList<float> columns;

    // Only columns inside the clip are built, and they are filled in one call.
    for (int x = clip.getX(); x < clip.getRight(); ++x)
    {
        const auto entry = window->getEntry (channelNum, x - area.getX());

        if (!entry.hasContent())
            continue;

        const auto upper = juce::jmax (top, middle - entry.maxValue * scale);
        const auto lower = juce::jmin (bottom, middle - entry.minValue * scale);
        columns.addWithoutMerging ({ (float) x, upper, 1.0f, lower - upper });
    }

    g.fillRectList (columns);
}

void SmoothAudioThumbnail::drawChannels (juce::Graphics& g, const juce::Rectangle<int>& area,
                                         double startTimeSeconds, double endTimeSeconds,
                                         float verticalZoomFactor)
{
    const int channelCount = getNumChannels();

    for (int channel = 0; channel < channelCount; ++channel)
    {
        // Integer division makes the rows tile without gaps: a height of 100 split over 3 channels
        // gives 0–33, 33–66 and 66–100.
        const int y0 = area.getHeight() * channel / channelCount;
        const int y1 = area.getHeight() * (channel + 1) / channelCount;
        drawChannel (g, { area.getX(), area.getY() + y0, area.getWidth(), y1 - y0 }, startTimeSeconds,
                     endTimeSeconds, channel, verticalZoomFactor);
    }
}

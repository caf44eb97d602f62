/*
 * Drives the input preview. setSource makes a section reader source the master source, wrapped in
 * a resampler when its rate is known. playSection and start set the play state, and the audio
 * callback reads each block from the master source under `callbackLock`. The callback fades out
 * after stop() and ends the preview itself once the read position passes the section end or the
 * file. Positions seen from outside are host-rate samples, converted through the source and host
 * rates. stop() waits on `stopped`, which the callback sets once a block has run while not
 * playing.
 */
#include "plugin/SectionableAudioTransportSource.h"

namespace
{
// Stopping fades the last block over this many samples (about 6 ms at 44.1 kHz): short enough to
// feel immediate, long enough not to click.
constexpr int fadeOutSamples = 256;
// stop() polls `stopped` at this interval up to this many times, about one second in all (500 × 2
// ms).
constexpr int stopPollMilliseconds = 2;
constexpr int stopPollAttempts = 500;
} // namespace

SectionableAudioTransportSource::~SectionableAudioTransportSource()
{
    // Detaching releases the old master source's resources before this object goes.
    setSource (nullptr, 0.0);
}

void SectionableAudioTransportSource::setSource (SectionableAudioFormatReaderSource* newSource,
                                                 double newSourceSampleRate)
{
    // Setting the same source again first detaches it, so it is rewound and prepared afresh like a
    // new one.
    if (source == newSource)
    {
        if (source == nullptr)
            return;
        setSource (nullptr, 0.0);
    }

    std::unique_ptr<juce::ResamplingAudioSource> newResampler;
    juce::AudioSource* newMaster = nullptr;

    if (newSource != nullptr)
    {
        // Each newly attached source plays from the file's start.
        newSource->setNextReadPosition (0);

        if (newSourceSampleRate > 0.0)
        {
            // The resampler does not delete the source and works on two channels.
            newResampler = std::make_unique<juce::ResamplingAudioSource> (newSource, false, 2);
            newMaster = newResampler.get();
        }
        else
        {
            newMaster = newSource;
        }
    }

    // Kept so it can be released after the swap, outside the lock.
    auto* oldMaster = masterSource;
    std::unique_ptr<juce::ResamplingAudioSource> oldResampler;

    {
        // The host may prepare the transport on its own thread meanwhile: the new source is
        // prepared with the settings read under the same lock that prepareToPlay writes them under.
        const juce::ScopedLock sl (callbackLock);
        // The new source is prepared before it becomes the master source, so the callback never
        // reads an unprepared one. When the transport is not yet prepared, prepareToPlay prepares
        // it later.
        if (newMaster != nullptr && isPrepared)
        {
            if (newResampler != nullptr && newSourceSampleRate > 0.0 && sampleRate > 0.0)
                newResampler->setResamplingRatio (newSourceSampleRate / sampleRate);
            newMaster->prepareToPlay (blockSize, sampleRate);
        }

        source = newSource;
        // The old resampler leaves the lock in `oldResampler` and lives until this function
        // returns, so it still exists when its resources are released below.
        oldResampler = std::move (resamplerSource);
        resamplerSource = std::move (newResampler);
        positionableSource = newSource;
        masterSource = newMaster;
        sourceSampleRate = newSourceSampleRate;
        // A new source always starts stopped.
        playing = false;
        inputStreamEOF = false;
    }

    if (oldMaster != nullptr)
        oldMaster->releaseResources();
}

void SectionableAudioTransportSource::start()
{
    if (!playing && masterSource != nullptr)
    {
        {
            const juce::ScopedLock sl (callbackLock);
            playing = true;
            stopped = false;
            inputStreamEOF = false;
        }
        // Listeners learn of the change through the broadcaster.
        sendChangeMessage();
    }
}

void SectionableAudioTransportSource::stop()
{
    if (playing)
    {
        // Written without the lock. The callback sees it in its next block, fades that block and
        // then sets `stopped`.
        playing = false;

        // When no callback runs, the wait times out after about one second and stop() returns
        // anyway.
        for (int n = stopPollAttempts; --n >= 0 && !stopped;)
            juce::Thread::sleep (stopPollMilliseconds);

        sendChangeMessage();
    }
}

void SectionableAudioTransportSource::playSection (juce::int64 startSample, juce::int64 endSample)
{
    {
        const juce::ScopedLock sl (callbackLock);
        if (source == nullptr)
            return;

        // Set together with the position under the lock, so the callback never sees the new end
        // with the old position.
        source->sectionEnd = endSample;
        source->setNextReadPosition (startSample);
        // Drops samples the resampler buffered from the old position, so the section starts at its
        // first sample.
        if (resamplerSource != nullptr)
            resamplerSource->flushBuffers();
        inputStreamEOF = false;
    }
    start();
}

void SectionableAudioTransportSource::prepareToPlay (int samplesPerBlockExpected, double newSampleRate)
{
    const juce::ScopedLock sl (callbackLock);
    sampleRate = newSampleRate;
    blockSize = samplesPerBlockExpected;

    // The ratio is source rate over host rate: a 48 kHz file on a 44.1 kHz host reads about 1.088
    // source samples per output sample.
    if (resamplerSource != nullptr && sourceSampleRate > 0.0 && sampleRate > 0.0)
        resamplerSource->setResamplingRatio (sourceSampleRate / sampleRate);

    if (masterSource != nullptr)
        masterSource->prepareToPlay (samplesPerBlockExpected, sampleRate);

    isPrepared = true;
    inputStreamEOF = false;
}

void SectionableAudioTransportSource::releaseResources()
{
    const juce::ScopedLock sl (callbackLock);
    if (masterSource != nullptr)
        masterSource->releaseResources();
    isPrepared = false;
}

void SectionableAudioTransportSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    const juce::ScopedLock sl (callbackLock);

    // With no source, or once a fade has ended, the block is silence; `stopped` stays true until
    // start().
    if (masterSource == nullptr || stopped)
    {
        info.clearActiveBufferRegion();
        stopped = true;
        return;
    }

    masterSource->getNextAudioBlock (info);

    if (!playing)
    {
        // stop() was called since the last block: fade this one out and end.
        const int fade = juce::jmin (fadeOutSamples, info.numSamples);
        for (int channel = 0; channel < info.buffer->getNumChannels(); ++channel)
        {
            auto* samples = info.buffer->getWritePointer (channel, info.startSample);
            // Linear ramp from full level at the first sample towards zero: over 256 samples,
            // sample 128 is scaled by 0.5.
            for (int k = 0; k < fade; ++k)
                samples[k] *= 1.0f - static_cast<float> (k) / static_cast<float> (fade);
        }

        if (info.numSamples > fade)
            info.buffer->clear (info.startSample + fade, info.numSamples - fade);
    }

    // The position is in source samples and keeps moving past the section end. Passing that end,
    // or one past the file length, ends the preview and tells listeners.
    const juce::int64 position = positionableSource->getNextReadPosition();
    if ((position > positionableSource->getTotalLength() + 1 || position > source->sectionEnd.load())
        && !positionableSource->isLooping())
    {
        playing = false;
        inputStreamEOF = true;
        sendChangeMessage();
    }

    // After a block that ended playing, the next callback outputs silence; stop() takes this as
    // the fade being done.
    stopped = !playing;

    // A gain change ramps across one block instead of stepping.
    if (!juce::approximatelyEqual (gain, lastGain))
        info.buffer->applyGainRamp (info.startSample, info.numSamples, lastGain, gain);
    lastGain = gain;
}

void SectionableAudioTransportSource::setNextReadPosition (juce::int64 newPosition)
{
    const juce::ScopedLock sl (callbackLock);
    if (positionableSource == nullptr)
        return;

    // Host-rate position to source samples: 44100 on a 44.1 kHz host with a 48 kHz file becomes
    // 48000.
    if (sampleRate > 0.0 && sourceSampleRate > 0.0)
        newPosition
            = static_cast<juce::int64> (static_cast<double> (newPosition) * sourceSampleRate / sampleRate);

    positionableSource->setNextReadPosition (newPosition);

    if (resamplerSource != nullptr)
        resamplerSource->flushBuffers();

    inputStreamEOF = false;
}

juce::int64 SectionableAudioTransportSource::getNextReadPosition() const
{
    const juce::ScopedLock sl (callbackLock);
    if (positionableSource == nullptr)
        return 0;

    // The inverse conversion, source samples to host rate; when either rate is unknown the
    // position passes through unchanged.
    const double ratio = (sampleRate > 0.0 && sourceSampleRate > 0.0) ? sampleRate / sourceSampleRate : 1.0;
    return static_cast<juce::int64> (static_cast<double> (positionableSource->getNextReadPosition()) * ratio);
}

juce::int64 SectionableAudioTransportSource::getTotalLength() const
{
    const juce::ScopedLock sl (callbackLock);
    if (positionableSource == nullptr)
        return 0;

    const double ratio = (sampleRate > 0.0 && sourceSampleRate > 0.0) ? sampleRate / sourceSampleRate : 1.0;
    return static_cast<juce::int64> (static_cast<double> (positionableSource->getTotalLength()) * ratio);
}

bool SectionableAudioTransportSource::isLooping() const
{
    const juce::ScopedLock sl (callbackLock);
    return positionableSource != nullptr && positionableSource->isLooping();
}

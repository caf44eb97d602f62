#include "plugin/SectionableAudioFormatReaderSource.h"

SectionableAudioFormatReaderSource::SectionableAudioFormatReaderSource (juce::AudioFormatReader* fileReader)
    : juce::AudioFormatReaderSource (fileReader, true)
{
}

void SectionableAudioFormatReaderSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    if (info.numSamples <= 0)
        return;

    const juce::int64 position = getNextReadPosition();
    const auto count
        = static_cast<int> (juce::jlimit<juce::int64> (0, info.numSamples, sectionEnd.load() - position));

    if (count > 0)
        getAudioFormatReader()->read (info.buffer, info.startSample, count, position, true, true);

    info.buffer->clear (info.startSample + count, info.numSamples - count);

    // The position moves by the whole block even past the section end: the transport's end test
    // compares it with the section end to stop the preview.
    setNextReadPosition (position + info.numSamples);
}

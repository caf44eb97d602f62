#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>

/** A reader source for the input preview that stops at the end of the marked section: samples
    from `sectionEnd` on are silent, while the read position keeps moving with time so that the
    transport notices the end. */
class SectionableAudioFormatReaderSource : public juce::AudioFormatReaderSource
{
public:
    /** Message thread. Takes ownership of `reader`; looping stays off. */
    explicit SectionableAudioFormatReaderSource (juce::AudioFormatReader* fileReader);

    /** Audio thread. Reads straight from the file reader; does not allocate. */
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;

    /** Position in file samples at which the preview ends. Written by the message thread and read by
        the audio thread in its next block: a plain 64-bit value that the platforms we build for store
        and load whole. */
    std::atomic<juce::int64> sectionEnd { 0 };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SectionableAudioFormatReaderSource)
};

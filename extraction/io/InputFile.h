#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <memory>

/** The one place that decides whether a file can be an input: the plug-in's load (for its preview
    and its extractor) and velmora-extract open input files through it, so both refuse the same
    files with the same words. */
namespace InputFile
{
/** Sample rates outside this range are refused: the framework's readers and resamplers, and the
    pipeline's rate-scaled frame sizes, windows and envelopes, are made for rates between these
    (a header claiming 1 Hz or 2 GHz is damage, not audio). */
constexpr double lowestSampleRate = 8000.0;
constexpr double highestSampleRate = 768000.0;

/** A reader for a usable file, or the reason the file was refused. */
struct Opened
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    /** Empty when `reader` is set; otherwise a short sentence the window or the tool shows. */
    juce::String problem;
};

/** The text for a file that is not there (also used by a restored state whose file is missing). */
juce::String notFoundText();

/** Any thread (it only reads the file). Opens `file` with `formats`, refusing: a path that does not
    exist or is not a regular file (a folder, a device such as /dev/zero that never ends, a pipe
    that blocks on opening), a file no registered format can read, a sample rate outside
    lowestSampleRate .. highestSampleRate, no channels or no samples, samples the reader cannot
    decode (a WAV or AIFF file of 12 or 20 bits, which the reader opens but never fills, or a WAV
    whose frames are longer than its samples), and a file cut short (a broken copy or download): for WAV
    and AIFF one whose header claims more samples than the file's size holds, for FLAC one whose
    last whole frame ends before the samples its header promises, for Ogg one whose last page is
    not whole or does not end the stream. Reads at most a few megabytes from the file's end and
    decodes nothing. Never throws. */
Opened open (juce::AudioFormatManager& formats, const juce::File& file);
} // namespace InputFile

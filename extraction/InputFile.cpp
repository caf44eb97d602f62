#include "extraction/InputFile.h"

#include <filesystem>

namespace InputFile
{
namespace
{
juce::String rateText (double rate)
{
    return juce::String (rate, rate == std::floor (rate) ? 0 : 2) + " Hz";
}

/** The frames the file really holds, for formats whose samples lie uncompressed at a fixed offset
    (WAV, AIFF), or -1 when the format cannot tell. A memory map of the whole data range is clipped
    to the file's size, so the end of the mapped section is the last whole frame present; mapping
    reads nothing. */
juce::int64 framesPresent (juce::AudioFormatManager& formats, const juce::AudioFormatReader& reader,
                           const juce::File& file)
{
    for (auto* format : formats)
    {
        if (format->getFormatName() != reader.getFormatName())
            continue;

        std::unique_ptr<juce::MemoryMappedAudioFormatReader> mapped (format->createMemoryMappedReader (file));
        if (mapped == nullptr)
            return -1;
        // Nothing of the data range in the file at all: the map fails, and no frame is present.
        return mapped->mapEntireFile() ? mapped->getMappedSection().getEnd() : 0;
    }
    return -1;
}
} // namespace

juce::String notFoundText()
{
    return "input file not found";
}

Opened open (juce::AudioFormatManager& formats, const juce::File& file)
{
    Opened opened;
    try
    {
        const auto path = file.getFullPathName();
        if (path.isEmpty() || !file.exists())
        {
            opened.problem = notFoundText();
            return opened;
        }

        // A device such as /dev/zero never ends and a pipe blocks on opening.
        std::error_code error;
        if (!std::filesystem::is_regular_file (path.toStdString(), error))
        {
            opened.problem = "not a regular file";
            return opened;
        }

        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        if (reader == nullptr)
        {
            opened.problem = "not an audio file that can be read";
            return opened;
        }

        const double rate = reader->sampleRate;
        if (!(rate >= lowestSampleRate && rate <= highestSampleRate))
        {
            opened.problem = "sample rate of " + rateText (rate) + " is not supported (8 kHz to 768 kHz)";
            return opened;
        }

        if (reader->numChannels == 0 || reader->lengthInSamples <= 0)
        {
            opened.problem = "the file holds no audio";
            return opened;
        }

        const auto present = framesPresent (formats, *reader, file);
        if (present >= 0 && present < reader->lengthInSamples)
        {
            opened.problem = "the file is cut short: it holds " + juce::String (present) + " of the "
                + juce::String (reader->lengthInSamples) + " samples its header promises";
            return opened;
        }

        opened.reader = std::move (reader);
    }
    catch (const std::exception&)
    {
        opened.reader.reset();
        opened.problem = "the file cannot be read";
    }
    return opened;
}
} // namespace InputFile

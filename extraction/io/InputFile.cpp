#include "extraction/io/InputFile.h"

#include <cstring>
#include <filesystem>
#include <vector>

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

//==============================================================================
// Sample layouts. The framework's WAV and AIFF readers refuse compressed encodings, but open a file
// of any bit depth and decode only 8, 16, 24 and 32-bit integers and 32-bit floats: for any other
// depth (a 12 or 20-bit header) they fill nothing, and the caller's buffer keeps whatever it held
// before. The WAV reader also takes a frame to be as long as its samples, whatever the header
// says: 24-bit samples in 4-byte frames would be read from the wrong places.

/** A WAV file's frame length and sample size as its format chunk gives them; found is false when
    no format chunk is found. */
struct WavLayout
{
    bool found = false;
    int channels = 0;
    int bytesPerFrame = 0;
    int bitsPerSample = 0;
};

WavLayout readWavLayout (const juce::File& file)
{
    WavLayout layout;
    juce::FileInputStream in (file);
    char id[4] = {};
    const auto is = [&id] (const char* name) { return std::memcmp (id, name, 4) == 0; };
    if (!in.openedOk() || in.read (id, 4) != 4 || !(is ("RIFF") || is ("RF64")))
        return layout;
    in.skipNextBytes (4);
    if (in.read (id, 4) != 4 || !is ("WAVE"))
        return layout;

    while (in.read (id, 4) == 4)
    {
        const auto size = (juce::int64) (juce::uint32) in.readInt();
        if (is ("fmt "))
        {
            juce::uint8 chunk[16] = {};
            if (in.read (chunk, 16) != 16)
                return layout;
            layout.found = true;
            layout.channels = juce::ByteOrder::littleEndianShort (chunk + 2);
            layout.bytesPerFrame = juce::ByteOrder::littleEndianShort (chunk + 12);
            layout.bitsPerSample = juce::ByteOrder::littleEndianShort (chunk + 14);
            return layout;
        }
        const auto next = in.getPosition() + size + (size & 1);
        if (next >= in.getTotalLength() || !in.setPosition (next))
            break;
    }
    return layout;
}

/** Why the file's samples cannot be decoded, or empty. */
juce::String layoutProblem (const juce::AudioFormatReader& reader, const juce::File& file)
{
    const auto name = reader.getFormatName();
    const bool wav = name == juce::WavAudioFormat().getFormatName();
    if (!wav && name != juce::AiffAudioFormat().getFormatName())
        return {};

    const auto bits = reader.bitsPerSample;
    if (reader.usesFloatingPointData ? bits != 32 : !(bits == 8 || bits == 16 || bits == 24 || bits == 32))
        return "samples of " + juce::String (bits)
            + (reader.usesFloatingPointData ? "-bit floating point" : " bits")
            + " cannot be read (8, 16, 24 or 32 bits, or 32-bit floating point)";

    if (wav)
    {
        const auto layout = readWavLayout (file);
        if (layout.found && layout.bytesPerFrame != layout.channels * layout.bitsPerSample / 8)
            return "samples laid out in frames of " + juce::String (layout.bytesPerFrame) + " bytes for "
                + juce::String (layout.channels) + " channels of " + juce::String (layout.bitsPerSample)
                + " bits cannot be read";
    }
    return {};
}

//==============================================================================
// Compressed files name no data size to measure the file against. The framework's FLAC reader
// returns silence for whatever its frames do not reach, and its Ogg reader takes the last whole
// page for the end of the audio, so a cut-short file reads as a whole one. Both formats end in a
// way that can be checked without decoding: a FLAC stream's last frame carries its sample position
// and a checksum up to the file's last byte, an Ogg stream's last page carries an end-of-stream mark.

/** The last bytes of `file` (at most `count`), with where they start in the file. */
struct FileEnd
{
    std::vector<juce::uint8> bytes;
    juce::int64 start = 0;
};

FileEnd readEnd (juce::FileInputStream& in, juce::int64 from, juce::int64 count)
{
    FileEnd end;
    const auto total = in.getTotalLength();
    end.start = juce::jmax (from, total - count);
    if (end.start >= total || !in.setPosition (end.start))
        return end;
    end.bytes.resize ((size_t) (total - end.start));
    if (in.read (end.bytes.data(), (int) end.bytes.size()) != (int) end.bytes.size())
        end.bytes.clear();
    // A tag that some programs append after the audio (ID3 version 1, 128 bytes) is no part of it.
    const size_t tag = 128;
    if (end.bytes.size() >= tag && std::memcmp (end.bytes.data() + end.bytes.size() - tag, "TAG", 3) == 0)
        end.bytes.resize (end.bytes.size() - tag);
    return end;
}

juce::uint8 crc8 (const juce::uint8* data, size_t size)
{
    juce::uint8 crc = 0;
    for (size_t i = 0; i < size; ++i)
    {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (juce::uint8) ((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

juce::uint16 crc16 (const juce::uint8* data, size_t size)
{
    juce::uint16 crc = 0;
    for (size_t i = 0; i < size; ++i)
    {
        crc ^= (juce::uint16) (data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (juce::uint16) ((crc & 0x8000) != 0 ? (crc << 1) ^ 0x8005 : crc << 1);
    }
    return crc;
}

/** A FLAC frame header at `at`: the frame's first sample and its length, or a length of 0 when the
    bytes there are not a valid header (their checksum included). */
struct FlacFrame
{
    juce::int64 firstSample = 0;
    int length = 0;
};

/** What STREAMINFO says of every frame. */
struct FlacStream
{
    int fixedBlockSize = 0;
    int channels = 0;
    int bitsPerSample = 0;
};

FlacFrame readFlacFrameHeader (const juce::uint8* at, size_t available, const FlacStream& stream)
{
    FlacFrame frame;
    if (available < 6 || at[0] != 0xff || (at[1] & 0xfe) != 0xf8)
        return frame;
    const bool numberedBySample = (at[1] & 1) != 0;
    const int sizeCode = at[2] >> 4, rateCode = at[2] & 15, channelCode = at[3] >> 4;
    const int depthCode = (at[3] >> 1) & 7;
    if (sizeCode == 0 || rateCode == 15 || channelCode > 10 || depthCode == 3 || (at[3] & 1) != 0)
        return frame;
    // A frame of this stream has its channels and depth: bytes that only look like a header
    // seldom do.
    constexpr int depths[] = { 0, 8, 12, 0, 16, 20, 24, 32 };
    if ((channelCode <= 7 ? channelCode + 1 : 2) != stream.channels
        || (depthCode != 0 && depths[depthCode] != stream.bitsPerSample))
        return frame;

    // The frame's or first sample's number, in the UTF-8 style of coding, up to 36 bits.
    size_t p = 4;
    int following = 0;
    juce::uint64 number = at[p];
    if (at[p] >= 0x80)
    {
        while (following < 7 && (at[p] & (0x40 >> following)) != 0)
            ++following;
        if (following == 0 || following > 6)
            return frame;
        number = at[p] & (0x3f >> following);
    }
    ++p;
    for (int i = 0; i < following; ++i, ++p)
    {
        if (p >= available || (at[p] & 0xc0) != 0x80)
            return frame;
        number = (number << 6) | (at[p] & 0x3f);
    }

    int blockSize = 0;
    if (sizeCode == 1)
        blockSize = 192;
    else if (sizeCode <= 5)
        blockSize = 144 << sizeCode;
    else if (sizeCode >= 8)
        blockSize = 1 << sizeCode;
    const int sizeBytes = sizeCode == 6 ? 1 : (sizeCode == 7 ? 2 : 0);
    const int rateBytes = rateCode == 12 ? 1 : (rateCode == 13 || rateCode == 14 ? 2 : 0);
    if (p + (size_t) sizeBytes + (size_t) rateBytes + 1 > available)
        return frame;
    if (sizeBytes > 0)
        blockSize = 1 + (sizeBytes == 1 ? at[p] : (at[p] << 8 | at[p + 1]));
    p += (size_t) (sizeBytes + rateBytes);
    if (crc8 (at, p) != at[p])
        return frame;

    frame.firstSample
        = numberedBySample ? (juce::int64) number : (juce::int64) number * stream.fixedBlockSize;
    frame.length = blockSize;
    return frame;
}

/** For a FLAC file: the samples up to the end of its last whole frame, or -1 when that cannot be
    told. A last frame whose checksum does not reach the file's end was cut: its first sample is
    then as far as the file goes. */
juce::int64 flacSamplesPresent (const juce::File& file, juce::int64 promised)
{
    juce::FileInputStream in (file);
    if (!in.openedOk())
        return -1;

    // An ID3 version 2 tag may come first; then "fLaC" and the metadata blocks, STREAMINFO first.
    juce::uint8 head[10] = {};
    juce::int64 position = 0;
    if (in.read (head, 10) == 10 && std::memcmp (head, "ID3", 3) == 0)
        position = 10 + (head[6] << 21 | head[7] << 14 | head[8] << 7 | head[9])
            + ((head[5] & 0x10) != 0 ? 10 : 0);
    juce::uint8 info[4 + 4 + 34] = {};
    if (!in.setPosition (position) || in.read (info, (int) sizeof (info)) != (int) sizeof (info)
        || std::memcmp (info, "fLaC", 4) != 0 || (info[4] & 0x7f) != 0)
        return -1;
    FlacStream stream;
    stream.fixedBlockSize = info[8] << 8 | info[9];
    const int largestFrame = info[15] << 16 | info[16] << 8 | info[17];
    stream.channels = ((info[20] >> 1) & 7) + 1;
    stream.bitsPerSample = ((info[20] & 1) << 4 | info[21] >> 4) + 1;

    position += 4;
    for (;;)
    {
        juce::uint8 block[4] = {};
        if (!in.setPosition (position) || in.read (block, 4) != 4)
            return 0; // cut inside the metadata: no frame at all
        position += 4 + (block[1] << 16 | block[2] << 8 | block[3]);
        if ((block[0] & 0x80) != 0)
            break;
    }

    // The last frame starts within the largest frame's size of the end (4 MB, above any frame's
    // size, when the encoder did not say), a few frames before it a little further.
    constexpr int framesTried = 8;
    const juce::int64 searched
        = largestFrame > 0 ? (juce::int64) framesTried * (largestFrame + 16) : (juce::int64) 1 << 22;
    const auto end = readEnd (in, position, searched);
    if (end.bytes.empty())
        return end.start >= in.getTotalLength() ? 0 : -1;

    const auto* bytes = end.bytes.data();
    const size_t size = end.bytes.size();
    const auto stored = (juce::uint16) (size >= 2 ? bytes[size - 2] << 8 | bytes[size - 1] : 0);
    juce::int64 cutFrameStart = -1;
    int tried = 0;
    for (size_t at = size >= 2 ? size - 2 : 0; at-- > 0 && tried < framesTried;)
    {
        const auto frame = readFlacFrameHeader (bytes + at, size - at, stream);
        if (frame.length == 0 || frame.firstSample >= promised)
            continue;
        // The frame's checksum is its last two bytes: only a whole last frame's match the file's.
        if (crc16 (bytes + at, size - 2 - at) == stored)
            return frame.firstSample + frame.length;
        if (cutFrameStart < 0)
            cutFrameStart = frame.firstSample;
        ++tried;
    }
    // No frame start in reach at all: nothing to tell by.
    return cutFrameStart;
}

juce::uint32 oggCrc (const juce::uint8* data, size_t size)
{
    juce::uint32 crc = 0;
    for (size_t i = 0; i < size; ++i)
    {
        // The page's own checksum field counts as zeros.
        const juce::uint8 byte = (i >= 22 && i < 26) ? 0 : data[i];
        crc ^= (juce::uint32) byte << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

/** For an Ogg file: whether its last page is whole and ends the stream. */
bool oggEndsWhole (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (!in.openedOk())
        return false;

    // A whole page is at most 27 + 255 + 255 * 255 bytes long.
    const auto end = readEnd (in, 0, 27 + 255 + 255 * 255);
    const auto* bytes = end.bytes.data();
    const size_t size = end.bytes.size();
    for (size_t at = size >= 27 ? size - 27 + 1 : 0; at-- > 0;)
    {
        if (std::memcmp (bytes + at, "OggS", 4) != 0 || bytes[at + 4] != 0)
            continue;
        const size_t segments = bytes[at + 26];
        if (at + 27 + segments > size)
            continue;
        size_t pageSize = 27 + segments;
        for (size_t s = 0; s < segments; ++s)
            pageSize += bytes[at + 27 + s];
        if (at + pageSize != size)
            continue;
        const auto stored = juce::ByteOrder::littleEndianInt (bytes + at + 22);
        if (oggCrc (bytes + at, pageSize) != stored)
            continue;
        constexpr juce::uint8 endOfStream = 4;
        return (bytes[at + 5] & endOfStream) != 0;
    }
    return false;
}

/** Why a compressed file is taken for cut short, or empty. */
juce::String compressedEndProblem (const juce::AudioFormatReader& reader, const juce::File& file)
{
    const auto name = reader.getFormatName();
    if (name == juce::FlacAudioFormat().getFormatName())
    {
        const auto present = flacSamplesPresent (file, reader.lengthInSamples);
        if (present >= 0 && present < reader.lengthInSamples)
            return "the file is cut short: it holds " + juce::String (present) + " of the "
                + juce::String (reader.lengthInSamples) + " samples its header promises";
    }
    else if (name == juce::OggVorbisAudioFormat().getFormatName())
    {
        if (!oggEndsWhole (file))
            return "the file is cut short: the end of its audio stream is missing";
    }
    return {};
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

        opened.problem = layoutProblem (*reader, file);
        if (opened.problem.isNotEmpty())
            return opened;

        const auto present = framesPresent (formats, *reader, file);
        if (present >= 0 && present < reader->lengthInSamples)
        {
            opened.problem = "the file is cut short: it holds " + juce::String (present) + " of the "
                + juce::String (reader->lengthInSamples) + " samples its header promises";
            return opened;
        }

        opened.problem = compressedEndProblem (*reader, file);
        if (opened.problem.isNotEmpty())
            return opened;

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

// Files the readers open but cannot read as they are: sample layouts a reader never fills, and
// compressed files cut short, which read as whole ones.
#include "extraction/io/InputFile.h"
#include "tests/common/WavBytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
class InputFiles : public testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("velmora-input-" + juce::Uuid().toString());
        ASSERT_TRUE (folder.createDirectory());
        formats.registerBasicFormats();
    }

    void TearDown() override { folder.deleteRecursively(); }

    juce::File save (const juce::String& name, const void* data, size_t size)
    {
        const auto file = folder.getChildFile (name);
        EXPECT_TRUE (file.replaceWithData (data, size));
        return file;
    }

    juce::File save (const juce::String& name, const juce::MemoryBlock& bytes, size_t size)
    {
        return save (name, bytes.getData(), juce::jmin (size, bytes.getSize()));
    }

    juce::File save (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        return save (name, bytes, bytes.getSize());
    }

    /** Two seconds of a falling tone with a little noise, so that every frame compresses differently,
        written by the framework's writer for `format`. */
    juce::MemoryBlock encode (juce::AudioFormat& format, int frames, int bits)
    {
        juce::AudioBuffer<float> audio (2, frames);
        std::mt19937 random (11);
        std::uniform_real_distribution<float> noise (-0.01f, 0.01f);
        double phase = 0.0;
        for (int i = 0; i < frames; ++i)
        {
            phase
                += 2.0 * juce::MathConstants<double>::pi * (60.0 + 100.0 * std::exp (-i / 8000.0)) / 44100.0;
            for (int c = 0; c < 2; ++c)
                audio.setSample (c, i, 0.6f * (float) std::sin (phase) + noise (random));
        }

        juce::MemoryBlock bytes;
        {
            std::unique_ptr<juce::AudioFormatWriter> writer (
                format.createWriterFor (new juce::MemoryOutputStream (bytes, false), 44100.0, 2, bits, {},
                                        format.getQualityOptions().size() / 2));
            EXPECT_NE (writer, nullptr);
            if (writer != nullptr)
                writer->writeFromAudioSampleBuffer (audio, 0, frames);
        }
        return bytes;
    }

    juce::File folder;
    juce::AudioFormatManager formats;
};
} // namespace

// The framework's WAV and AIFF readers open these files and report success on every read, yet fill
// nothing: a job's or a thumbnail's reused buffer kept the previous file's samples.
TEST_F (InputFiles, RefusesSampleLayoutsTheReaderDoesNotDecode)
{
    using WavBytes::Layout;
    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
        const char* refusal; // nullptr: opened
    };
    const Case cases[] = {
        { "7-bit PCM, stereo", WavBytes::wav (Layout { 1, 2, 7 }, 4410), "samples of 7 bits cannot be read" },
        { "12-bit PCM, mono", WavBytes::wav (Layout { 1, 1, 12 }, 4410),
          "samples of 12 bits cannot be read" },
        { "12-bit PCM, stereo", WavBytes::wav (Layout { 1, 2, 12 }, 4410),
          "samples of 12 bits cannot be read" },
        { "20-bit PCM", WavBytes::wav (Layout { 1, 2, 20 }, 4410), "samples of 20 bits cannot be read" },
        { "20-bit PCM, extensible", WavBytes::wav (Layout { 1, 2, 20, 0, true }, 4410),
          "samples of 20 bits cannot be read" },
        { "16-bit floating point", WavBytes::wav (Layout { 3, 1, 16 }, 4410),
          "samples of 16-bit floating point cannot be read" },
        { "24-bit samples in 4-byte frames", WavBytes::wav (Layout { 1, 1, 24, 4 }, 4410),
          "frames of 4 bytes for 1 channels of 24 bits cannot be read" },
        { "12-bit AIFF", WavBytes::aiff (1, 12, 4410), "samples of 12 bits cannot be read" },
        { "8-bit PCM", WavBytes::wav (Layout { 1, 2, 8 }, 4410), nullptr },
        { "16-bit PCM", WavBytes::wav (Layout { 1, 2, 16 }, 4410), nullptr },
        { "24-bit PCM", WavBytes::wav (Layout { 1, 1, 24 }, 4410), nullptr },
        { "32-bit PCM", WavBytes::wav (Layout { 1, 1, 32 }, 4410), nullptr },
        { "32-bit floating point", WavBytes::wav (Layout { 3, 2, 32 }, 4410), nullptr },
        { "24-bit PCM, extensible", WavBytes::wav (Layout { 1, 2, 24, 0, true }, 4410), nullptr },
        { "32-bit floating point, extensible", WavBytes::wav (Layout { 3, 1, 32, 0, true }, 4410), nullptr },
        { "16-bit AIFF", WavBytes::aiff (2, 16, 4410), nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const bool aiff = juce::String (c.what).contains ("AIFF");
        const auto opened
            = InputFile::open (formats, save (juce::String (c.what) + (aiff ? ".aiff" : ".wav"), c.bytes));
        if (c.refusal == nullptr)
        {
            ASSERT_NE (opened.reader, nullptr) << opened.problem;
            EXPECT_EQ (opened.reader->lengthInSamples, 4410);
            // The control: every sample the reader gives is one it decoded, none left as it was.
            juce::AudioBuffer<float> samples ((int) opened.reader->numChannels, 4410);
            samples.clear();
            ASSERT_TRUE (opened.reader->read (&samples, 0, 4410, 0, true, true));
            for (int ch = 0; ch < samples.getNumChannels(); ++ch)
                EXPECT_GT (samples.getMagnitude (ch, 0, 4410), 0.0f);
        }
        else
        {
            EXPECT_EQ (opened.reader, nullptr);
            EXPECT_TRUE (opened.problem.contains (c.refusal)) << opened.problem;
        }
    }
}

// The FLAC reader returns silence past the end of what its frames hold, and the Ogg reader takes the
// last whole page for the end: a cut-short file was read as a whole one followed by silence, or as
// a shorter whole one.
TEST_F (InputFiles, RefusesFlacAndOggFilesCutShort)
{
    constexpr int frames = 2 * 44100;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    const auto flac16 = encode (flac, frames, 16);
    const auto flac24 = encode (flac, frames, 24);
    const auto vorbis = encode (ogg, frames, 16);

    // A cut on a frame boundary: the framework's FLAC writer makes frames of one block size, so a
    // file of one block fewer holds the same frames, byte for byte, as the first part of the longer.
    const int blockSize = 4096;
    const auto flacOneBlockShorter = encode (flac, frames - frames % blockSize, 16);
    const auto flacWholeBlocks = encode (flac, frames - frames % blockSize + blockSize, 16);
    ASSERT_EQ (std::memcmp ((const char*) flacWholeBlocks.getData() + 8 + 34 + 100,
                            (const char*) flacOneBlockShorter.getData() + 8 + 34 + 100,
                            flacOneBlockShorter.getSize() - 8 - 34 - 100),
               0)
        << "the shorter file's frames are not the longer file's first frames";

    // A cut on a page boundary: the last page's start.
    const auto lastPageStart = [&vorbis]
    {
        const auto* data = static_cast<const char*> (vorbis.getData());
        for (size_t at = vorbis.getSize() - 4; at > 0; --at)
            if (std::memcmp (data + at, "OggS", 4) == 0)
                return at;
        return (size_t) 0;
    }();
    ASSERT_GT (lastPageStart, vorbis.getSize() / 2);

    struct Case
    {
        const char* what;
        const juce::MemoryBlock& bytes;
        size_t size;
        const char* extension;
        const char* refusal; // nullptr: opened
    };
    const Case cases[] = {
        { "whole 16-bit FLAC", flac16, flac16.getSize(), ".flac", nullptr },
        { "whole 24-bit FLAC", flac24, flac24.getSize(), ".flac", nullptr },
        { "whole FLAC of whole blocks", flacWholeBlocks, flacWholeBlocks.getSize(), ".flac", nullptr },
        { "FLAC without its last byte", flac16, flac16.getSize() - 1, ".flac", "the file is cut short" },
        { "FLAC cut in its last frame", flac24, flac24.getSize() - 2000, ".flac", "the file is cut short" },
        { "FLAC cut half-way", flac16, flac16.getSize() / 2, ".flac", "the file is cut short: it holds" },
        { "FLAC cut after its metadata", flac16, 8 + 34 + 200, ".flac", "the file is cut short" },
        { "FLAC cut after a whole frame", flacWholeBlocks, flacOneBlockShorter.getSize(), ".flac",
          "the file is cut short: it holds 86016 of the 90112 samples" },
        { "whole Ogg Vorbis", vorbis, vorbis.getSize(), ".ogg", nullptr },
        { "Ogg without its last byte", vorbis, vorbis.getSize() - 1, ".ogg", "the file is cut short" },
        { "Ogg cut half-way", vorbis, vorbis.getSize() / 2, ".ogg", "the file is cut short" },
        { "Ogg cut before its last page", vorbis, lastPageStart, ".ogg", "the file is cut short" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto opened
            = InputFile::open (formats, save (juce::String (c.what) + c.extension, c.bytes, c.size));
        if (c.refusal == nullptr)
        {
            ASSERT_NE (opened.reader, nullptr) << opened.problem;
            EXPECT_NEAR ((double) opened.reader->lengthInSamples, (double) frames, 4096.0);
        }
        else
        {
            EXPECT_EQ (opened.reader, nullptr);
            EXPECT_TRUE (opened.problem.contains (c.refusal)) << opened.problem;
        }
    }
}

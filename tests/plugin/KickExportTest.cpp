#include "PluginTestSupport.h"

#include "extraction/io/SamplerMetadata.h"
#include "plugin/KickExport.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <sys/resource.h>

using namespace PluginTest;

namespace
{
std::unique_ptr<juce::AudioFormatReader> openWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    return std::unique_ptr<juce::AudioFormatReader> (
        wav.createReaderFor (file.createInputStream().release(), true));
}

/** A processor with a 48 kHz input and a 2-channel kick of 8000 samples whose first sample is 1.5;
    its copy at the host's 44.1 kHz is shorter and quieter, so an export of the wrong one shows. */
struct ExportFixture
{
    ExportFixture()
    {
        EXPECT_TRUE (p.load (writeKickFile (folder.file ("input.wav"), 48000.0, 0.5)));
        waitForExtraction (p, finished, 1);
        p.prepareToPlay (44100.0, 512); // the host's rate does not matter to the file
        auto kick = rampKick (2, 8000);
        kick.setSample (0, 0, 1.5f);
        kick.setSample (1, 0, -1.5f);
        auto hostRateKick = rampKick (2, 7350);
        hostRateKick.applyGain (0.5f);
        deliverKick (p, kick, hostRateKick);
    }

    juce::StringArray folderContents() const
    {
        juce::StringArray names;
        for (const auto& f : folder.get().findChildFiles (
                 juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false))
            names.add (f.getFileName());
        for (const auto& f : folder.get().findChildFiles (juce::File::findFilesAndDirectories, false))
            if (f.isHidden())
                names.add (f.getFileName());
        names.sort (false);
        return names;
    }

    TempFolder folder;
    BrondalAudioProcessor p;
    ChangeCounter finished { p.extractionFinishedBroadcaster };
};
} // namespace

TEST (KickExport, WritesTheKickAs24BitAtTheInputsRate)
{
    ExportFixture f;
    const auto target = f.folder.file ("kick.wav");
    f.p.exportKick (target);

    const auto reader = openWav (target);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->bitsPerSample, 24u);
    EXPECT_EQ (reader->lengthInSamples, 8000);
    // The sampler chunk names the root note of the kick the extraction found, so that a sampler
    // maps the file to its key.
    const auto rootNoteHz = f.p.getTakenResult()->diagnostics.rootNoteHz;
    ASSERT_GT (rootNoteHz, 0.0);
    const auto pitch = midiPitchFromSamplerMetadata (reader->metadataValues);
    ASSERT_TRUE (pitch.has_value());
    EXPECT_NEAR (*pitch, 69.0 + 12.0 * std::log2 (rootNoteHz / 440.0), 0.01);

    // Raw 24-bit values: 1.5 is clipped to the largest positive value, -1.5 to the smallest.
    juce::MemoryBlock bytes;
    target.loadFileAsData (bytes);
    const auto* data = static_cast<const juce::uint8*> (bytes.getData());
    const char tag[] = "data";
    const auto* found = std::search (data, data + bytes.getSize(), tag, tag + 4);
    ASSERT_NE (found, data + bytes.getSize());
    EXPECT_EQ (juce::ByteOrder::littleEndian24Bit (found + 8), 0x7fffff);

    juce::AudioBuffer<float> back (2, 8000);
    reader->read (&back, 0, 8000, 0, true, true);
    // The file-rate kick's own ramp values (rampKick), not the host-rate copy's.
    EXPECT_NEAR (back.getSample (0, 4000), 4001 / 1.0e6, 1.0e-6);
    EXPECT_NEAR (back.getSample (1, 7999), (100000 + 8000) / 1.0e6, 1.0e-6);
    EXPECT_EQ (f.folderContents(), juce::StringArray ({ "input.wav", "kick.wav" }));
}

TEST (KickExport, ReplacesAnExistingFile)
{
    ExportFixture f;
    const auto target = f.folder.file ("kick.wav");
    target.replaceWithText ("an older export");
    f.p.exportKick (target);
    const auto reader = openWav (target);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 8000);
}

TEST (KickExport, EmptyPathOrNoInputWritesNothing)
{
    ExportFixture f;
    f.p.exportKick (juce::File());
    EXPECT_EQ (f.folderContents(), juce::StringArray ({ "input.wav" }));

    BrondalAudioProcessor empty;
    const auto target = f.folder.file ("kick.wav");
    empty.exportKick (target);
    EXPECT_FALSE (target.exists());
}

TEST (KickExport, FailedExportKeepsTheOldFileAndLeavesNothingBehind)
{
    ExportFixture f;

    // A folder that does not exist: nothing can be created.
    const auto nowhere = f.folder.file ("missing").getChildFile ("kick.wav");
    f.p.exportKick (nowhere);
    EXPECT_FALSE (nowhere.exists());

    // A file-size limit fails the write half-way, like a full disk; it holds for root too.
    const auto target = f.folder.file ("kick.wav");
    target.replaceWithText ("the user's earlier kick");

    rlimit old {};
    ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 20000; // the kick needs 48 kB
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &small), 0);

    const bool written = KickExport::writeKick (target, f.p.extractionOutput, 48000.0);
    f.p.exportKick (target);

    setrlimit (RLIMIT_FSIZE, &old);
    std::signal (SIGXFSZ, oldHandler);

    EXPECT_FALSE (written);
    EXPECT_EQ (target.loadFileAsString(), "the user's earlier kick");
    EXPECT_EQ (f.folderContents(), juce::StringArray ({ "input.wav", "kick.wav" }));
}

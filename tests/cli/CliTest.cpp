/*
 * Drives velmora-extract and the demo-loop generator as a user would, through the shell, and
 * judges them by exit status, by the one-line messages on each stream and by the files left in the
 * working folder. The fixture generates the loop once per suite in a shared inputs folder and
 * gives each test a fresh folder to run in, so namesIn lists exactly what a run wrote. States
 * built with StateFormat are written for --state in the binary wrapper or as plain XML, and
 * --save-state output is read back with readSavedState. The statuses checked are 0 for a kick
 * written, 2 for a refused command line, input or state, 3 for a failed extraction and 4 for an
 * output that cannot be written.
 */
#include "extraction/io/SamplerMetadata.h"
#include "extraction/job/KickSettings.h"
#include "plugin/StateFormat.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// The demo loop's rate; at it 150 ms is 6615 samples and 180 ms is 7938.
constexpr double loopRate = 44100.0;

// status is -1 when the shell did not exit normally; out and err are the two streams, captured
// separately.
struct Outcome
{
    int status = -1;
    juce::String out;
    juce::String err;
};

// Closes the single quote, inserts an escaped one and reopens, so a name like it's becomes
// 'it'\''s' and is passed as one word.
juce::String quoted (const juce::String& text)
{
    return "'" + text.replace ("'", "'\\''") + "'";
}

// Runs a program in `folder` with the shell, keeping its two output streams apart.
Outcome runIn (const juce::File& folder, const juce::String& program, const juce::StringArray& arguments)
{
    // The capture files live in the system temporary folder, not in `folder`, so they never show
    // up in namesIn.
    const auto out = juce::File::createTempFile ("out");
    const auto err = juce::File::createTempFile ("err");
    juce::String command = "cd " + quoted (folder.getFullPathName()) + " && " + quoted (program);
    for (const auto& argument : arguments)
        command << " " << quoted (argument);
    // Each stream goes to its own file, so tests can require an empty standard output while
    // standard error carries the message.
    command << " >" << quoted (out.getFullPathName()) << " 2>" << quoted (err.getFullPathName());

    // WIFEXITED and WEXITSTATUS unpack the wait status returned by std::system.
    const int raw = std::system (command.toRawUTF8());
    Outcome outcome;
    outcome.status = WIFEXITED (raw) ? WEXITSTATUS (raw) : -1;
    outcome.out = out.loadFileAsString();
    outcome.err = err.loadFileAsString();
    out.deleteFile();
    err.deleteFile();
    return outcome;
}

// Lists files and folders below `folder` recursively as relative paths, sorted case-sensitively,
// so the result compares directly with literal arrays such as the one holding "out" before
// "out/kick-48000.wav".
juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry :
         juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getRelativePathFrom (folder));
    names.sort (false);
    return names;
}

// Format, length, loudest sample and decoded audio of one WAV file.
struct WavFacts
{
    double rate = 0.0;
    int channels = 0;
    int bits = 0;
    juce::int64 length = 0;
    float peak = 0.0f;
    juce::AudioBuffer<float> audio;
};

// nullopt when the WAV reader cannot open the file; release hands the stream over, and the true
// argument has it deleted even when opening fails.
std::optional<WavFacts> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return std::nullopt;
    WavFacts facts;
    facts.rate = reader->sampleRate;
    facts.channels = static_cast<int> (reader->numChannels);
    facts.bits = static_cast<int> (reader->bitsPerSample);
    facts.length = reader->lengthInSamples;
    facts.audio.setSize (facts.channels, static_cast<int> (facts.length));
    reader->read (&facts.audio, 0, static_cast<int> (facts.length), 0, true, true);
    // peak ends as the largest absolute sample over every channel.
    for (int ch = 0; ch < facts.channels; ++ch)
        facts.peak = juce::jmax (facts.peak, facts.audio.getMagnitude (ch, 0, facts.audio.getNumSamples()));
    return facts;
}

// Width and height from a PNG's header chunk, or nothing if the file is no PNG.
std::optional<std::pair<int, int>> pngSize (const juce::File& file)
{
    // 24 bytes cover the signature, the first chunk's length and type, and the width and height
    // that follow them.
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData (bytes) || bytes.getSize() < 24)
        return std::nullopt;
    const auto* data = static_cast<const unsigned char*> (bytes.getData());
    // The fixed eight-byte PNG signature; the header chunk's type must sit at offset 12, after its
    // 4-byte length.
    const unsigned char signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    if (std::memcmp (data, signature, sizeof (signature)) != 0 || std::memcmp (data + 12, "IHDR", 4) != 0)
        return std::nullopt;
    // Width and height are stored most significant byte first, at offsets 16 and 20.
    const auto bigEndian = [data] (int at)
    { return (data[at] << 24) | (data[at + 1] << 16) | (data[at + 2] << 8) | data[at + 3]; };
    return std::make_pair (bigEndian (16), bigEndian (20));
}

// True only for equal channel and sample counts and bit-identical floats, so any rounding
// difference counts as a different kick.
bool sameAudio (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch),
                         sizeof (float) * static_cast<size_t> (a.getNumSamples()))
            != 0)
            return false;
    return true;
}

// A state as the plug-in saves it: the binary form a host stores, or its XML document as text.
enum class StateForm
{
    binary,
    xml
};

// Writes the state as XML text or inside the binary wrapper and returns the file; EXPECT is used
// because a fatal assertion cannot sit in a function that returns a value.
juce::File writeState (const juce::File& file, const StateFormat::SavedState& state, StateForm form)
{
    const auto xml = StateFormat::createStateXml (state);
    if (form == StateForm::xml)
    {
        EXPECT_TRUE (xml->writeTo (file));
        return file;
    }
    juce::MemoryBlock bytes;
    StateFormat::copyXmlToBinary (*xml, bytes);
    EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    return file;
}

// Fixture: a suite-wide inputs folder holds loop.wav, and each test runs the tool in its own empty
// folder, removed afterwards.
class ExtractTool : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Allocated once per suite under a fresh UUID name and deleted in TearDownTestSuite.
        inputs = new juce::File (juce::File::getSpecialLocation (juce::File::tempDirectory)
                                     .getChildFile ("velmora-cli-inputs-" + juce::Uuid().toString()));
        ASSERT_TRUE (inputs->createDirectory());
        // Generates the loop once; every test reads this copy through loop().
        const auto made = runIn (*inputs, VELMORA_DEMO_LOOP_PATH, { "loop.wav" });
        ASSERT_EQ (made.status, 0) << made.err;
    }

    static void TearDownTestSuite()
    {
        // Removes the generated loop after every test of the suite has run.
        inputs->deleteRecursively();
        delete inputs;
        inputs = nullptr;
    }

    void SetUp() override
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("velmora-cli-" + juce::Uuid().toString());
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    // The shared loop by absolute path, so tests can pass it from any working folder.
    static juce::File loop() { return inputs->getChildFile ("loop.wav"); }

    // Runs velmora-extract with `folder` as the working directory, so relative output names land
    // there.
    Outcome extract (juce::StringArray arguments) { return runIn (folder, VELMORA_EXTRACT_PATH, arguments); }

    // Also checks that the summary fits on one line before parsing it; text that does not parse
    // gives a var that is not an object.
    static juce::var json (const Outcome& outcome)
    {
        EXPECT_EQ (outcome.out.trimEnd().indexOfChar ('\n'), -1) << "the summary is one line";
        return juce::JSON::parse (outcome.out);
    }

    static inline juce::File* inputs = nullptr;
    juce::File folder;
};
} // namespace

// Runs the generator in a folder of its own, since a plain TEST has no fixture loop.
TEST (DemoLoop, IsTwoBarsOfStereoAt44100)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("velmora-loop-" + juce::Uuid().toString());
    ASSERT_TRUE (folder.createDirectory());
    const auto made = runIn (folder, VELMORA_DEMO_LOOP_PATH, { "loop.wav" });
    EXPECT_EQ (made.status, 0) << made.err;

    const auto facts = readWav (folder.getChildFile ("loop.wav"));
    ASSERT_TRUE (facts.has_value());
    EXPECT_EQ (facts->rate, loopRate);
    EXPECT_EQ (facts->channels, 2);
    // At 120 beats per minute a beat is 0.5 s, so eight beats take 4 s, 176400 samples.
    EXPECT_EQ (facts->length, 4 * 44100) << "two bars of 4/4 at 120 beats per minute";
    EXPECT_NEAR (facts->peak, 0.9f, 0.001f);
    folder.deleteRecursively();
}

TEST_F (ExtractTool, WritesTheKickAsTheExportDoesUnderTheDefaultName)
{
    // An older file of that name is replaced.
    ASSERT_TRUE (folder.getChildFile ("loop-kick.wav").replaceWithText ("stale"));

    // Given only an input, the tool names its output after the input's stem with -kick.wav and
    // writes it in the working folder.
    const auto outcome = extract ({ loop().getFullPathName() });
    ASSERT_EQ (outcome.status, 0) << outcome.err;
    // A successful run writes nothing to standard error and names the written path on standard
    // output.
    EXPECT_TRUE (outcome.err.isEmpty());
    EXPECT_TRUE (outcome.out.contains (folder.getChildFile ("loop-kick.wav").getFullPathName()));

    const auto kick = readWav (folder.getChildFile ("loop-kick.wav"));
    ASSERT_TRUE (kick.has_value());
    EXPECT_EQ (kick->rate, loopRate);
    EXPECT_EQ (kick->bits, 24);
    EXPECT_EQ (kick->channels, 2);
    // 0.18 × 44100 gives at least 7938 samples.
    EXPECT_GE (kick->length, static_cast<juce::int64> (loopRate * 0.18)) << "a kick lasts at least 180 ms";
    EXPECT_GT (kick->peak, 0.1f);
    EXPECT_LE (kick->peak, 1.0f);
    // The stale file was replaced in place; no temporary or second file remains.
    EXPECT_EQ (namesIn (folder), juce::StringArray ({ "loop-kick.wav" })) << "nothing else is left behind";
}

TEST_F (ExtractTool, WritesTheHostRateKickThePlotAndASummary)
{
    ASSERT_TRUE (folder.getChildFile ("out").createDirectory());
    // --host-rate adds a second file, named after -o's stem with -48000 appended.
    const auto outcome = extract ({ loop().getFullPathName(), "-o", "out/kick.wav", "--plot", "out/kick.png",
                                    "--host-rate", "48000", "--json" });
    ASSERT_EQ (outcome.status, 0) << outcome.err;

    const auto kick = readWav (folder.getChildFile ("out/kick.wav"));
    const auto hostKick = readWav (folder.getChildFile ("out/kick-48000.wav"));
    ASSERT_TRUE (kick.has_value());
    ASSERT_TRUE (hostKick.has_value());
    EXPECT_EQ (kick->rate, loopRate);
    EXPECT_EQ (hostKick->rate, 48000.0);
    EXPECT_EQ (hostKick->bits, 24);
    // The host-rate copy is the length rescaled and truncated: a 7938-sample kick would give 7938
    // × 48000 / 44100 = 8640.
    EXPECT_EQ (hostKick->length,
               static_cast<juce::int64> (static_cast<double> (kick->length) * 48000.0 / loopRate));

    const auto plot = pngSize (folder.getChildFile ("out/kick.png"));
    ASSERT_TRUE (plot.has_value());
    EXPECT_EQ (plot->first, 1200);
    EXPECT_EQ (plot->second, 400);

    const auto summary = json (outcome);
    ASSERT_TRUE (summary.isObject()) << outcome.out;
    EXPECT_EQ (summary["input"].toString(), loop().getFullPathName());
    EXPECT_EQ (static_cast<double> (summary["sampleRate"]), loopRate);
    EXPECT_EQ (static_cast<int> (summary["startSample"]), 0);
    // With no markers given the region starts at 0 and spans the 150 ms a loaded file is marked
    // with.
    EXPECT_EQ (static_cast<int> (summary["endSample"]), 6615) << "150 ms at 44.1 kHz";
    EXPECT_EQ (static_cast<juce::int64> (summary["kickLength"]), kick->length);
    EXPECT_TRUE (static_cast<bool> (summary["success"]));
    EXPECT_EQ (summary["message"].toString(), juce::String());
    EXPECT_NEAR (static_cast<double> (summary["peak"]), kick->peak, 1.0e-5);
    // The loop's first kick yields every figure: a field that is missing or null is a fault.
    for (const auto* name :
         { "onsetIndex", "fluxPeakIndex", "firstFrequencyHz", "lastFrequencyHz", "rootNoteHz", "midiNote" })
    {
        // hasProperty tells a missing field apart from one that is present but null or text, which
        // the next check refuses.
        ASSERT_TRUE (summary.getDynamicObject()->hasProperty (name)) << name;
        EXPECT_TRUE (summary[name].isInt() || summary[name].isInt64() || summary[name].isDouble())
            << name << ": " << summary[name].toString();
    }
    // The summary's note is the one the file's sampler chunk keys the kick to.
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (
            wav.createReaderFor (folder.getChildFile ("out/kick.wav").createInputStream().release(), true));
        ASSERT_NE (reader, nullptr);
        // The sampler chunk gives a fractional MIDI pitch; rounded, it must equal the summary's
        // integer note.
        const auto pitch = midiPitchFromSamplerMetadata (reader->metadataValues);
        ASSERT_TRUE (pitch.has_value());
        EXPECT_EQ (static_cast<int> (summary["midiNote"]), std::lround (*pitch));
    }
    // Only the folder the test made and the three outputs; no temporary file remains.
    EXPECT_EQ (namesIn (folder),
               juce::StringArray ({ "out", "out/kick-48000.wav", "out/kick.png", "out/kick.wav" }));
}

TEST_F (ExtractTool, SwitchesReachTheExtraction)
{
    // Compares channel 0 with channel 1 sample by sample, so the audio must have two channels.
    const auto channelsDiffer = [] (const juce::AudioBuffer<float>& audio)
    {
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (audio.getSample (0, i) != audio.getSample (1, i))
                return true;
        return false;
    };

    // The demo loop's bass and hi-hats are panned, so only a mono kick has equal channels.
    ASSERT_EQ (extract ({ loop().getFullPathName(), "-o", "stereo.wav" }).status, 0);
    ASSERT_EQ (extract ({ loop().getFullPathName(), "-o", "mono.wav", "--mono" }).status, 0);
    const auto stereo = readWav (folder.getChildFile ("stereo.wav"));
    const auto mono = readWav (folder.getChildFile ("mono.wav"));
    ASSERT_TRUE (stereo.has_value() && mono.has_value());
    EXPECT_TRUE (channelsDiffer (stereo->audio));
    EXPECT_FALSE (channelsDiffer (mono->audio));

    // Without the mix envelope the kick is the low-passed region, padded to the 180 ms minimum.
    ASSERT_EQ (extract ({ loop().getFullPathName(), "-o", "unmixed.wav", "--no-mix" }).status, 0);
    const auto unmixed = readWav (folder.getChildFile ("unmixed.wav"));
    ASSERT_TRUE (unmixed.has_value());
    // The 6615-sample default region is shorter than the minimum, so the result is exactly 7938
    // samples.
    EXPECT_EQ (unmixed->length, static_cast<juce::int64> (loopRate * 0.18));
    EXPECT_NE (unmixed->length, stereo->length);
}

TEST_F (ExtractTool, ReadsPositionsAsSamplesOrTimes)
{
    struct Case
    {
        juce::StringArray arguments;
        int start, end;
    };
    // Times convert at 44.1 kHz: 340 ms is 14994, 1.25 s is 55125 and 0.5 s is 22050, and both the
    // spaced and the = forms are read. The last end lies far past the 176400-sample loop; with the
    // 1.5 s cap of 66150 samples it becomes 100 + 66150 = 66250.
    const Case cases[] = {
        { { "--start", "1000", "--end", "5000" }, 1000, 5000 },
        { { "--start", "340ms", "--end", "1.25s" }, 14994, 55125 },
        { { "--start=0.5s", "--end=30000" }, 22050, 30000 },
        // Without an end the section loading a file marks is counted from the start.
        { { "--start", "1s" }, 44100, 44100 + 6615 },
        // Markers beyond the file are pulled back; a region longer than 1.5 s is cut to that.
        { { "--start", "100", "--end", "99999999" }, 100, 100 + 66150 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        auto arguments = c.arguments;
        arguments.insert (0, loop().getFullPathName());
        arguments.add ("--json");
        const auto outcome = extract (arguments);
        // Whether the pipeline finds a kick in each of these regions is not the point here.
        EXPECT_TRUE (outcome.status == 0 || outcome.status == 3) << outcome.err;
        // Status 3 still prints a summary, so the markers are checked whichever way the extraction
        // went.
        const auto summary = json (outcome);
        EXPECT_EQ (static_cast<int> (summary["startSample"]), c.start);
        EXPECT_EQ (static_cast<int> (summary["endSample"]), c.end);
    }
}

TEST_F (ExtractTool, RefusesBadCommandLinesWithStatus2)
{
    const auto text = folder.getChildFile ("notes.txt");
    ASSERT_TRUE (text.replaceWithText ("no audio here"));
    const auto input = loop().getFullPathName();

    // Each case is refused before anything is written: no input, a missing file, text, a device,
    // an unknown option, malformed, negative or oversized positions, an option without its value,
    // an unusable host rate, a value on --json, --save-state without a name and a second input.
    const juce::StringArray cases[] = {
        {},
        { folder.getChildFile ("missing.wav").getFullPathName() },
        { text.getFullPathName() },
        { "/dev/zero" },
        { input, "--bogus" },
        { input, "--start", "1.5" },
        { input, "--start", "abc" },
        { input, "--end", "-5" },
        { input, "--end", "5 s" },
        { input, "--start", "12q" },
        { input, "--end", "99999999999" },
        { input, "--end", "100000s" },
        { input, "--end" },
        { input, "--host-rate", "0" },
        { input, "--host-rate", "fast" },
        { input, "--json=yes" },
        { input, "--save-state" },
        { input, input },
    };

    for (const auto& arguments : cases)
    {
        SCOPED_TRACE (arguments.joinIntoString (" "));
        const auto outcome = extract (arguments);
        // Status 2 with empty standard output and one prefixed line on standard error; the folder
        // still holds only notes.txt.
        EXPECT_EQ (outcome.status, 2);
        EXPECT_TRUE (outcome.out.isEmpty());
        EXPECT_TRUE (outcome.err.startsWith ("velmora-extract: ")) << outcome.err;
        EXPECT_EQ (outcome.err.trimEnd().indexOfChar ('\n'), -1) << "one line: " << outcome.err;
        EXPECT_EQ (namesIn (folder), juce::StringArray ({ "notes.txt" }));
    }
}

TEST_F (ExtractTool, AFailedExtractionSaysWhyAndLeavesTheFilesAlone)
{
    const auto existing = folder.getChildFile ("kick.wav");
    ASSERT_TRUE (existing.replaceWithText ("the previous kick"));

    // A region whose start equals its end cannot be extracted, whatever outputs are asked for.
    const auto outcome = extract ({ loop().getFullPathName(), "--start", "1000", "--end", "1000", "-o",
                                    "kick.wav", "--plot", "kick.png", "--host-rate", "48000" });
    EXPECT_EQ (outcome.status, 3);
    EXPECT_EQ (outcome.err.trimEnd(), "velmora-extract: the selected area is too short");
    // The earlier kick.wav is untouched, and neither the plot nor the host-rate file appears.
    EXPECT_EQ (existing.loadFileAsString(), "the previous kick");
    EXPECT_EQ (namesIn (folder), juce::StringArray ({ "kick.wav" }));

    const auto withSummary
        = extract ({ loop().getFullPathName(), "--start", "1000", "--end", "1000", "--json" });
    // With --json the failure still yields a summary, with success false and the same reason that
    // standard error gives.
    EXPECT_EQ (withSummary.status, 3);
    const auto summary = json (withSummary);
    EXPECT_FALSE (static_cast<bool> (summary["success"]));
    EXPECT_EQ (summary["message"].toString(), "the selected area is too short");
}

// Issue 7: a cut-off copy was read as if silence followed, and a damaged rate reached the pipeline.
// The tool refuses what the plug-in's load refuses, saying why.
TEST_F (ExtractTool, RefusesAnInputThePluginWouldRefuseAndSaysWhy)
{
    juce::MemoryBlock bytes;
    ASSERT_TRUE (loop().loadFileAsData (bytes));
    // Writes the first `size` bytes of `data`, so a prefix of the loop makes a cut-off file.
    const auto withBytes = [this] (const char* name, const juce::MemoryBlock& data, size_t size)
    {
        const auto file = folder.getChildFile (name);
        EXPECT_TRUE (file.replaceWithData (data.getData(), size));
        return file;
    };
    // The loop's format chunk with another sample rate.
    const auto withRate = [&] (const char* name, juce::uint32 rate)
    {
        // Copies the loop and searches for the "fmt " chunk from offset 12, past the RIFF header;
        // the rate sits 12 bytes into that chunk, after its id, size, format tag and channel
        // count, least significant byte first. The loop bound keeps all four written bytes inside
        // the block.
        juce::MemoryBlock copy (bytes);
        auto* data = static_cast<char*> (copy.getData());
        for (size_t at = 12; at + 16 <= copy.getSize(); ++at)
            if (std::memcmp (data + at, "fmt ", 4) == 0)
            {
                for (int b = 0; b < 4; ++b)
                    data[at + 12 + (size_t) b] = (char) (rate >> (8 * b));
                break;
            }
        return withBytes (name, copy, copy.getSize());
    };

    struct Case
    {
        const char* what;
        juce::File input;
        const char* reason;
    };
    // Two truncations and two implausible rates; each must be refused with status 2 and a reason
    // naming the kind of damage.
    const Case cases[] = {
        { "half of the file", withBytes ("half.wav", bytes, bytes.getSize() / 2), "the file is cut short" },
        { "its first 300 bytes", withBytes ("300 bytes.wav", bytes, 300), "the file is cut short" },
        { "a rate of 2e9 Hz", withRate ("fast.wav", 2000000000u), "sample rate" },
        { "a rate of 1 Hz", withRate ("slow.wav", 1u), "sample rate" },
    };
    // Taken after the damaged copies exist, so each check requires that a run adds nothing.
    const auto inputsOnly = namesIn (folder);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // --json is passed to show that a refused input prints no summary at all.
        const auto outcome = extract ({ c.input.getFullPathName(), "--json" });
        EXPECT_EQ (outcome.status, 2);
        EXPECT_TRUE (outcome.out.isEmpty()) << "no summary of a refused input";
        EXPECT_TRUE (outcome.err.startsWith ("velmora-extract: cannot read audio from ")) << outcome.err;
        EXPECT_TRUE (outcome.err.contains (c.reason)) << outcome.err;
        EXPECT_EQ (namesIn (folder), inputsOnly) << "nothing written";
    }
}

TEST_F (ExtractTool, AnOutputThatCannotBeWrittenLeavesNoOtherOutputBehind)
{
    // A folder where a file is expected makes that output unwritable; these two block the plot and
    // the host-rate copy of taken.wav.
    ASSERT_TRUE (folder.getChildFile ("taken.png").createDirectory());
    ASSERT_TRUE (folder.getChildFile ("taken-48000.wav").createDirectory());

    // In each case the kick itself could be written, another output cannot: none may appear, and
    // the message names the file asked for, not the temporary file written first.
    struct Case
    {
        juce::StringArray arguments;
        const char* named;
    };
    // The third case fails on the host-rate copy, whose name the tool derives from taken.wav.
    const Case cases[] = {
        { { "-o", "kick.wav", "--plot", "no-such-folder/kick.png" }, "no-such-folder/kick.png" },
        { { "-o", "kick.wav", "--plot", "taken.png" }, "taken.png" },
        { { "-o", "taken.wav", "--host-rate", "48000" }, "taken-48000.wav" },
        { { "-o", "no-such-folder/kick.wav" }, "no-such-folder/kick.wav" },
        { { "-o", "kick.wav", "--save-state", "no-such-folder/kick.state" }, "no-such-folder/kick.state" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        auto arguments = c.arguments;
        arguments.insert (0, loop().getFullPathName());
        const auto outcome = extract (arguments);
        EXPECT_EQ (outcome.status, 4);
        EXPECT_TRUE (outcome.err.startsWith ("velmora-extract: ")) << outcome.err;
        EXPECT_TRUE (outcome.err.contains (folder.getChildFile (c.named).getFullPathName())) << outcome.err;
        // After each failure only the two blocking folders remain: neither the kick nor a
        // temporary file is left.
        EXPECT_EQ (namesIn (folder), juce::StringArray ({ "taken-48000.wav", "taken.png" }));
    }
}

// Issue 23: "-o in.wav" replaced the input with its own kick, and "-o k.wav --plot k.wav" left a
// PNG where the tool said the kick was. Every mode refuses, before writing anything, an output that
// is an input or another output however it is named, and a name whose format it does not write.
TEST_F (ExtractTool, RefusesAnOutputThatWouldOverwriteAnInputOrAnotherOutput)
{
    // One input under several names: link.wav is a symbolic link to in.wav, alias.wav one to
    // x-01.wav and there one to sub; createSymbolicLink is called on the target with the link to
    // create as its argument.
    ASSERT_TRUE (loop().copyFileTo (folder.getChildFile ("in.wav")));
    ASSERT_TRUE (loop().copyFileTo (folder.getChildFile ("x-01.wav")));
    ASSERT_TRUE (folder.getChildFile ("sub").createDirectory());
    ASSERT_TRUE (folder.getChildFile ("in.wav").createSymbolicLink (folder.getChildFile ("link.wav"), false));
    ASSERT_TRUE (
        folder.getChildFile ("x-01.wav").createSymbolicLink (folder.getChildFile ("alias.wav"), false));
    ASSERT_TRUE (loop().copyFileTo (folder.getChildFile ("sub/deep.wav")));
    ASSERT_TRUE (folder.getChildFile ("sub").createSymbolicLink (folder.getChildFile ("there"), false));
    // ::link (existing, new) makes hard.wav and x-02.wav second directory entries for in.wav's
    // file, so only the files' identity, not their paths, shows they are one.
    ASSERT_EQ (::link (folder.getChildFile ("in.wav").getFullPathName().toRawUTF8(),
                       folder.getChildFile ("hard.wav").getFullPathName().toRawUTF8()),
               0);
    ASSERT_EQ (::link (folder.getChildFile ("in.wav").getFullPathName().toRawUTF8(),
                       folder.getChildFile ("x-02.wav").getFullPathName().toRawUTF8()),
               0);
    // An existing output, so the checks below can show that refusals leave it untouched.
    ASSERT_TRUE (folder.getChildFile ("k.wav").replaceWithText ("an earlier kick"));
    StateFormat::SavedState saved;
    saved.startSample = 0;
    // A minimal state for the case where --save-state names the file --state reads.
    writeState (folder.getChildFile ("s.state"), saved, StateForm::binary);

    // Maps each regular file's relative name to its bytes; folders are skipped, and a link to a
    // file reads as its target's contents.
    const auto contents = [this]
    {
        std::map<juce::String, juce::MemoryBlock> bytes;
        for (const auto& name : namesIn (folder))
            if (folder.getChildFile (name).existsAsFile())
                folder.getChildFile (name).loadFileAsData (bytes[name]);
        return bytes;
    };
    const auto before = contents();
    const auto names = namesIn (folder);
    const auto absolute = folder.getChildFile ("in.wav").getFullPathName();

    struct Case
    {
        juce::StringArray arguments;
        juce::String says;
    };
    // Every case must be refused with status 2 before anything is written. With --all and -o x.wav
    // the kicks are numbered x-01.wav, x-02.wav and onward, so an input named x-01.wav, or linked
    // to it, is the first of them, and in.wav collides through its hard link x-02.wav only once
    // that kick is about to be written. --save-state x-07.wav takes a name --all would give a
    // numbered kick.
    const Case cases[] = {
        // The input under each of its names.
        { { "in.wav", "-o", "in.wav" }, "-o " + absolute + " would overwrite the input file" },
        { { "in.wav", "-o", "./in.wav" }, "would overwrite the input file" },
        { { "in.wav", "-o", "sub/../in.wav" }, "would overwrite the input file" },
        { { "sub/deep.wav", "-o", "there/deep.wav" }, "would overwrite the input file" },
        { { "./sub/../in.wav", "-o", absolute }, "would overwrite the input file" },
        { { "link.wav", "-o", "in.wav" }, "would overwrite the input file" },
        { { "in.wav", "-o", "link.wav" }, "would overwrite the input file" },
        { { "in.wav", "-o", "hard.wav" }, "would overwrite the input file" },
        { { "in.wav", "--consensus", "-o", "in.wav" }, "would overwrite the input file" },
        { { "in.wav", "--save-state", "link.wav" }, "--save-state" },
        { { "in.wav", "--state", "s.state", "--save-state", "./s.state" }, "would overwrite the state file" },
        // --all's numbered kicks, known only once found.
        { { "x-01.wav", "--all", "-o", "x.wav" }, "--all would overwrite the input file" },
        { { "x-01.wav", "--all", "-o", "sub/../x.wav" }, "--all would overwrite the input file" },
        { { "alias.wav", "--all", "-o", "x.wav" }, "--all would overwrite the input file" },
        // Only a numbered kick's own name, checked as it is written, shows it is the input.
        { { "in.wav", "--all", "-o", "x.wav" }, "--all's numbered kick" },
        { { "in.wav", "--all", "-o", "x.wav", "--save-state", "x-07.wav" }, "one of --all's numbered kicks" },
        // Two outputs onto one file.
        { { "in.wav", "-o", "k.wav", "--save-state", "k.wav" }, "-o and --save-state would both write" },
        { { "in.wav", "-o", "k.wav", "--save-state", "K.WAV" }, "-o and --save-state would both write" },
        { { "in.wav", "-o", "k.wav", "--host-rate", "48000", "--save-state", "k-48000.wav" },
          "--host-rate and --save-state would both write" },
        { { "in.wav", "--plot", "p.png", "--save-state", "sub/../p.png" }, "--plot and --save-state" },
        // Names of formats not written, and standard output.
        { { "in.wav", "-o", "k.flac" }, "-o writes a WAV file" },
        { { "in.wav", "-o", "k.ogg" }, "-o writes a WAV file" },
        { { "in.wav", "-o", "kick" }, "-o writes a WAV file" },
        { { "in.wav", "-o", "k.wav", "--plot", "k.wav" }, "--plot writes a PNG" },
        { { "in.wav", "--plot", "p.jpg" }, "--plot writes a PNG" },
        { { "in.wav", "-o", "-" }, "standard output" },
        { { "in.wav", "--plot", "-" }, "standard output" },
        { { "in.wav", "--save-state", "-" }, "standard output" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto outcome = extract (c.arguments);
        EXPECT_EQ (outcome.status, 2);
        EXPECT_TRUE (outcome.out.isEmpty()) << outcome.out;
        EXPECT_TRUE (outcome.err.startsWith ("velmora-extract: ")) << outcome.err;
        EXPECT_TRUE (outcome.err.contains (c.says)) << outcome.err;
        EXPECT_EQ (outcome.err.trimEnd().indexOfChar ('\n'), -1) << "one line: " << outcome.err;
        EXPECT_EQ (namesIn (folder), names) << "nothing written";
        // contents() compares bytes as well, so a refusal that rewrote a file under its own name
        // would still fail.
        EXPECT_TRUE (contents() == before) << "every file as it was";
    }

    // What only looks alike is written: another folder, another stem, a name in capitals.
    const juce::StringArray allowed[] = {
        { "x-01.wav", "--all", "-o", "sub/x.wav" },
        { "x-01.wav", "--all", "-o", "x-01.wav" },
        { "in.wav", "-o", "sub/in.wav", "--plot", "sub/in.png" },
        { "in.wav", "-o", "OUT.WAV", "--plot", "P.PNG" },
    };
    // Each of these must succeed: with --all, -o gives only the stem, so -o x-01.wav writes
    // x-01-01.wav and leaves the input x-01.wav alone, sub/x.wav writes sub/x-01.wav, and names in
    // capitals are written as given.
    for (const auto& arguments : allowed)
    {
        SCOPED_TRACE (arguments.joinIntoString (" "));
        const auto outcome = extract (arguments);
        EXPECT_EQ (outcome.status, 0) << outcome.err;
    }
    EXPECT_TRUE (folder.getChildFile ("sub/x-01.wav").existsAsFile());
    EXPECT_TRUE (folder.getChildFile ("x-01-01.wav").existsAsFile());
    EXPECT_TRUE (folder.getChildFile ("OUT.WAV").existsAsFile());
    EXPECT_TRUE (pngSize (folder.getChildFile ("P.PNG")).has_value());
    // Both inputs are byte for byte unchanged after the allowed runs.
    EXPECT_TRUE (contents()["in.wav"] == before.at ("in.wav"));
    EXPECT_TRUE (contents()["x-01.wav"] == before.at ("x-01.wav"));
}

TEST_F (ExtractTool, AStateGivesWhatTheSameOptionsGiveInEitherForm)
{
    // The reference kick: the loop's second kick, from 44100 to 50715 (1 s plus 6615 samples),
    // with three switches set on the command line.
    ASSERT_EQ (extract ({ loop().getFullPathName(), "-o", "options.wav", "--start", "44100", "--end", "50715",
                          "--mono", "--no-mix", "--noise" })
                   .status,
               0);
    const auto expected = readWav (folder.getChildFile ("options.wav"));
    ASSERT_TRUE (expected.has_value());

    // The second kick of the loop, marked in a plug-in that had another file at another rate.
    StateFormat::SavedState state;
    // The stored path and rate differ from the run's; the tool reads the input from its command
    // line, and the kick must not change with them.
    state.inputFilePath = "/nowhere/else.wav";
    state.lastSampleRate = 96000.0;
    state.kickExtracted = true;
    state.startSample = 44100;
    state.endSample = 50715;
    state.settings.stereoOutputEnabled = false;
    state.settings.mixEnvelopeEnabled = false;
    state.settings.noiseEnvelopeEnabled = true;

    // --state must accept both forms and give the same markers and a bit-identical kick.
    for (const auto form : { StateForm::binary, StateForm::xml })
    {
        SCOPED_TRACE (form == StateForm::binary ? "binary" : "xml");
        // One file name serves both forms, so the tool tells them apart by content.
        const auto file = writeState (folder.getChildFile ("state"), state, form);
        const auto outcome = extract (
            { loop().getFullPathName(), "--state", file.getFullPathName(), "-o", "state.wav", "--json" });
        ASSERT_EQ (outcome.status, 0) << outcome.err;
        const auto summary = json (outcome);
        EXPECT_EQ (static_cast<int> (summary["startSample"]), 44100);
        EXPECT_EQ (static_cast<int> (summary["endSample"]), 50715);
        const auto kick = readWav (folder.getChildFile ("state.wav"));
        ASSERT_TRUE (kick.has_value());
        EXPECT_TRUE (sameAudio (kick->audio, expected->audio));
    }
}

TEST_F (ExtractTool, SavesTheStateThePluginWouldHoldAfterTheExtraction)
{
    // --end 150ms is 6615 samples; with no -o the kick goes to loop-kick.wav.
    const auto outcome = extract ({ loop().getFullPathName(), "--end", "150ms", "--noise", "--host-rate",
                                    "48000", "--save-state", "demo.state", "--json" });
    ASSERT_EQ (outcome.status, 0) << outcome.err;
    // The summary's state field holds the absolute path of the saved file.
    EXPECT_EQ (json (outcome)["state"].toString(), folder.getChildFile ("demo.state").getFullPathName());
    const auto kick = readWav (folder.getChildFile ("loop-kick.wav"));
    ASSERT_TRUE (kick.has_value());

    juce::MemoryBlock bytes;
    ASSERT_TRUE (folder.getChildFile ("demo.state").loadFileAsData (bytes));
    StateFormat::SavedState state;
    ASSERT_EQ (StateFormat::readSavedState (bytes.getData(), static_cast<int> (bytes.getSize()), state),
               StateFormat::ReadOutcome::complete);
    EXPECT_EQ (state.inputFilePath, loop().getFullPathName());
    // The host rate asked for is saved as lastSampleRate.
    EXPECT_EQ (state.lastSampleRate, 48000.0);
    EXPECT_EQ (state.kickExtracted, true);
    EXPECT_EQ (state.startSample, 0);
    EXPECT_EQ (state.endSample, 6615);
    EXPECT_EQ (state.settings.noiseEnvelopeEnabled, true);
    // A switch not named on the command line is still saved with a value rather than left absent.
    EXPECT_EQ (state.settings.tonalEnvelopeEnabled, false);
    EXPECT_FALSE (state.playOutputOnChange.has_value()) << "left to the plug-in's own default";
    // Every envelope is fitted to the kick, as the plug-in fits them to each result.
    for (const auto* envelope : { &state.settings.mixEnvelope, &state.settings.sensitivityEnvelope,
                                  &state.settings.noiseEnvelope, &state.settings.tonalEnvelope })
    {
        // Each envelope must carry a length equal to the kick's sample count.
        ASSERT_TRUE (envelope->has_value() && (*envelope)->length.has_value());
        EXPECT_EQ (*(*envelope)->length, kick->length);
    }

    // Read back, the state gives the same kick.
    const auto again = extract ({ loop().getFullPathName(), "--state", "demo.state", "-o", "again.wav" });
    ASSERT_EQ (again.status, 0) << again.err;
    const auto kickAgain = readWav (folder.getChildFile ("again.wav"));
    ASSERT_TRUE (kickAgain.has_value());
    // Bit-identical, so the saved markers and envelopes reproduce the run exactly.
    EXPECT_TRUE (sameAudio (kickAgain->audio, kick->audio));

    // No state is written for a failed extraction.
    const auto failed = extract (
        { loop().getFullPathName(), "--start", "1000", "--end", "1000", "--save-state", "none.state" });
    // Start equal to end fails with status 3, and --save-state then writes nothing.
    EXPECT_EQ (failed.status, 3);
    EXPECT_FALSE (folder.getChildFile ("none.state").exists());
}

TEST_F (ExtractTool, OptionsWinOverTheState)
{
    ASSERT_EQ (extract ({ loop().getFullPathName(), "-o", "defaults.wav" }).status, 0);
    const auto expected = readWav (folder.getChildFile ("defaults.wav"));
    ASSERT_TRUE (expected.has_value());

    // Every setting of this state is taken back to the defaults on the command line.
    StateFormat::SavedState state;
    // Markers and every switch here are the opposite of what the command line below asks for.
    state.startSample = 44100;
    state.endSample = 50715;
    state.settings.smoothReleaseEnabled = false;
    state.settings.stereoOutputEnabled = false;
    state.settings.mixEnvelopeEnabled = false;
    state.settings.sensitivityEnvelopeEnabled = false;
    state.settings.noiseEnvelopeEnabled = true;
    state.settings.tonalEnvelopeEnabled = true;
    const auto file = writeState (folder.getChildFile ("state.bin"), state, StateForm::binary);

    // Command-line markers and switches take precedence, so the result must equal a plain run with
    // defaults; the listed switches are thereby the default values.
    const auto outcome = extract ({ loop().getFullPathName(), "--state", "state.bin", "-o", "kick.wav",
                                    "--json", "--start", "0", "--end", "150ms", "--smooth-release",
                                    "--stereo", "--mix", "--sensitivity", "--no-noise", "--no-tonal" });
    ASSERT_EQ (outcome.status, 0) << outcome.err;
    const auto summary = json (outcome);
    EXPECT_EQ (static_cast<int> (summary["startSample"]), 0);
    EXPECT_EQ (static_cast<int> (summary["endSample"]), 6615);
    const auto kick = readWav (folder.getChildFile ("kick.wav"));
    ASSERT_TRUE (kick.has_value());
    EXPECT_TRUE (sameAudio (kick->audio, expected->audio));
}

TEST_F (ExtractTool, AStateEnvelopeIsTakenAsSavedWithoutStretching)
{
    // The loop relabelled as 88.2 kHz: loading it stretches the default envelopes to twice their
    // length, and a restored state does not.
    const auto fast = readWav (loop());
    // Reads the loop's samples to write them again under a rate label twice as high.
    ASSERT_TRUE (fast.has_value());
    {
        juce::WavAudioFormat wav;
        auto stream = folder.getChildFile ("fast.wav").createOutputStream();
        ASSERT_NE (stream, nullptr);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.release(), 2.0 * loopRate, 2, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (fast->audio, 0, fast->audio.getNumSamples()));
    }
    const auto input = folder.getChildFile ("fast.wav").getFullPathName();
    ASSERT_EQ (extract ({ input, "-o", "defaults.wav" }).status, 0);
    const auto defaults = readWav (folder.getChildFile ("defaults.wav"));
    ASSERT_TRUE (defaults.has_value());

    const auto kickWithEnvelopes = [&] (double stretch) -> std::optional<WavFacts>
    {
        // The default switches and the default envelopes stretched by `stretch`.
        auto settings = KickSettings::defaults();
        settings.rescaleEnvelopes (stretch);
        StateFormat::SavedState state;
        state.settings = PartialKickSettings::of (settings);
        // Written as XML; the tool takes these envelopes at their saved lengths.
        writeState (folder.getChildFile ("state.xml"), state, StateForm::xml);
        const auto outcome = extract ({ input, "--state", "state.xml", "-o", "state.wav" });
        EXPECT_EQ (outcome.status, 0) << outcome.err;
        return readWav (folder.getChildFile ("state.wav"));
    };

    const auto drawnForThisRate = kickWithEnvelopes (2.0);
    ASSERT_TRUE (drawnForThisRate.has_value());
    // Stretched by 2, the saved envelopes match what loading the 88.2 kHz file makes by itself, so
    // the kicks are identical.
    EXPECT_TRUE (sameAudio (drawnForThisRate->audio, defaults->audio));

    const auto drawnForAnother = kickWithEnvelopes (1.0);
    ASSERT_TRUE (drawnForAnother.has_value());
    // Unstretched envelopes are not scaled up on restore, so this kick differs.
    EXPECT_FALSE (sameAudio (drawnForAnother->audio, defaults->audio));
}

TEST_F (ExtractTool, RefusesAStateThatIsNoneOrDamagedWithStatus2)
{
    StateFormat::SavedState damagedEnvelope;
    damagedEnvelope.startSample = 0;
    // An envelope length of -5 is a value no state can hold, so this state reads as damaged.
    damagedEnvelope.settings.mixEnvelope = PartialEnvelope { -5, std::vector<Segment> { { 0, 1.0, 0.0 } } };
    writeState (folder.getChildFile ("damaged.bin"), damagedEnvelope, StateForm::binary);
    // 99999999 lies far beyond maximumEnvelopeLength, 2^21 samples, so this XML also reads as
    // damaged.
    ASSERT_TRUE (folder.getChildFile ("damaged.xml")
                     .replaceWithText ("<PARAMETERS><TONAL-ENVELOPE><LENGTH value=\"99999999\"/><SEGMENTS/>"
                                       "</TONAL-ENVELOPE></PARAMETERS>"));
    // Arbitrary bytes with no wrapper; "empty" below has no bytes at all.
    ASSERT_TRUE (folder.getChildFile ("garbage").replaceWithData ("\x01\x7f\xff junk", 9));
    ASSERT_TRUE (folder.getChildFile ("empty").create());
    // A well-formed document with another root; unclosed.xml has the right root but never closes
    // it.
    ASSERT_TRUE (folder.getChildFile ("other.xml")
                     .replaceWithText ("<PRESET><SLIDERSTARTSAMPLE value=\"5\"/></PRESET>"));
    ASSERT_TRUE (
        folder.getChildFile ("unclosed.xml").replaceWithText ("<PARAMETERS><SLIDERSTARTSAMPLE value=\"5\">"));
    {
        // The binary form with another magic number.
        juce::MemoryBlock bytes;
        StateFormat::copyXmlToBinary (*StateFormat::createStateXml ({}), bytes);
        // Byte 3 is the last byte of the four-byte magic number at the start of the wrapper, so
        // the rest stays intact.
        static_cast<char*> (bytes.getData())[3] = '?';
        ASSERT_TRUE (folder.getChildFile ("magic.bin").replaceWithData (bytes.getData(), bytes.getSize()));
    }
    // Taken after every state file exists; each refusal must leave the listing as it is, with no
    // kick.wav added.
    const auto files = namesIn (folder);

    struct Case
    {
        juce::StringArray state;
        const char* says;
    };
    // Damaged states, data that is not a state, a missing path, a device and --state without a
    // name each give status 2 with the expected phrase in the message.
    const Case cases[] = {
        { { "--state", "damaged.bin" }, "damaged" },
        { { "--state", "damaged.xml" }, "damaged" },
        { { "--state", "garbage" }, "not a saved state" },
        { { "--state", "empty" }, "not a saved state" },
        { { "--state", "other.xml" }, "not a saved state" },
        { { "--state", "unclosed.xml" }, "not a saved state" },
        { { "--state", "magic.bin" }, "not a saved state" },
        { { "--state", "missing.bin" }, "cannot find" },
        { { "--state", "/dev/zero" }, "not a regular file" },
        { { "--state" }, "needs a file name" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.state.joinIntoString (" "));
        auto arguments = juce::StringArray { loop().getFullPathName(), "-o", "kick.wav", "--json" };
        arguments.addArray (c.state);
        const auto outcome = extract (arguments);
        EXPECT_EQ (outcome.status, 2);
        EXPECT_TRUE (outcome.out.isEmpty());
        EXPECT_TRUE (outcome.err.startsWith ("velmora-extract: ")) << outcome.err;
        EXPECT_TRUE (outcome.err.contains (c.says)) << outcome.err;
        EXPECT_EQ (outcome.err.trimEnd().indexOfChar ('\n'), -1) << "one line: " << outcome.err;
        EXPECT_EQ (namesIn (folder), files);
    }
}

TEST_F (ExtractTool, HelpListsEveryOption)
{
    // --help exits with 0 and prints to standard output.
    const auto outcome = extract ({ "--help" });
    EXPECT_EQ (outcome.status, 0);
    // Each option, and the two time examples, must appear somewhere in the help text.
    for (const auto* option : { "--start",
                                "--end",
                                "-o",
                                "--plot",
                                "--host-rate",
                                "--state",
                                "--save-state",
                                "--mix",
                                "--no-mix",
                                "--sensitivity",
                                "--no-sensitivity",
                                "--noise",
                                "--no-noise",
                                "--tonal",
                                "--no-tonal",
                                "--stereo",
                                "--mono",
                                "--smooth-release",
                                "--no-smooth-release",
                                "--json",
                                "1.25s",
                                "340ms" })
        EXPECT_TRUE (outcome.out.contains (option)) << option;
    // Each exit status must begin a line indented by two spaces and be followed by a space, as in
    // a table of statuses.
    for (const auto* status : { "0 ", "2 ", "3 ", "4 " })
        EXPECT_TRUE (outcome.out.contains (juce::String ("\n  ") + status)) << "exit status " << status;
}

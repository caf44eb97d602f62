// velmora-extract's --find and --all, and the note its kicks carry, run as a user runs the tool.
#include "extraction/analysis/RootNote.h"
#include "extraction/io/SamplerMetadata.h"
#include "plugin/StateFormat.h"
#include "tools/demo-loop/DemoLoop.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sys/wait.h>

namespace
{
// Every WAV this fixture writes, and every expected sample position below, uses this rate; the
// same value goes to renderDemoLoop and renderLoop.
constexpr double rate = 44100.0;
// 5 ms at 44100 Hz is 220.5 samples, and the cast truncates that to 220. The value is the slack
// allowed on kick positions and also the exact pre-roll the tool marks before each onset.
constexpr int tolerance = (int) (0.005 * rate);

// Result of one run of the tool: the exit status, or -1 when the shell did not exit normally, plus
// the captured stdout and stderr text.
struct Outcome
{
    int status = -1;
    juce::String out;
    juce::String err;
};

// Each test gets a fresh temporary folder holding loop.wav, and TearDown deletes it, so files
// written by tool runs never carry over into another test.
class KickFindingTool : public testing::Test
{
protected:
    void SetUp() override
    {
        // The Uuid in the folder name keeps concurrent test runs from sharing a folder.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("velmora-find-" + juce::Uuid().toString());
        ASSERT_TRUE (folder.createDirectory());
        // The demo loop is rendered at 120 beats per minute, which puts its kicks at the positions
        // in demoKicks.
        ASSERT_TRUE (write (folder.getChildFile ("loop.wav"), renderDemoLoop (rate, 120.0)));
    }

    void TearDown() override { folder.deleteRecursively(); }

    // Writes stereo 24-bit audio at rate and returns false when the stream or the writer cannot be
    // created, so callers can ASSERT on it.
    static bool write (const juce::File& file, const juce::AudioBuffer<float>& audio)
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
        std::unique_ptr<juce::AudioFormatWriter> writer (
            stream != nullptr ? wav.createWriterFor (stream.get(), rate, 2, 24, {}, 0) : nullptr);
        if (writer == nullptr)
            return false;
        // Once createWriterFor succeeds, the JUCE writer owns the stream, so the unique_ptr must
        // let go of it. If the writer fails, the stream stays with the unique_ptr and is freed
        // there.
        stream.release();
        return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    // Builds one shell command that cds into the folder, so relative names such as loop.wav
    // resolve there. It runs the tool, sends stdout and stderr to files, then reads and deletes
    // those files.
    Outcome extract (const juce::StringArray& arguments) const
    {
        // Wraps text in single quotes and turns each embedded quote into the sequence close,
        // escaped quote, reopen. For example, it's becomes 'it'\''s'. An empty argument becomes ''
        // and so still reaches the tool, which the --onset "" case needs.
        const auto quoted = [] (const juce::String& text) { return "'" + text.replace ("'", "'\\''") + "'"; };
        const auto out = folder.getChildFile ("stdout.txt");
        const auto err = folder.getChildFile ("stderr.txt");
        juce::String command
            = "cd " + quoted (folder.getFullPathName()) + " && " + quoted (VELMORA_EXTRACT_PATH);
        for (const auto& argument : arguments)
            command << " " << quoted (argument);
        command << " >" << quoted (out.getFullPathName()) << " 2>" << quoted (err.getFullPathName());
        // std::system returns a wait status: WEXITSTATUS gives the exit code only when WIFEXITED
        // holds, and a run killed by a signal is reported as -1.
        const int raw = std::system (command.toRawUTF8());
        Outcome outcome { WIFEXITED (raw) ? WEXITSTATUS (raw) : -1, out.loadFileAsString(),
                          err.loadFileAsString() };
        // The capture files are removed because several tests compare namesIn() before and after a
        // run, and leftover capture files would break that comparison.
        out.deleteFile();
        err.deleteFile();
        return outcome;
    }

    // Lists every entry in the folder, not recursing, sorted case-sensitively, so two snapshots
    // compare regardless of directory order.
    juce::StringArray namesIn() const
    {
        juce::StringArray names;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*"))
            names.add (entry.getFile().getFileName());
        names.sort (false);
        return names;
    }

    // Sorting is case-sensitive by character code: '-' (0x2D) comes before '.' (0x2E), so
    // loop-kick-01.wav is listed ahead of loop.wav in the expected arrays.
    juce::StringArray wavNames() const
    {
        juce::StringArray names;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*.wav"))
            names.add (entry.getFile().getFileName());
        names.sort (false);
        return names;
    }

    // Bits per sample and the sampler chunk's pitch of a written kick.
    static std::pair<int, std::optional<double>> readNote (const juce::File& file)
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (
            wav.createReaderFor (file.createInputStream().release(), true));
        // An unreadable file reports 0 bits, so EXPECT_EQ (bits, 24) fails instead of
        // dereferencing a null reader.
        if (reader == nullptr)
            return { 0, std::nullopt };
        return { (int) reader->bitsPerSample, midiPitchFromSamplerMetadata (reader->metadataValues) };
    }

    // The per-test working directory; every relative path given to the tool resolves inside it.
    juce::File folder;
};

// The demo loop's kicks sound on beats 1 and 3 of two bars at 120 beats per minute.
const int demoKicks[] = { 0, 44100, 88200, 132300 };

// --find prints one "kick N: … (sample S" line per kick. With --json it prints one array of
// objects carrying sample and time, and it never writes audio.
TEST_F (KickFindingTool, FindListsEveryKickAsLinesOrAsOneJsonArray)
{
    const auto listed = extract ({ "loop.wav", "--find" });
    ASSERT_EQ (listed.status, 0) << listed.err;
    // trimEnd drops the trailing newline so fromLines does not produce an empty fifth line.
    const auto lines = juce::StringArray::fromLines (listed.out.trimEnd());
    ASSERT_EQ (lines.size(), 4) << listed.out;
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_TRUE (lines[i].startsWith ("kick " + juce::String (i + 1) + ": ")) << lines[i];
        // getIntValue reads the digits right after "(sample " and ignores whatever text follows
        // them.
        const int sample = lines[i].fromFirstOccurrenceOf ("(sample ", false, false).getIntValue();
        EXPECT_NEAR (sample, demoKicks[i], tolerance) << lines[i];
    }

    const auto asJson = extract ({ "loop.wav", "--find", "--json" });
    ASSERT_EQ (asJson.status, 0) << asJson.err;
    const auto list = juce::JSON::parse (asJson.out);
    ASSERT_TRUE (list.isArray()) << asJson.out;
    ASSERT_EQ (list.size(), 4);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_NEAR ((int) list[i]["sample"], demoKicks[i], tolerance);
        // time must be sample / rate, e.g. sample 44100 gives 1.0 s, within 1e-9.
        EXPECT_NEAR ((double) list[i]["time"], (int) list[i]["sample"] / rate, 1e-9);
        EXPECT_FALSE (list[i].hasProperty ("rootNote")) << "--find alone extracts nothing";
    }
    EXPECT_EQ (wavNames(), juce::StringArray ("loop.wav")) << "--find writes no file";
}

// --all writes one file per kick, named from the input stem plus a two-digit number, and lists
// each kick with its region, note and output path.
TEST_F (KickFindingTool, AllExtractsEachKickWithItsNoteInTheSamplerChunk)
{
    const auto run = extract ({ "loop.wav", "--all", "--json" });
    ASSERT_EQ (run.status, 0) << run.err;
    const auto list = juce::JSON::parse (run.out);
    ASSERT_TRUE (list.isArray()) << run.out;
    ASSERT_EQ (list.size(), 4);
    EXPECT_EQ (wavNames(),
               juce::StringArray ({ "loop-kick-01.wav", "loop-kick-02.wav", "loop-kick-03.wav",
                                    "loop-kick-04.wav", "loop.wav" }));

    for (int i = 0; i < 4; ++i)
    {
        const auto& kick = list[i];
        EXPECT_NEAR ((int) kick["sample"], demoKicks[i], tolerance);
        // Marked from 5 ms before the onset to 5 ms before the next.
        const int onset = kick["sample"];
        // The region starts 220 samples before the onset, clamped at 0. An onset at 44100 gives
        // 43880, and the first kick near 0 gives 0.
        EXPECT_EQ ((int) kick["startSample"], std::max (0, onset - tolerance));
        // The last kick has no following onset, so its end is not checked.
        if (i < 3)
        {
            // Each region ends 220 samples before the next kick's reported onset, so neighbouring
            // regions never overlap.
            EXPECT_EQ ((int) kick["endSample"], (int) list[i + 1]["sample"] - tolerance);
        }

        const double hz = kick["rootNoteHz"];
        // The reported name and MIDI number must agree with what rootNoteOf derives from the
        // reported frequency.
        const auto note = rootNoteOf (hz);
        ASSERT_TRUE (note.isKnown()) << run.out;
        EXPECT_EQ (kick["rootNote"].toString(), note.name());
        EXPECT_EQ ((int) kick["midiNote"], note.midiNote);
        // The demo kick's body settles at 48 Hz after starting at 160 Hz: its note lies between.
        EXPECT_GT (hz, 48.0);
        EXPECT_LT (hz, 100.0);

        const auto file = folder.getChildFile ("loop-kick-0" + juce::String (i + 1) + ".wav");
        EXPECT_EQ (kick["output"].toString(), file.getFullPathName());
        const auto [bits, pitch] = readNote (file);
        EXPECT_EQ (bits, 24);
        ASSERT_TRUE (pitch.has_value()) << file.getFileName();
        // The pitch stored in the written file's sampler chunk must match the note's fractional
        // MIDI pitch within 1e-6.
        EXPECT_NEAR (*pitch, note.midiPitch(), 1e-6);
    }

    // As lines, with the note and the file, under the name -o gives.
    const auto lines = extract ({ "loop.wav", "--all", "-o", "drum.wav" });
    ASSERT_EQ (lines.status, 0) << lines.err;
    EXPECT_TRUE (lines.out.contains (", root ")) << lines.out;
    EXPECT_TRUE (lines.out.contains (folder.getChildFile ("drum-04.wav").getFullPathName())) << lines.out;
    EXPECT_TRUE (folder.getChildFile ("drum-01.wav").existsAsFile());
}

TEST_F (KickFindingTool, ASingleExtractionCarriesItsNoteToo)
{
    // Without --find, --all or --consensus, the tool extracts a single kick up to 300 ms. Its
    // default output name is loop-kick.wav.
    const auto run = extract ({ "loop.wav", "--end", "300ms", "--json" });
    ASSERT_EQ (run.status, 0) << run.err;
    const auto summary = juce::JSON::parse (run.out);
    const auto note = rootNoteOf ((double) summary["rootNoteHz"]);
    ASSERT_TRUE (note.isKnown()) << run.out;
    EXPECT_EQ (summary["rootNote"].toString(), note.name());
    const auto [bits, pitch] = readNote (folder.getChildFile ("loop-kick.wav"));
    EXPECT_EQ (bits, 24);
    ASSERT_TRUE (pitch.has_value());
    EXPECT_NEAR (*pitch, note.midiPitch(), 1e-6);
}

TEST_F (KickFindingTool, OnsetKickPicksTheLowBandRule)
{
    // Marked 20 ms before the loop's second kick: both rules find it there, a hard kick.
    const auto byKick
        = extract ({ "loop.wav", "--start", "43218", "--end", "1.3s", "--onset", "kick", "--json" });
    ASSERT_EQ (byKick.status, 0) << byKick.err;
    EXPECT_NEAR ((int) juce::JSON::parse (byKick.out)["onsetIndex"], 44100 - 43218, 0.002 * rate)
        << byKick.out;

    // A soft swell under a hat 60 ms in: only the kick rule sees the swell.
    LoopScore score;
    score.length = (int) (0.5 * rate);
    score.closedHats.push_back ((int) (0.09 * rate));
    auto audio = renderLoop (score);
    // The swell begins at 1323 samples (30 ms), 60 ms before the hat.
    const int kickStart = (int) (0.03 * rate);
    for (int i = kickStart; i < audio.getNumSamples(); ++i)
    {
        const double t = (i - kickStart) / rate;
        // Gain rises linearly from 0 to 1 over 8 ms (about 353 samples) and then holds. It shapes
        // a 55 Hz sine of peak 0.7 that decays with a 150 ms time constant.
        const double swell = std::min (1.0, t / 0.008);
        const auto body = (float) (0.7 * swell * std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * t)
                                   * std::exp (-t / 0.15));
        // The same body goes into both channels on top of the rendered hat.
        audio.addSample (0, i, body);
        audio.addSample (1, i, body);
    }
    ASSERT_TRUE (write (folder.getChildFile ("soft.wav"), audio));
    const auto soft
        = extract ({ "soft.wav", "--end", "400ms", "--onset", "kick", "-o", "rule.wav", "--json" });
    ASSERT_EQ (soft.status, 0) << soft.err;
    // The kick rule must place the onset within 88 samples of 1323, the start of the swell.
    EXPECT_NEAR ((int) juce::JSON::parse (soft.out)["onsetIndex"], kickStart, 0.002 * rate) << soft.out;
    const auto byFlux = extract ({ "soft.wav", "--end", "400ms", "--onset", "flux", "--json" });
    ASSERT_EQ (byFlux.status, 0) << byFlux.err;
    // The flux rule must land more than 2205 samples (50 ms) past the swell's start, that is
    // beyond sample 3528, so it misses the swell.
    EXPECT_GT ((int) juce::JSON::parse (byFlux.out)["onsetIndex"], kickStart + (int) (0.05 * rate))
        << byFlux.out;

    // The rule is a setting of the saved state: a state with it on extracts what --onset kick
    // does, to the sample, and the command line still wins over it.
    StateFormat::SavedState state;
    // The state is serialised through the same StateFormat calls the tool reads with --state.
    state.settings.kickOnsetEnabled = true;
    juce::MemoryBlock bytes;
    StateFormat::copyXmlToBinary (*StateFormat::createStateXml (state), bytes);
    ASSERT_TRUE (folder.getChildFile ("kick.state").replaceWithData (bytes.getData(), bytes.getSize()));
    const auto byState
        = extract ({ "soft.wav", "--end", "400ms", "--state", "kick.state", "-o", "state.wav", "--json" });
    ASSERT_EQ (byState.status, 0) << byState.err;
    // Equal onsetIndex values and byte-identical output files show the state's switch gives
    // exactly what --onset kick gives.
    EXPECT_EQ (juce::JSON::parse (byState.out)["onsetIndex"], juce::JSON::parse (soft.out)["onsetIndex"]);
    EXPECT_TRUE (folder.getChildFile ("state.wav").hasIdenticalContentTo (folder.getChildFile ("rule.wav")));
    // With both --state and --onset flux, the result must match the flux-only run.
    const auto overruled = extract ({ "soft.wav", "--end", "400ms", "--state", "kick.state", "--onset",
                                      "flux", "-o", "overruled.wav", "--json" });
    ASSERT_EQ (overruled.status, 0) << overruled.err;
    EXPECT_EQ (juce::JSON::parse (overruled.out)["onsetIndex"], juce::JSON::parse (byFlux.out)["onsetIndex"]);

    // An unknown rule name and an empty value are both usage errors with exit status 2.
    for (const auto* bad : { "soft", "" })
        EXPECT_EQ (extract ({ "loop.wav", "--onset", bad }).status, 2) << bad;
    // --onset given as the last argument, with no value, is also refused with status 2.
    EXPECT_EQ (extract ({ "loop.wav", "--onset" }).status, 2);
}

TEST_F (KickFindingTool, ConsensusExtractsOneKickFromAllHits)
{
    // --consensus aligns every detected hit and writes a single kick to loop-kick.wav, reporting
    // the hits, their shifts and the region used.
    const auto run = extract ({ "loop.wav", "--consensus", "--json" });
    ASSERT_EQ (run.status, 0) << run.err;
    const auto summary = juce::JSON::parse (run.out);
    EXPECT_TRUE ((bool) summary["success"]) << run.out;
    ASSERT_EQ (summary["hits"].size(), 4) << run.out;
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_NEAR ((int) summary["hits"][i]["sample"], demoKicks[i], tolerance);
        // Each hit's alignment shift stays within 220 samples.
        EXPECT_LE (std::abs ((int) summary["hits"][i]["shift"]), tolerance);
    }
    // The hits are about a second apart: the region is as long as the closest two allow, its kick
    // 5 ms in.
    int closest = 44100 * 2;
    for (int i = 0; i + 1 < 4; ++i)
        closest
            = std::min (closest, (int) summary["hits"][i + 1]["sample"] - (int) summary["hits"][i]["sample"]);
    // The region is exactly as long as the smallest gap between consecutive hits, about 44100
    // here.
    EXPECT_EQ ((int) summary["regionLength"], closest);
    EXPECT_NEAR (closest, 44100, tolerance);
    // Within that region the kick sits about 220 samples (5 ms) in, give or take 88.
    EXPECT_NEAR ((int) summary["onsetIndex"], tolerance, 0.002 * rate) << run.out;

    const auto file = folder.getChildFile ("loop-kick.wav");
    EXPECT_EQ (summary["output"].toString(), file.getFullPathName());
    const auto [bits, pitch] = readNote (file);
    EXPECT_EQ (bits, 24);
    ASSERT_TRUE (pitch.has_value());
    EXPECT_NEAR (*pitch, rootNoteOf ((double) summary["rootNoteHz"]).midiPitch(), 1e-6);
    // Only loop-kick.wav is added, so whatever the consensus step builds in between is gone.
    EXPECT_EQ (wavNames(), juce::StringArray ({ "loop-kick.wav", "loop.wav" }))
        << "no temporary file is left";
}

TEST_F (KickFindingTool, ALoopWithoutKicksListsNothing)
{
    LoopScore score;
    score.length = (int) (2.0 * rate);
    for (int n = 0; n < 4; ++n)
    {
        // Four bass notes start every 0.5 s, each 0.45 s long, alternating 55 and 41.2 Hz. A snare
        // falls 0.25 s after each note starts, and there is no kick.
        score.bass.push_back ({ (int) (n * 0.5 * rate), (int) (0.45 * rate), n % 2 == 0 ? 55.0 : 41.2 });
        score.snares.push_back ({ (int) ((n * 0.5 + 0.25) * rate) });
    }
    ASSERT_TRUE (write (folder.getChildFile ("nokick.wav"), renderLoop (score)));

    // --all with nothing found still exits 0, prints nothing and writes nothing.
    const auto lines = extract ({ "nokick.wav", "--all" });
    EXPECT_EQ (lines.status, 0) << lines.err;
    EXPECT_TRUE (lines.out.isEmpty()) << lines.out;
    const auto asJson = extract ({ "nokick.wav", "--find", "--json" });
    EXPECT_EQ (asJson.status, 0);
    EXPECT_EQ (asJson.out.trim(), "[]");
    EXPECT_EQ (wavNames(), juce::StringArray ({ "loop.wav", "nokick.wav" }));

    const auto noConsensus = extract ({ "nokick.wav", "--consensus" });
    // Consensus with no hits is a distinct failure, status 3 rather than the usage status 2, and
    // it explains itself on stderr.
    EXPECT_EQ (noConsensus.status, 3);
    EXPECT_TRUE (noConsensus.err.contains ("no kick")) << noConsensus.err;

    const auto missing = extract ({ "absent.wav", "--find" });
    // A missing input file is refused with status 2.
    EXPECT_EQ (missing.status, 2);
}

TEST_F (KickFindingTool, EveryModeRefusesTheInputsASingleExtractionRefuses)
{
    juce::MemoryBlock bytes;
    ASSERT_TRUE (folder.getChildFile ("loop.wav").loadFileAsData (bytes));
    // Writes the first size bytes of data under name and returns the bare file name, so relative
    // paths go to the tool.
    const auto withBytes = [this] (const char* name, const juce::MemoryBlock& data, size_t size)
    {
        const auto file = folder.getChildFile (name);
        EXPECT_TRUE (file.replaceWithData (data.getData(), size));
        return file.getFileName();
    };
    // Copies loop.wav and overwrites the sample rate in its fmt chunk. The search starts past the
    // 12-byte RIFF/WAVE header, and the rate sits 12 bytes after "fmt ", after the chunk size,
    // format tag and channel count.
    const auto withRate = [&] (const char* name, juce::uint32 sampleRate)
    {
        juce::MemoryBlock copy (bytes);
        auto* data = static_cast<char*> (copy.getData());
        // at + 16 <= size guarantees the four rate bytes lie inside the copy.
        for (size_t at = 12; at + 16 <= copy.getSize(); ++at)
            if (std::memcmp (data + at, "fmt ", 4) == 0)
            {
                for (int b = 0; b < 4; ++b)
                    data[at + 12 + (size_t) b] = (char) (sampleRate >> (8 * b));
                break;
            }
        return withBytes (name, copy, copy.getSize());
    };
    // A valid WAV header with zero samples.
    ASSERT_TRUE (write (folder.getChildFile ("empty.wav"), juce::AudioBuffer<float> (2, 0)));

    const struct
    {
        juce::String input;
        const char* reason;
    } inputs[] = {
        { withBytes ("half.wav", bytes, bytes.getSize() / 2), "the file is cut short" },
        { withRate ("1hz.wav", 1u), "sample rate" },
        { withRate ("4khz.wav", 4000u), "sample rate" },
        { withRate ("800khz.wav", 800000u), "sample rate" },
        { withRate ("1ghz.wav", 1000000000u), "sample rate" },
        { "empty.wav", "no audio" },
        { "absent.wav", "not found" },
    };
    // This snapshot lets every refused run be checked for having written nothing at all.
    const auto before = namesIn();
    for (const auto& input : inputs)
        for (const auto* mode : { "--find", "--all", "--consensus" })
        {
            SCOPED_TRACE (input.input + " " + mode);
            // Every bad input is tried with each of the three whole-file modes.
            const auto outcome = extract ({ input.input, mode, "--json" });
            EXPECT_EQ (outcome.status, 2);
            EXPECT_TRUE (outcome.out.isEmpty()) << outcome.out;
            EXPECT_TRUE (outcome.err.startsWith ("velmora-extract: cannot read audio from ")) << outcome.err;
            EXPECT_TRUE (outcome.err.contains (input.reason)) << outcome.err;
            EXPECT_EQ (namesIn(), before) << "nothing written";
        }
}

TEST_F (KickFindingTool, AnOptionAModeCannotUseIsRefusedByName)
{
    StateFormat::SavedState state;
    juce::MemoryBlock bytes;
    // A default state, with no switches changed.
    StateFormat::copyXmlToBinary (*StateFormat::createStateXml (state), bytes);
    ASSERT_TRUE (folder.getChildFile ("saved.state").replaceWithData (bytes.getData(), bytes.getSize()));

    const struct
    {
        juce::StringArray arguments;
        const char* named;
    } cases[] = {
        { { "--find", "--plot", "p.png" }, "--plot" },
        { { "--all", "--plot", "p.png" }, "--plot" },
        { { "--consensus", "--plot", "p.png" }, "--plot" },
        { { "--find", "--host-rate", "48000" }, "--host-rate" },
        { { "--all", "--host-rate", "48000" }, "--host-rate" },
        { { "--consensus", "--host-rate", "48000" }, "--host-rate" },
        { { "--find", "--save-state", "s.state" }, "--save-state" },
        { { "--all", "--save-state", "s.state" }, "--save-state" },
        { { "--consensus", "--save-state", "s.state" }, "--save-state" },
        { { "--find", "--state", "saved.state" }, "--state" },
        { { "--all", "--consensus" }, "--consensus" },
        // A state the mode would use must be there and whole.
        { { "--consensus", "--state", "/missing/saved.state" }, "saved.state" },
        { { "--all", "--state", "loop.wav" }, "" },
    };
    const auto before = namesIn();
    for (const auto& c : cases)
    {
        // The input goes first, ahead of the mode and the option being tested.
        auto arguments = c.arguments;
        arguments.insert (0, "loop.wav");
        SCOPED_TRACE (arguments.joinIntoString (" "));
        const auto outcome = extract (arguments);
        EXPECT_EQ (outcome.status, 2);
        EXPECT_TRUE (outcome.out.isEmpty()) << outcome.out;
        EXPECT_TRUE (outcome.err.contains (c.named)) << outcome.err;
        EXPECT_EQ (namesIn(), before) << "nothing written";
    }
}

TEST_F (KickFindingTool, TheWholeFileModesUseTheMarkersAndTheState)
{
    // The markers limit the search: the loop's last two kicks only, listed at their file positions.
    const auto listed = extract ({ "loop.wav", "--find", "--start", "1.5s", "--end", "200000", "--json" });
    ASSERT_EQ (listed.status, 0) << listed.err;
    const auto list = juce::JSON::parse (listed.out);
    ASSERT_EQ (list.size(), 2) << listed.out;
    EXPECT_NEAR ((int) list[0]["sample"], demoKicks[2], tolerance);
    EXPECT_NEAR ((int) list[1]["sample"], demoKicks[3], tolerance);

    // Starting at 0.5 s (22050) excludes the kick at 0, leaving three hits, the first at 44100.
    const auto consensus = extract ({ "loop.wav", "--consensus", "--start", "0.5s", "--json" });
    ASSERT_EQ (consensus.status, 0) << consensus.err;
    const auto hits = juce::JSON::parse (consensus.out)["hits"];
    ASSERT_EQ (hits.size(), 3) << consensus.out;
    EXPECT_NEAR ((int) hits[0]["sample"], demoKicks[1], tolerance);

    // A state's switches reach each kick of --all: with mono output on, both channels are equal.
    StateFormat::SavedState state;
    state.settings.stereoOutputEnabled = false;
    juce::MemoryBlock bytes;
    StateFormat::copyXmlToBinary (*StateFormat::createStateXml (state), bytes);
    ASSERT_TRUE (folder.getChildFile ("mono.state").replaceWithData (bytes.getData(), bytes.getSize()));
    // The empty string means no state, giving a stereo baseline to compare against the mono.state
    // run.
    for (const auto* stateFile : { "", "mono.state" })
    {
        // 0.9 s is sample 39690, before the second kick at 44100, so k-01.wav holds the kick at
        // sample 0.
        juce::StringArray arguments { "loop.wav", "--all", "--end", "0.9s", "-o", "k.wav" };
        if (*stateFile != 0)
            arguments.addArray ({ "--state", stateFile });
        const auto run = extract (arguments);
        ASSERT_EQ (run.status, 0) << run.err;
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (
            wav.createReaderFor (folder.getChildFile ("k-01.wav").createInputStream().release(), true));
        ASSERT_NE (reader, nullptr);
        // The buffer has two channels, and read fills both left and right from the file.
        juce::AudioBuffer<float> kick (2, (int) reader->lengthInSamples);
        reader->read (&kick, 0, kick.getNumSamples(), 0, true, true);
        float difference = 0.0f;
        for (int i = 0; i < kick.getNumSamples(); ++i)
            difference = std::max (difference, std::abs (kick.getSample (0, i) - kick.getSample (1, i)));
        if (*stateFile != 0)
            EXPECT_EQ (difference, 0.0f) << "the state's mono output";
        else
            EXPECT_GT (difference, 0.0f) << "the loop's hats are panned: a stereo kick differs";
    }
}

TEST_F (KickFindingTool, HelpNamesTheNewModes)
{
    const auto help = extract ({ "--help" });
    EXPECT_EQ (help.status, 0);
    // --help must exit 0 and mention every mode and the --onset option.
    for (const auto* option : { "--find", "--all", "--consensus", "--onset" })
        EXPECT_TRUE (help.out.contains (option)) << option;
}
} // namespace

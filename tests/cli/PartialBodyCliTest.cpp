// velmora-extract's --full-body and --sine-body, run as a user runs the tool: the flag gives the kick
// a saved state with the switch gives, and the flag wins over the state.
#include "plugin/StateFormat.h"
#include "tools/demo-loop/DemoLoop.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>

namespace
{
// Rate of the rendered loop and of loop.wav.
constexpr double rate = 44100.0;

// Single-quotes text for the shell, turning each embedded quote into '\'' so every argument
// arrives whole.
juce::String quoted (const juce::String& text)
{
    return "'" + text.replace ("'", "'\\''") + "'";
}

// Each test renders the demo loop into loop.wav, stored as 24-bit stereo in a fresh temporary
// folder that TearDown deletes.
class FullBodyTool : public testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("velmora-body-" + juce::Uuid().toString());
        ASSERT_TRUE (folder.createDirectory());
        const auto loop = renderDemoLoop (rate, 120.0);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::OutputStream> stream (
            folder.getChildFile ("loop.wav").createOutputStream().release());
        ASSERT_NE (stream, nullptr);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), rate, 2, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        // After createWriterFor succeeds the writer owns the stream, so the unique_ptr gives it up
        // to avoid deleting it twice.
        stream.release();
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (loop, 0, loop.getNumSamples()));
    }

    void TearDown() override { folder.deleteRecursively(); }

    /** Runs the tool in the folder; its exit status. */
    int extract (const juce::StringArray& arguments) const
    {
        // The same markers in every run, whatever a state holds.
        juce::String command = "cd " + quoted (folder.getFullPathName()) + " && "
            + quoted (VELMORA_EXTRACT_PATH) + " --start 0 --end 150ms";
        for (const auto& argument : arguments)
            command << " " << quoted (argument);
        // Output is discarded; tests compare only the exit status and the written files.
        command << " >/dev/null 2>&1";
        const int raw = std::system (command.toRawUTF8());
        return WIFEXITED (raw) ? WEXITSTATUS (raw) : -1;
    }

    juce::File file (const char* name) const { return folder.getChildFile (name); }

    juce::File folder;
};
} // namespace

TEST_F (FullBodyTool, TheFlagGivesTheKickOfAStateWithTheSwitchAndWinsOverIt)
{
    ASSERT_EQ (extract ({ "loop.wav", "--full-body", "-o", "flag.wav" }), 0);
    // The plain run, with no body switch, is the baseline both others are measured against.
    ASSERT_EQ (extract ({ "loop.wav", "-o", "plain.wav" }), 0);

    StateFormat::SavedState state;
    // A state with only the partial-body switch on, serialised the way --state reads it.
    state.settings.partialBodyEnabled = true;
    juce::MemoryBlock bytes;
    StateFormat::copyXmlToBinary (*StateFormat::createStateXml (state), bytes);
    ASSERT_TRUE (file ("body.state").replaceWithData (bytes.getData(), bytes.getSize()));
    ASSERT_EQ (extract ({ "loop.wav", "--state", "body.state", "-o", "state.wav" }), 0);
    // --sine-body given together with the state must undo the state's switch.
    ASSERT_EQ (extract ({ "loop.wav", "--state", "body.state", "--sine-body", "-o", "overruled.wav" }), 0);

    EXPECT_TRUE (file ("state.wav").hasIdenticalContentTo (file ("flag.wav")));
    // The flag must change the output, otherwise the identity checks would prove nothing.
    EXPECT_FALSE (file ("flag.wav").hasIdenticalContentTo (file ("plain.wav")));
    EXPECT_TRUE (file ("overruled.wav").hasIdenticalContentTo (file ("plain.wav")));
}

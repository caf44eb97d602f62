/*
 * Runs the velmora-app-settings tool through the shell in a fresh temporary folder per test and
 * checks the settings file it leaves behind. Before each test the fixture writes demoState's
 * bytes, the binary wrapper built by StateFormat, to demo.state. appSettings runs the tool from
 * inside that folder, so relative names resolve there, and returns its exit status with the
 * combined output. restoredState decodes the base64 filterState value of a parsed settings file,
 * so each test compares the stored bytes directly with the fixture's state.
 */
#include "plugin/StateFormat.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sys/wait.h>

// Runs velmora-app-settings on states and settings files in a folder of its own, and reads the
// settings back the way the Standalone app's properties file does.
namespace
{
// status stays -1 when the shell did not exit normally; out holds standard output and standard
// error interleaved.
struct Run
{
    int status = -1;
    juce::String out;
};

Run appSettings (const juce::File& folder, const juce::StringArray& arguments)
{
    const auto out = folder.getChildFile ("out.txt");
    // Paths and arguments are wrapped in single quotes as they are, so none may contain that
    // character; the cd makes names such as config/velmora.settings land inside the test's folder.
    juce::String command = "cd '" + folder.getFullPathName() + "' && '" + VELMORA_APP_SETTINGS_PATH + "'";
    for (const auto& argument : arguments)
        command << " '" << argument << "'";
    command << " >'" << out.getFullPathName() << "' 2>&1";
    const int raw = std::system (command.toRawUTF8());
    // WIFEXITED and WEXITSTATUS unpack the wait status that std::system returns; a run ended by a
    // signal reads as -1, which no test accepts.
    Run run { WIFEXITED (raw) ? WEXITSTATUS (raw) : -1, out.loadFileAsString() };
    // The capture file is removed so that later listings of the folder see only what the tool and
    // the test wrote.
    out.deleteFile();
    return run;
}

// Only the members set here are written; 6615 samples is 150 ms at 44.1 kHz.
juce::MemoryBlock demoState()
{
    StateFormat::SavedState state;
    state.inputFilePath = "/somewhere/demo-loop.wav";
    state.startSample = 0;
    state.endSample = 6615;
    juce::MemoryBlock bytes;
    StateFormat::copyXmlToBinary (*StateFormat::createStateXml (state), bytes);
    return bytes;
}

juce::MemoryBlock restoredState (const juce::XmlElement& settings)
{
    juce::MemoryBlock bytes;
    // Without a VALUE named filterState the block stays empty, and an empty block never equals the
    // fixture's state.
    if (const auto* value = settings.getChildByAttribute ("name", "filterState"))
        bytes.fromBase64Encoding (value->getStringAttribute ("val"));
    return bytes;
}
} // namespace

class AppSettingsTool : public testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("velmora-app-settings-" + juce::Uuid().toString());
        ASSERT_TRUE (folder.createDirectory());
        ASSERT_TRUE (folder.getChildFile ("demo.state").replaceWithData (state.getData(), state.getSize()));
    }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File folder;
    // Built at construction, so it is ready when SetUp writes it to demo.state.
    const juce::MemoryBlock state = demoState();
};

TEST_F (AppSettingsTool, WritesTheStateTheAppRestoresIntoANewFile)
{
    // The config folder does not exist yet; a successful run creates it along with the settings
    // file.
    const auto run = appSettings (folder, { "demo.state", "config/velmora.settings" });
    ASSERT_EQ (run.status, 0) << run.out;

    const auto settings = juce::XmlDocument::parse (folder.getChildFile ("config/velmora.settings"));
    ASSERT_NE (settings, nullptr);
    EXPECT_TRUE (settings->hasTagName ("PROPERTIES"));
    EXPECT_EQ (settings->getNumChildElements(), 1);
    EXPECT_EQ (restoredState (*settings), state);
    // The file is written in place, with no backup or temporary file left beside it.
    EXPECT_EQ (folder.getChildFile ("config").getNumberOfChildFiles (juce::File::findFiles), 1) << "no copy";

    // --show prints the document the app would restore; a file without one says so.
    const auto shown = appSettings (folder, { "--show", "config/velmora.settings" });
    EXPECT_EQ (shown.status, 0) << shown.out;
    // The combined output must parse as XML, so --show prints the document without any other text.
    const auto document = juce::XmlDocument::parse (shown.out);
    ASSERT_NE (document, nullptr) << shown.out;
    EXPECT_EQ (document->getChildByName ("INPUTFILEPATH")->getStringAttribute ("value"),
               "/somewhere/demo-loop.wav");
    EXPECT_EQ (document->getChildByName ("SLIDERENDSAMPLE")->getIntAttribute ("value"), 6615);

    ASSERT_TRUE (folder.getChildFile ("empty.settings").replaceWithText ("<PROPERTIES/>"));
    // Status 2 marks a settings file that holds no filterState.
    EXPECT_EQ (appSettings (folder, { "--show", "empty.settings" }).status, 2);
}

TEST_F (AppSettingsTool, KeepsTheOtherSettingsAndACopyOfTheEarlierFile)
{
    const auto file = folder.getChildFile ("velmora.settings");
    const juce::String earlier = R"(<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="ALSA" audioOutputDeviceName="hw:1"/>
  </VALUE>
  <VALUE name="filterState" val="3.abc"/>
  <VALUE name="windowX" val="120"/>
</PROPERTIES>
)";
    // No Unicode header and LF line ends, so the file's bytes equal `earlier` and the backups can
    // be compared with it as text at the end.
    ASSERT_TRUE (file.replaceWithText (earlier, false, false, "\n"));

    // Twice, within the same second as a rule.
    for (int time = 0; time < 2; ++time)
    {
        const auto run = appSettings (folder, { "demo.state", "velmora.settings" });
        ASSERT_EQ (run.status, 0) << run.out;
    }

    const auto settings = juce::XmlDocument::parse (file);
    ASSERT_NE (settings, nullptr);
    EXPECT_EQ (restoredState (*settings), state);
    // Still three VALUEs: filterState was replaced rather than added, and the nested DEVICESETUP
    // survived the rewrite.
    EXPECT_EQ (settings->getNumChildElements(), 3);
    ASSERT_NE (settings->getChildByAttribute ("name", "audioSetup"), nullptr);
    EXPECT_NE (settings->getChildByAttribute ("name", "audioSetup")->getChildByName ("DEVICESETUP"), nullptr);
    EXPECT_EQ (settings->getChildByAttribute ("name", "windowX")->getStringAttribute ("val"), "120");

    // Two runs, two copies: the second did not overwrite the one that holds what the user had.
    const auto copies = folder.findChildFiles (juce::File::findFiles, false, "velmora.settings.*.bak");
    ASSERT_EQ (copies.size(), 2);
    EXPECT_TRUE (std::any_of (copies.begin(), copies.end(),
                              [&] (const juce::File& copy) { return copy.loadFileAsString() == earlier; }));
}

TEST_F (AppSettingsTool, RefusesWhatIsNotAStateOrNotASettingsFile)
{
    const auto settings = folder.getChildFile ("velmora.settings");
    ASSERT_TRUE (folder.getChildFile ("notes.txt").replaceWithText ("not a state"));

    auto run = appSettings (folder, { "notes.txt", "velmora.settings" });
    EXPECT_EQ (run.status, 2) << run.out;
    run = appSettings (folder, { "missing.state", "velmora.settings" });
    EXPECT_EQ (run.status, 2) << run.out;
    EXPECT_FALSE (settings.exists());

    // Another program's document, or the framework's binary form, is not ours to rewrite.
    for (const char* content : { "<OTHER/>", "PROP\x01\x00garbage" })
    {
        // The second literal ends at its zero byte, so the file holds only the bytes before it.
        ASSERT_TRUE (settings.replaceWithText (content));
        run = appSettings (folder, { "demo.state", "velmora.settings" });
        // Status 4 leaves the existing file byte for byte as it was and makes no backup of it.
        EXPECT_EQ (run.status, 4) << run.out;
        EXPECT_EQ (settings.loadFileAsString(), content);
        EXPECT_TRUE (folder.findChildFiles (juce::File::findFiles, false, "*.bak").isEmpty());
    }
}

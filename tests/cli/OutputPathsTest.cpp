// The check each numbered kick of --all passes just before it is written: its name is known only
// then, so whatever the check up front cannot see from names alone must be caught here.
#include "cli/OutputPaths.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{
class NumberedKickCheck : public testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("velmora-paths-" + juce::Uuid().toString());
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    CommandLineOptions allInto (const juce::String& input, const juce::StringArray& more = {}) const
    {
        auto arguments = juce::StringArray { input, "--all", "-o", "x.wav" };
        arguments.addArray (more);
        const auto parsed = parseCommandLine (arguments, folder);
        EXPECT_TRUE (parsed.error.isEmpty()) << parsed.error;
        return parsed.options;
    }

    juce::File folder;
};

TEST_F (NumberedKickCheck, RefusesANumberedKickThatIsAnInputOrAnotherOutputUnderAnotherName)
{
    // A hard link gives the input a second name that looks like nothing the run writes, until the
    // second kick is about to be written onto it.
    const auto input = folder.getChildFile ("in.wav");
    ASSERT_TRUE (input.replaceWithText ("the input"));
    ASSERT_EQ (::link (input.getFullPathName().toRawUTF8(),
                       folder.getChildFile ("x-02.wav").getFullPathName().toRawUTF8()),
               0);
    const auto options = allInto ("in.wav", { "--save-state", "sub/../x-03.state" });
    EXPECT_EQ (OutputPaths::check (options), juce::String()) << "no name gives it away up front";

    struct Case
    {
        const char* target;
        const char* says; // empty: may be written
    };
    const Case cases[] = {
        { "x-01.wav", "" },
        { "x-02.wav", "would overwrite the input file" },
        { "x-03.state", "--save-state would both write" },
        { "X-03.STATE", "--save-state would both write" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.target);
        const auto refused = OutputPaths::checkNumberedKick (options, folder.getChildFile (c.target));
        if (juce::String (c.says).isEmpty())
            EXPECT_EQ (refused, juce::String());
        else
            EXPECT_TRUE (refused.contains (c.says)) << refused;
    }
}

TEST (NumberedKickName, IsTheStemADashDigitsAndWav)
{
    const auto output = juce::File ("/any/drum.wav");
    struct Case
    {
        const char* name;
        bool ignoringCase;
        bool numbered;
    };
    const Case cases[] = {
        { "drum-01.wav", false, true },   { "drum-7.wav", false, true },   { "drum-123.wav", false, true },
        { "drum-.wav", false, false },    { "drum-0a.wav", false, false }, { "drum-01.flac", false, false },
        { "drums-01.wav", false, false }, { "drum01.wav", false, false },  { "Drum-01.WAV", false, false },
        { "Drum-01.WAV", true, true },    { "drum.wav", false, false },    { "drum-01-02.wav", false, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (OutputPaths::isNumberedKickName (c.name, output, c.ignoringCase), c.numbered)
            << c.name << (c.ignoringCase ? " ignoring case" : "");
}
} // namespace

// Loading from the window: the file is read, checked and prepared on the input opener's thread, and
// the message thread only takes it over, in one step, once the loop runs again.
#include "PluginTestSupport.h"

#include "extraction/job/KickDefaults.h"
#include "plugin/StateFormat.h"

#include <optional>

using namespace PluginTest;

namespace
{
/** The names the system knows the process's threads by. */
juce::StringArray threadNames()
{
    juce::StringArray names;
    for (const auto& task :
         juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        names.add (task.getChildFile ("comm").loadFileAsString().trim());
    return names;
}

/** What a background load reported, and on which thread. */
struct Report
{
    std::optional<bool> opened;
    bool onMessageThread = false;

    std::function<void (bool)> callback()
    {
        return [this] (bool result)
        {
            opened = result;
            onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
        };
    }
};

/** A processor with `file` loaded and its kick extracted, as the window leaves it. */
struct Loaded
{
    BrondalAudioProcessor processor;
    ChangeCounter finished { processor.extractionFinishedBroadcaster };

    explicit Loaded (const juce::File& file)
    {
        processor.prepareToPlay (48000.0, 512);
        EXPECT_TRUE (processor.load (file));
        EXPECT_TRUE (waitForExtraction (processor, finished, 1));
    }
};
} // namespace

TEST (BackgroundLoad, ReturnsBeforeTheFileIsTakenOverThenTakesItOverAsLoadDoes)
{
    TempFolder folder;
    const auto first = writeKickFile (folder.file ("first.wav"), 44100.0);
    const auto second = writeKickFile (folder.file ("second.wav"), 96000.0, 2.0);
    Loaded loaded (first), reference (first);
    auto& p = loaded.processor;
    p.setMarkers (100, 2000);
    ChangeCounter changed (p.stateChangedBroadcaster);

    Report report;
    p.loadInBackground (second, report.callback());

    // Back with the message loop and nothing changed yet: the first file, its kick and markers stay.
    EXPECT_TRUE (p.isLoadPending());
    EXPECT_EQ (p.inputFilePath, first.getFullPathName());
    EXPECT_TRUE (p.kickExtracted);
    EXPECT_EQ (p.startSample, 100);
    EXPECT_EQ (p.endSample, 2000);
    // The file is opened on a thread of its own (which names itself once it runs); the message
    // loop does not run meanwhile, so nothing can be taken over yet.
    bool named = false;
    for (int tries = 0; tries < 10000 && !named; ++tries, juce::Thread::sleep (1))
        named = threadNames().contains ("Input opener");
    EXPECT_TRUE (named) << threadNames().joinIntoString (", ");
    EXPECT_EQ (p.inputFilePath, first.getFullPathName());

    ASSERT_TRUE (pumpUntil ([&] { return report.opened.has_value(); }));
    EXPECT_TRUE (*report.opened);
    EXPECT_TRUE (report.onMessageThread);
    EXPECT_FALSE (p.isLoadPending());
    EXPECT_EQ (p.inputFilePath, second.getFullPathName());
    ASSERT_NE (p.inputSource, nullptr);
    EXPECT_EQ (p.inputSource->getAudioFormatReader()->sampleRate, 96000.0);
    EXPECT_EQ (p.startSample, 0);
    EXPECT_EQ (p.endSample, KickDefaults::initialEndSample (192000, 96000.0));
    EXPECT_FALSE (p.kickExtracted) << "the first file's kick is gone";
    EXPECT_TRUE (p.loadErrorText.isEmpty());

    // The envelopes were rescaled on the opener's thread: exactly as a load on this thread does it
    // (compared before the loop runs again, which could bring the new kick and its lengths).
    ASSERT_TRUE (reference.processor.load (second));
    forEachSetting (SettingHandlers { [] (const SwitchRow&, const bool& a, const bool& b)
                                      { EXPECT_EQ (a, b); },
                                      [] (const EnvelopeRow& row, const BreakpointEnvelope& a,
                                          const BreakpointEnvelope& b)
                                      {
                                          EXPECT_EQ (a.buffer, b.buffer) << row.name;
                                          ASSERT_EQ (a.segments.size(), b.segments.size()) << row.name;
                                          for (size_t i = 0; i < a.segments.size(); ++i)
                                              EXPECT_EQ (a.segments[i].x, b.segments[i].x) << row.name;
                                      } },
                    std::as_const (p.settings), std::as_const (reference.processor.settings));

    ASSERT_TRUE (deliverQueuedMessages());
    EXPECT_EQ (changed.count, 1);

    // The load's request, made on the opener's thread from its own copy of the settings, brings the
    // same kick as the request a load on this thread makes.
    ASSERT_TRUE (waitForExtraction (p, loaded.finished, 2));
    ASSERT_TRUE (waitForExtraction (reference.processor, reference.finished, 2));
    ASSERT_TRUE (p.kickExtracted);
    ASSERT_TRUE (reference.processor.kickExtracted);
    ASSERT_EQ (p.extractionOutput.getNumSamples(), reference.processor.extractionOutput.getNumSamples());
    ASSERT_GT (p.extractionOutput.getNumSamples(), 0);
    for (int channel = 0; channel < p.extractionOutput.getNumChannels(); ++channel)
        for (int i = 0; i < p.extractionOutput.getNumSamples(); ++i)
            ASSERT_EQ (p.extractionOutput.getSample (channel, i),
                       reference.processor.extractionOutput.getSample (channel, i));
}

TEST (BackgroundLoad, ARefusedFileChangesNothingButTheErrorAsLoadDoes)
{
    TempFolder folder;
    const auto first = writeKickFile (folder.file ("first.wav"), 44100.0);
    const auto text = folder.file ("notes.wav");
    ASSERT_TRUE (text.replaceWithText ("not a sound"));
    Loaded loaded (first);
    auto& p = loaded.processor;

    for (const auto& file : { text, folder.file ("missing.wav"), folder.get() })
    {
        BrondalAudioProcessor reference;
        EXPECT_FALSE (reference.load (file));

        ChangeCounter changed (p.stateChangedBroadcaster);
        Report report;
        p.loadInBackground (file, report.callback());
        ASSERT_TRUE (pumpUntil ([&] { return report.opened.has_value(); })) << file.getFullPathName();
        EXPECT_FALSE (*report.opened);
        EXPECT_EQ (p.loadErrorText, reference.loadErrorText) << file.getFullPathName();
        EXPECT_TRUE (p.loadErrorText.isNotEmpty());
        EXPECT_EQ (p.inputFilePath, first.getFullPathName());
        EXPECT_TRUE (p.kickExtracted);
        ASSERT_TRUE (deliverQueuedMessages());
        EXPECT_EQ (changed.count, 1) << "the window is told why";
    }

    // An empty path (a cancelled dialog) is answered at once, with nothing to show.
    Report report;
    ChangeCounter changed (p.stateChangedBroadcaster);
    p.loadInBackground (juce::File(), report.callback());
    ASSERT_TRUE (report.opened.has_value());
    EXPECT_FALSE (*report.opened);
    EXPECT_FALSE (p.isLoadPending());
    ASSERT_TRUE (deliverQueuedMessages());
    EXPECT_EQ (changed.count, 0);
}

TEST (BackgroundLoad, ALoadOrRestoreMadeWhileAFileIsOpenedWins)
{
    TempFolder folder;
    const auto first = writeKickFile (folder.file ("first.wav"), 44100.0);
    const auto overtaken = writeKickFile (folder.file ("overtaken.wav"), 48000.0);
    const auto between = writeKickFile (folder.file ("between.wav"), 96000.0);
    const auto last = writeKickFile (folder.file ("last.wav"), 88200.0);

    juce::MemoryBlock stateNamingBetween;
    {
        BrondalAudioProcessor saved;
        ASSERT_TRUE (saved.load (between));
        saved.getStateInformation (stateNamingBetween);
    }

    const std::pair<const char*, std::function<void (BrondalAudioProcessor&)>> cases[] = {
        { "another background load", [&] (BrondalAudioProcessor& p) { p.loadInBackground (between); } },
        { "a load", [&] (BrondalAudioProcessor& p) { EXPECT_TRUE (p.load (between)); } },
        { "a restore",
          [&] (BrondalAudioProcessor& p)
          { p.setStateInformation (stateNamingBetween.getData(), (int) stateNamingBetween.getSize()); } },
    };

    for (const auto& [name, meanwhile] : cases)
    {
        Loaded loaded (first);
        auto& p = loaded.processor;
        Report overtakenReport, lastReport;
        p.loadInBackground (overtaken, overtakenReport.callback());
        meanwhile (p);
        if (std::string (name) != "another background load")
        {
            EXPECT_FALSE (p.isLoadPending()) << name;
            EXPECT_EQ (p.inputFilePath, between.getFullPathName()) << name;
        }

        // Files are opened, and taken over, in the order they were asked for: once the last one is
        // in, the overtaken one has had its turn.
        p.loadInBackground (last, lastReport.callback());
        ASSERT_TRUE (pumpUntil ([&] { return lastReport.opened.has_value(); })) << name;
        EXPECT_FALSE (overtakenReport.opened.has_value()) << name;
        EXPECT_EQ (p.inputFilePath, last.getFullPathName()) << name;
        EXPECT_EQ (p.inputSource->getAudioFormatReader()->sampleRate, 88200.0) << name;
    }
}

TEST (BackgroundLoad, AProcessorClosedWhileAFileIsOpenedCallsNothing)
{
    TempFolder folder;
    const auto file = writeKickFile (folder.file ("kick.wav"), 96000.0, 20.0);
    Report report;
    {
        BrondalAudioProcessor p;
        p.loadInBackground (file, report.callback());
    }
    pumpFor (100);
    EXPECT_FALSE (report.opened.has_value());
}

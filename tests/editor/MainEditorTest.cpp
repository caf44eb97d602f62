/*
 * Tests the plugin's main editor window against a real processor. It covers the grid layout and
 * resizing, which controls are enabled for each state of input and result, and how toggles, marker
 * moves and kick steps write into the processor and start one debounced extraction. It also covers
 * drag-out and export files, the preset error bubble, and the look-and-feel shared by two open
 * windows. The MainEditor fixture prepares the processor before each test, opens an editor on
 * demand and drives it through the message loop. Extractions are counted through the processor's
 * finished broadcaster, so a test can tell how many ran.
 */
#include "Mouse.h"
#include "Rendering.h"
#include "editor/BrondalAudioProcessorEditor.h"
#include "extraction/analysis/RootNote.h"
#include "extraction/job/KickDefaults.h"
#include "plugin/SampVoice.h"
#include "plugin/StateFormat.h"
#include "tests/extraction/BleedingLoop.h"
#include "tests/plugin/PluginTestSupport.h"
#include "tools/demo-loop/DemoLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

using namespace PluginTest;

namespace
{
using Rect = juce::Rectangle<int>;

class MainEditor : public ::testing::Test
{
protected:
    // Holds every file a test writes. The drag-out folder is placed inside it when a window opens.
    TempFolder temp;
    BrondalAudioProcessor processor;
    // Declared after processor, so its broadcaster already exists when the counter attaches. It
    // counts each extraction the processor reports.
    ChangeCounter finished { processor.extractionFinishedBroadcaster };
    // Empty until open. Resetting it closes the window while the processor lives on, which lets a
    // test reopen a window on the same state.
    std::unique_ptr<BrondalAudioProcessorEditor> editor;

    // Prepared at 48 kHz with 512-sample blocks before any window opens.
    void SetUp() override { processor.prepareToPlay (48000.0, 512); }

    BrondalAudioProcessorEditor& open()
    {
        editor = std::make_unique<BrondalAudioProcessorEditor> (processor);
        // Set on every open, so no drag-out ever writes outside the temporary folder.
        editor->dragOutFolder = temp.file ("documents/ostrane/velmora");
        return *editor;
    }

    juce::String status() const { return editor->statusLabel.getText(); }

    /** Waits until no edit is pending and the last extraction has reported, and stays so. */
    bool settle()
    {
        // Quiet means no edit is waiting on the debounce and the status shows one of its two final
        // words.
        auto quiet = [this] {
            return !editor->debouncingTimer.isTimerRunning()
                && (status() == "finished" || status() == "failed");
        };
        if (!pumpUntil (quiet))
            return false;
        pumpFor (300); // a request overtaken by the debounced one may still report
        // Asked again after the pause, so the state returned is the one left after any late
        // report.
        return pumpUntil (quiet);
    }

    /** Drops `file` on the window and waits until the processor has taken it over (or refused it):
        the file is opened off the message thread. */
    juce::File drop (const juce::File& file)
    {
        editor->filesDropped ({ file.getFullPathName() }, 10, 10);
        // The pending flag clears once the processor has taken the file over or refused it. EXPECT
        // records a timeout without stopping the test.
        EXPECT_TRUE (pumpUntil ([this] { return !processor.isLoadPending(); }));
        return file;
    }

    juce::File dropKick (const juce::String& name = "kick.wav")
    {
        // A one-second kick at 44.1 kHz. settle then waits for the extraction that follows the
        // load.
        drop (writeKickFile (temp.file (name), 44100.0, 1.0));
        EXPECT_TRUE (settle());
        return temp.file (name);
    }

    /** The input view reports a marker drag, as it does after every move. */
    void moveMarkers (int start, int end)
    {
        // Written straight into the view, without the mouse. The markers are placed on the new
        // samples before onChange passes them on to the window.
        editor->inputComponent.startPosition = start;
        editor->inputComponent.endPosition = end;
        editor->inputComponent.updateMarkerPositionsOnScreen();
        editor->inputComponent.onChange();
    }

    /** Runs the message loop until everything posted so far has been handled: messages arrive in
        the order they were posted, so a marker posted now arrives after them. */
    static void flushMessages()
    {
        // Shared, so the flag still exists if the message is delivered after pumpUntil has given
        // up and this call has returned.
        auto delivered = std::make_shared<std::atomic<bool>> (false);
        juce::MessageManager::callAsync ([delivered] { *delivered = true; });
        EXPECT_TRUE (pumpUntil ([delivered] { return delivered->load(); }));
    }

    static void click (juce::Button& button)
    {
        button.triggerClick(); // delivered as a message, as a real click is
        // Flushing ensures the click's effects, the toggle state and the processor's settings, are
        // in place before the caller looks.
        flushMessages();
    }

    /** Waits until the search of the open file has found all its kicks. */
    bool kicksFound()
    {
        return pumpUntil (
            [this]
            {
                bool complete = false;
                // The out pointer reports whether the search has finished. The kicks it returns
                // are not needed here.
                processor.getFileKicks (&complete);
                return complete;
            });
    }

    // The tests stop this voice or ask whether it is finished to tell whether a kick is sounding.
    SampVoice& voice() { return *dynamic_cast<SampVoice*> (processor.synthesiser.getVoice (0)); }
};

TEST_F (MainEditor, LayoutOnTheGridWithAndWithoutAnInput)
{
    auto& e = open();
    struct Row
    {
        const char* name;
        juce::Component* child;
        Rect withoutInput, withInput;
        // Rows right of the status column move with its width.
        bool rightOfStatus = false;
    };
    const Row rows[] = {
        { "header", &e.header, { 18, 18, 954, 36 }, { 18, 18, 954, 36 } },
        { "fileButton", &e.fileButton, { 9, 63, 972, 27 }, { 9, 63, 972, 27 } },
        { "inputComponent", &e.inputComponent, { 18, 94, 954, 244 }, { 18, 94, 954, 55 } },
        // The kick steps take the strip's right end, six units each.
        { "playInputButton", &e.playInputButton, { 9, 342, 864, 27 }, { 9, 153, 864, 27 } },
        { "previousKickButton", &e.previousKickButton, { 873, 342, 54, 27 }, { 873, 153, 54, 27 } },
        { "nextKickButton", &e.nextKickButton, { 927, 342, 54, 27 }, { 927, 153, 54, 27 } },
        { "verticalBreak2", &e.verticalBreak2, { 18, 369, 954, 9 }, { 18, 180, 954, 9 } },
        { "modelLabel", &e.modelLabel, { 18, 383, 81, 18 }, { 18, 194, 81, 18 } },
        { "modelNameLabel", &e.modelNameLabel, { 99, 383, 81, 18 }, { 99, 194, 81, 18 } },
        { "analysisLabel", &e.analysisLabel, { 18, 401, 81, 18 }, { 18, 212, 81, 18 } },
        { "statusLabel", &e.statusLabel, { 99, 401, 81, 18 }, { 99, 212, 81, 18 } },
        { "controlsLabel", &e.controlsLabel, { 189, 383, 81, 18 }, { 189, 194, 81, 18 }, true },
        { "recoverToggle", &e.recoverToggle, { 270, 383, 81, 18 }, { 270, 194, 81, 18 }, true },
        { "sensitivityToggle", &e.sensitivityToggle, { 351, 383, 81, 18 }, { 351, 194, 81, 18 }, true },
        // As wide as "remove bass" under it needs.
        { "monoToggle", &e.monoToggle, { 432, 383, 90, 18 }, { 432, 194, 90, 18 }, true },
        { "noiseToggle", &e.noiseToggle, { 270, 401, 81, 18 }, { 270, 212, 81, 18 }, true },
        { "tonalityToggle", &e.tonalityToggle, { 351, 401, 81, 18 }, { 351, 212, 81, 18 }, true },
        // The rest of the band, right of the toggle box: the root note above the failure message.
        { "rootNoteLabel", &e.rootNoteLabel, { 720, 383, 243, 18 }, { 720, 194, 243, 18 }, true },
        { "alertLabel", &e.alertLabel, { 720, 401, 243, 18 }, { 720, 212, 243, 18 }, true },
        { "outputComponent", &e.outputComponent, { 18, 428, 954, 4 }, { 18, 239, 954, 193 } },
        { "autoplayToggle", &e.autoplayToggle, { 909, 432, 72, 27 }, { 909, 432, 72, 27 } },
        { "verticalBreak3", &e.verticalBreak3, { 18, 459, 954, 9 }, { 18, 459, 954, 9 } },
        { "saveButton", &e.saveButton, { 9, 471, 69, 22 }, { 9, 471, 69, 22 } },
        { "fileDraggable", &e.fileDraggable, { 87, 471, 107, 22 }, { 87, 471, 107, 22 } },
    };

    // The status column is widened from nine grid units to its longest text; what lies right of it
    // moves over by as much, and the root note and alert end where they did.
    const int statusWidth = e.statusLabel.getWidth();
    EXPECT_EQ (statusWidth % 9, 0);
    // The status column must be wide enough for "waiting for input", the text a fresh window
    // shows, plus the label's left and right borders.
    EXPECT_GE ((float) statusWidth,
               e.statusLabel.getFont().getStringWidthFloat ("waiting for input")
                   + (float) e.statusLabel.getBorderSize().getLeftAndRight());
    EXPECT_LT (statusWidth, 160);
    // For example, a status 108 wide gives a shift of 27. The right-hand rows move 27 to the
    // right, and the root note and alert lose 27 of width, so they still end at 720 + 243 = 963.
    const int shift = statusWidth - 81;

    auto check = [&] (bool withInput)
    {
        ASSERT_EQ (e.getBounds().getWidth(), 990);
        ASSERT_EQ (e.getHeight(), 504);
        for (const auto& row : rows)
        {
            auto expected = withInput ? row.withInput : row.withoutInput;
            if (row.rightOfStatus)
                expected.translate (shift, 0);
            if (row.child == &e.statusLabel)
                expected.setWidth (statusWidth);
            if (row.child == &e.rootNoteLabel || row.child == &e.alertLabel)
                expected.setWidth (expected.getWidth() - shift);
            EXPECT_EQ (row.child->getBounds(), expected)
                << row.name << (withInput ? " with an input" : " without an input");
        }

        // The switches added later: five columns in two rows, each column whole grid units wide and
        // wide enough for both its texts, the toggle box ending a unit before the root note.
        const std::pair<PlainToggleButton*, PlainToggleButton*> columns[]
            = { { &e.recoverToggle, &e.noiseToggle },
                { &e.sensitivityToggle, &e.tonalityToggle },
                { &e.monoToggle, &e.bassRemovalToggle },
                { &e.kickOnsetToggle, &e.fullBodyToggle },
                { &e.consensusToggle, &e.repeatRemovalToggle } };
        // The columns are laid out one after another from the controls label's right edge, each
        // starting where the last one ended.
        int x = e.controlsLabel.getRight();
        for (auto [top, bottom] : columns)
        {
            const auto name = top->getButtonText() + "/" + bottom->getButtonText();
            EXPECT_EQ (top->getX(), x) << name;
            EXPECT_EQ (bottom->getBounds(), top->getBounds().translated (0, 18)) << name;
            EXPECT_EQ (top->getY(), e.controlsLabel.getY()) << name;
            EXPECT_EQ (top->getWidth() % 9, 0) << name;
            for (auto* toggle : { top, bottom })
                EXPECT_GE ((float) toggle->getWidth(),
                           juce::Font().getStringWidthFloat (toggle->getButtonText()) + 18.0f)
                    << toggle->getButtonText();
            x = top->getRight();
        }
        // The last column ends exactly one grid unit before the root note.
        EXPECT_EQ (x + 9, e.rootNoteLabel.getX());

        // "smooth release" sits left of "autoplay", as wide as its text, and the output play button
        // takes what is left of the strip.
        const auto smooth = e.smoothReleaseToggle.getBounds();
        // 909 is where the autoplay toggle begins.
        EXPECT_EQ (smooth.getRight(), 909);
        EXPECT_EQ (smooth.getY(), 432);
        EXPECT_GE (smooth.getWidth(), juce::Font().getStringWidthFloat ("smooth release") + 14.0f);
        EXPECT_LT (smooth.getWidth(), 140);
        EXPECT_EQ (e.playOutputButton.getBounds(), Rect (9, 432, smooth.getX() - 9, 27));
        // Empty bounds: these two are kept but laid out as nothing.
        EXPECT_TRUE (e.extractButton.getBounds().isEmpty());
        EXPECT_TRUE (e.verticalBreak1.getBounds().isEmpty());
        EXPECT_EQ (e.themeEditorButton.getBounds(), Rect (954, 18, 18, 18));
        EXPECT_EQ (e.themeEditor.getBounds(), Rect (672, 36, 300, 477));
        // The theme editor has bounds but is not a child of the window.
        EXPECT_EQ (e.themeEditor.getParentComponent(), nullptr);
    };

    // Without an input the views take 244 + 4 pixels. With one they take 55 + 193, the same 248,
    // so the rows below keep their places.
    check (false);
    dropKick();
    check (true);
}

TEST_F (MainEditor, HeightSnapsToTheGridAndGrowthGoesToBothViews)
{
    auto& e = open();
    dropKick();

    e.setSize (990, 510);
    // 510 is 56.7 rows of 9 and is snapped down to 56 rows, 504 pixels.
    EXPECT_EQ (e.getHeight(), 504);
    EXPECT_EQ (e.inputComponent.getBounds(), Rect (18, 94, 954, 55)) << "laid out on the snapped height";

    e.setSize (990, 603); // 11 rows more: 39 in all, 8 of them (7.8 rounded) for the input
    EXPECT_EQ (e.getHeight(), 603);
    EXPECT_EQ (e.inputComponent.getHeight(), 8 * 9 - 8);
    // 64 + 283 = 347 against 55 + 193 = 248: the two views together take all 99 added pixels, 11
    // rows.
    EXPECT_EQ (e.outputComponent.getHeight(), 31 * 9 + 4);
    // 592 = 603 - 11, the same margin as 493 = 504 - 11 at the default height, so the bottom strip
    // follows the window's bottom edge.
    EXPECT_EQ (e.fileDraggable.getBottom(), 603 - 9 - 2);
}

TEST_F (MainEditor, NarrowAndLowWindowsGiveNoNegativeSizes)
{
    auto& e = open();
    dropKick();

    const juce::Point<int> sizes[]
        = { { 200, 504 }, { 990, 288 }, { 990, 99 }, { 40, 18 }, { 1, 9 }, { 0, 0 } };
    for (auto size : sizes)
    {
        e.setSize (size.x, size.y);
        // Even at 0 by 0 the height stays a multiple of 9.
        ASSERT_EQ (e.getHeight() % 9, 0);
        for (auto* child : e.getChildren())
        {
            EXPECT_GE (child->getWidth(), 0) << size.toString() << " " << child->getName();
            EXPECT_GE (child->getHeight(), 0) << size.toString();
        }
    }

    // Less room than the toggles need: the columns that do not fit are cut down to what is left,
    // down to nothing, but stay in their two rows and never reach past the window's edge.
    e.setSize (400, 504);
    for (auto* toggle : { &e.recoverToggle, &e.sensitivityToggle, &e.monoToggle, &e.kickOnsetToggle,
                          &e.consensusToggle, &e.noiseToggle, &e.repeatRemovalToggle })
        EXPECT_LE (toggle->getRight(), 400 - 9) << toggle->getButtonText();
    // The second row stays 18 below the first, even where the columns are cut.
    EXPECT_EQ (e.noiseToggle.getY(), e.recoverToggle.getY() + 18);
}

TEST_F (MainEditor, PaintDrawsTheBackgroundAndTheDebugOverlaysOnlyWhenAsked)
{
    auto& e = open();
    const auto plain = Rendering::render (e);
    // Pixel 5, 5 lies in the margin, where no child draws.
    EXPECT_TRUE (Rendering::looksLike (plain.getPixelAt (5, 5), e.theme.backgroundColor, 0));

    e.theme.baselineGrid = true;
    e.theme.componentBounds = true;
    const auto debug = Rendering::render (e);
    // With the overlays on, a grid line runs along row 0 and a grid column along x 0. Pixel 4, 4
    // lies between them and keeps the background.
    EXPECT_FALSE (Rendering::looksLike (debug.getPixelAt (4, 0), e.theme.backgroundColor, 0)) << "grid line";
    EXPECT_FALSE (Rendering::looksLike (debug.getPixelAt (0, 4), e.theme.backgroundColor, 0))
        << "grid column";
    EXPECT_TRUE (Rendering::looksLike (debug.getPixelAt (4, 4), e.theme.backgroundColor, 0))
        << "between lines";
}

TEST_F (MainEditor, EnableRulesAndStatusFollowInputAndResults)
{
    auto& e = open();
    juce::Component* const controls[]
        = { &e.inputComponent,   &e.playInputButton,   &e.extractButton,   &e.smoothReleaseToggle,
            &e.monoToggle,       &e.autoplayToggle,    &e.outputComponent, &e.controlsLabel,
            &e.recoverToggle,    &e.sensitivityToggle, &e.noiseToggle,     &e.tonalityToggle,
            &e.playOutputButton, &e.saveButton,        &e.fileDraggable,   &e.alertLabel };
    // One character per control, in the order of the controls list, so a mismatch shows which
    // control is wrong.
    auto enabled = [&]
    {
        juce::String flags;
        for (auto* c : controls)
            flags << (c->isEnabled() ? "1" : "0");
        return flags;
    };

    //                              input  options   output+toggles  play/save/drag alert
    EXPECT_EQ (enabled(),
               juce::String ("00"
                             "0000"
                             "000000"
                             "000"
                             "0"))
        << "fresh";
    EXPECT_EQ (status(), "waiting for input");
    EXPECT_EQ (e.fileButton.getButtonText(), "Select an audio file");
    EXPECT_FALSE (e.modelNameLabel.isEnabled());

    // After a good extraction everything is enabled except the alert.
    const auto file = dropKick();
    EXPECT_EQ (enabled(),
               juce::String ("11"
                             "1111"
                             "111111"
                             "111"
                             "0"))
        << "success";
    EXPECT_EQ (status(), "finished");
    EXPECT_EQ (e.fileButton.getButtonText(), file.getFullPathName());
    // The synthetic kick falls from 150 Hz to 50 Hz: its root lies in octave 1 or 2.
    EXPECT_TRUE (std::regex_match (e.rootNoteLabel.getText().toStdString(),
                                   std::regex ("root note: [A-G]#?[12] [+-][0-9]+ ct")))
        << e.rootNoteLabel.getText();

    // A region of only 10 samples makes the extraction fail.
    moveMarkers (1000, 1010);
    ASSERT_TRUE (settle());
    EXPECT_EQ (status(), "failed");
    // The output view and toggles stay enabled because the old result is still shown, but play,
    // save and drag-out turn off and the alert turns on.
    EXPECT_EQ (enabled(),
               juce::String ("11"
                             "1111"
                             "111111"
                             "000"
                             "1"))
        << "failure keeps the old result in view";
    EXPECT_EQ (e.alertLabel.getText(), "the selected area is too short");
    // A failed result clears the root note.
    EXPECT_EQ (e.rootNoteLabel.getText(), "");

    moveMarkers (0, 6000);
    ASSERT_TRUE (settle());
    EXPECT_EQ (status(), "finished");
    EXPECT_FALSE (e.alertLabel.isEnabled());

    // A window opened later rebuilds everything from the processor, but has not seen an analysis.
    editor.reset();
    // Set on the processor while no window is open, to show that the next window reads the toggles
    // from the processor.
    processor.setSwitch (&KickSettings::stereoOutputEnabled, false);
    processor.setSwitch (&KickSettings::noiseEnvelopeEnabled, true);
    auto& reopened = open();
    EXPECT_EQ (status(), "waiting for input");
    // Enabled because the processor still holds the earlier result, even though the new window has
    // seen no analysis.
    EXPECT_TRUE (reopened.playOutputButton.isEnabled());
    // The mono toggle shows the inverse of stereoOutputEnabled.
    EXPECT_TRUE (reopened.monoToggle.getToggleState());
    EXPECT_TRUE (reopened.noiseToggle.getToggleState());
    EXPECT_FALSE (reopened.tonalityToggle.getToggleState());
    EXPECT_TRUE (reopened.recoverToggle.getToggleState());
    EXPECT_EQ (reopened.inputComponent.endPosition, processor.endSample);
}

TEST_F (MainEditor, TogglesWriteThroughTheProcessorAndReExtract)
{
    auto& e = open();
    dropKick();

    struct Row
    {
        PlainToggleButton* toggle;
        bool KickSettings::*flag;
        // Set for the mono toggle, which is on when stereo output is off.
        bool inverted;
        EnvelopeComponent* layer;
        // For a switch that lives on the processor rather than in its settings, flag is null and
        // this member is read instead.
        bool BrondalAudioProcessor::*processorFlag = nullptr;
    };
    const Row rows[] = {
        { &e.recoverToggle, &KickSettings::mixEnvelopeEnabled, false,
          &e.outputComponent.mixEnvelopeComponent },
        { &e.sensitivityToggle, &KickSettings::sensitivityEnvelopeEnabled, false,
          &e.outputComponent.sensitivityEnvelopeComponent },
        { &e.noiseToggle, &KickSettings::noiseEnvelopeEnabled, false,
          &e.outputComponent.noiseEnvelopeComponent },
        { &e.tonalityToggle, &KickSettings::tonalEnvelopeEnabled, false,
          &e.outputComponent.tonalEnvelopeComponent },
        { &e.smoothReleaseToggle, &KickSettings::smoothReleaseEnabled, false, nullptr },
        { &e.monoToggle, &KickSettings::stereoOutputEnabled, true, nullptr },
        { &e.kickOnsetToggle, &KickSettings::kickOnsetEnabled, false, nullptr },
        { &e.bassRemovalToggle, &KickSettings::bassRemovalEnabled, false, nullptr },
        { &e.fullBodyToggle, &KickSettings::partialBodyEnabled, false, nullptr },
        { &e.repeatRemovalToggle, &KickSettings::repeatRemovalEnabled, false, nullptr },
        { &e.consensusToggle, nullptr, false, nullptr, &BrondalAudioProcessor::consensusEnabled },
    };

    for (const auto& row : rows)
    {
        EXPECT_TRUE (row.toggle->isEnabled()) << row.toggle->getButtonText();
        EXPECT_TRUE (row.toggle->getTooltip().isNotEmpty()) << row.toggle->getButtonText();
        // Two clicks return each toggle to where it began, so the next row starts from the
        // window's own state.
        for (int flip = 0; flip < 2; ++flip)
        {
            const auto tag = row.toggle->getButtonText() + (flip == 0 ? " first click" : " second click");
            const bool before = row.toggle->getToggleState();
            const int extractions = finished.count;
            click (*row.toggle);
            ASSERT_NE (row.toggle->getToggleState(), before) << tag;
            const bool value
                = row.flag != nullptr ? processor.settings.*row.flag : processor.*row.processorFlag;
            // The flag equals the toggle's state, or its inverse for an inverted row.
            EXPECT_EQ (value, row.toggle->getToggleState() != row.inverted) << tag;
            if (row.layer != nullptr)
            {
                // The envelope layer follows its toggle before any extraction runs.
                EXPECT_EQ (row.layer->isEnabled(), row.toggle->getToggleState()) << tag << ": at once";
            }
            EXPECT_TRUE (e.debouncingTimer.isTimerRunning()) << tag;
            EXPECT_EQ (finished.count, extractions) << tag << ": nothing before the debounce";
            EXPECT_TRUE (settle()) << tag;
            EXPECT_EQ (finished.count, extractions + 1) << tag << ": one extraction after it";
        }
    }
}

TEST_F (MainEditor, MarkerEditsAreDebouncedIntoOneExtractionThatPlaysOnce)
{
    auto& e = open();
    dropKick();
    ASSERT_TRUE (processor.playOutputOnChange);
    // Stopped here, so that whether the voice is finished afterwards shows whether a new kick was
    // played.
    voice().stopNote (0.0f, false);
    const int before = finished.count;

    int fired = 0;
    double firedAt = 0.0;
    // Wraps the window's own callback, captured by copy, to count firings and stamp their time
    // while still running the extraction.
    e.debouncingTimer.callback = [&, extract = e.debouncingTimer.callback]
    {
        ++fired;
        firedAt = juce::Time::getMillisecondCounterHiRes();
        extract();
    };

    // The edits come 50 ms apart, less than the debounce, so each one restarts the timer.
    moveMarkers (100, 9000);
    pumpFor (50);
    moveMarkers (200, 9000);
    pumpFor (50);
    const auto lastEdit = juce::Time::getMillisecondCounterHiRes();
    moveMarkers (300, 9100);
    // The processor takes the markers at once. Only the extraction waits for the debounce.
    EXPECT_EQ (processor.startSample, 300);
    EXPECT_EQ (processor.endSample, 9100);

    ASSERT_TRUE (settle());
    EXPECT_EQ (fired, 1);
    // The firing comes at least 200 ms after the last edit.
    EXPECT_GE (firedAt - lastEdit, 200.0);
    // Generous for a loaded machine, yet a debounce of a second or more fails.
    EXPECT_LT (firedAt - lastEdit, 900.0);
    EXPECT_EQ (finished.count, before + 1) << "one extraction for three edits";
    EXPECT_FALSE (voice().isFinished()) << "the new kick is played";
    // The wish to play is cleared once the result has been played.
    EXPECT_FALSE (e.playOnNextResult);

    // A result nobody asked for by an edit is not played again.
    voice().stopNote (0.0f, false);
    // An extraction requested from the processor, not from an edit in the window. Its result is
    // not played.
    processor.extractAsync();
    // The window hears the same change message as the counter, in the same callback: once counted,
    // the window has handled the result.
    ASSERT_TRUE (pumpUntil ([&] { return finished.count == before + 2; }));
    EXPECT_TRUE (voice().isFinished());
}

TEST_F (MainEditor, AFailedResultKeepsTheWishToPlayForTheNextSuccess)
{
    open();
    dropKick();
    moveMarkers (1000, 1010);
    ASSERT_TRUE (settle());
    ASSERT_EQ (status(), "failed");
    // The failure leaves the wish to play from the edit in place.
    EXPECT_TRUE (editor->playOnNextResult);

    processor.setMarkers (0, 6000);
    // This success comes from the processor, not from the window, yet it is still played because
    // of the wish kept after the failure.
    processor.extractAsync(); // not an edit of the window's
    ASSERT_TRUE (pumpUntil ([&] { return status() == "finished"; }));
    EXPECT_FALSE (voice().isFinished());
}

TEST_F (MainEditor, AutoplaySwitchedOnDoesNothingByItself)
{
    auto& e = open();
    dropKick();
    voice().stopNote (0.0f, false);

    // Two clicks turn autoplay off and then on again.
    click (e.autoplayToggle);
    EXPECT_FALSE (processor.playOutputOnChange);
    click (e.autoplayToggle);
    EXPECT_TRUE (processor.playOutputOnChange);

    // Nothing armed and nothing asked of the extractor: no extraction can follow.
    EXPECT_FALSE (e.debouncingTimer.isTimerRunning());
    EXPECT_FALSE (processor.extractor.extractionRequested.load());
    EXPECT_FALSE (processor.extractor.isExtracting.load());
    EXPECT_EQ (status(), "finished");
    EXPECT_TRUE (voice().isFinished());
}

TEST_F (MainEditor, DroppedFilesLoadTheFirstAndRefusalsAreShown)
{
    auto& e = open();
    const auto first = writeKickFile (temp.file ("first.wav"), 44100.0);
    const auto second = writeKickFile (temp.file ("second.wav"), 48000.0);
    // The window as the processor's message about the new input finds it, before any kick can come.
    struct AtTakeOver : juce::ChangeListener
    {
        std::function<void()> look;
        // Empties look before calling what it held, so the look runs once and pumpUntil can wait
        // for look to become null.
        void changeListenerCallback (juce::ChangeBroadcaster*) override { std::exchange (look, nullptr)(); }
    } atTakeOver;
    juce::String path, statusThen;
    juce::int64 endThen = -1, processorEnd = -2;
    bool armed = false;
    atTakeOver.look = [&]
    {
        path = processor.inputFilePath;
        statusThen = status();
        endThen = e.inputComponent.endPosition;
        processorEnd = processor.endSample;
        armed = e.debouncingTimer.isTimerRunning();
    };
    processor.stateChangedBroadcaster.addChangeListener (&atTakeOver);

    // Three paths, the last of which does not exist. Only the first is taken over.
    e.filesDropped (
        { first.getFullPathName(), second.getFullPathName(), temp.file ("third.wav").getFullPathName() }, 0,
        0);
    EXPECT_EQ (processor.inputFilePath, "") << "opened off the message thread, taken over later";
    ASSERT_TRUE (pumpUntil ([&] { return atTakeOver.look == nullptr; }));
    processor.stateChangedBroadcaster.removeChangeListener (&atTakeOver);
    EXPECT_EQ (path, first.getFullPathName());
    EXPECT_EQ (statusThen, "waiting for input");
    // At takeover the view already holds the processor's end marker.
    EXPECT_EQ (endThen, processorEnd) << "the markers the processor holds";
    // Taking over the file already starts the debounce for its first extraction.
    EXPECT_TRUE (armed);
    ASSERT_TRUE (settle());

    const auto notAudio = temp.file ("notes.wav");
    // A file with a .wav name that holds text, so only reading it can refuse it.
    ASSERT_TRUE (notAudio.replaceWithText ("not a sound"));
    drop (notAudio); // refused once the opener has read it
    EXPECT_EQ (processor.inputFilePath, first.getFullPathName()) << "the refused file changes nothing";
    EXPECT_EQ (e.fileButton.getButtonText(), first.getFullPathName());
    ASSERT_TRUE (processor.loadErrorText.isNotEmpty());
    EXPECT_EQ (e.alertLabel.getText(), processor.loadErrorText);
    EXPECT_TRUE (e.alertLabel.isEnabled());

    // A different file at 48 kHz loads and clears the alert.
    drop (second);
    EXPECT_FALSE (e.alertLabel.isEnabled()) << "gone once a file loads";
    EXPECT_TRUE (settle());
    EXPECT_FALSE (e.alertLabel.isEnabled());
}

TEST_F (MainEditor, ARestoredProjectWhoseFileIsMissingSaysSo)
{
    const auto file = writeKickFile (temp.file ("gone.wav"), 44100.0);
    ASSERT_TRUE (processor.load (file));
    juce::MemoryBlock state;
    processor.getStateInformation (state);

    BrondalAudioProcessor restored;
    // Deleted after its state was saved and before the restore, so the restored path points at
    // nothing.
    file.deleteFile();
    restored.setStateInformation (state.getData(), (int) state.getSize());
    // Built on the stack over the restored processor, without the fixture's open.
    BrondalAudioProcessorEditor e (restored);
    EXPECT_EQ (e.alertLabel.getText(), "input file not found");
    EXPECT_TRUE (e.alertLabel.isEnabled());
    EXPECT_EQ (e.fileButton.getButtonText(), "Select an audio file");
    EXPECT_FALSE (e.inputComponent.isEnabled());
}

TEST_F (MainEditor, EachDragOutWritesTheNextNumberedFile)
{
    auto& e = open();
    dropKick();
    auto folder = e.dragOutFolder;
    ASSERT_TRUE (folder.createDirectory());
    // A file with the drag-out's base name already exists. It must be neither overwritten nor
    // counted as a drag.
    ASSERT_TRUE (folder.getChildFile ("velmora.wav").replaceWithText ("older"));

    auto dragOnce = [&] {
        // Three drag events in a single press.
        Mouse::drag (e.fileDraggable, e.fileDraggable, { 20, 10 }, { { 30, 10 }, { 40, 12 }, { 60, 15 } });
    };
    dragOnce();
    dragOnce();

    juce::Array<juce::File> files;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*"))
        files.add (entry.getFile());
    // Three files: the one already there plus one for each press.
    EXPECT_EQ (files.size(), 3) << "one file per press, however many drag events";
    EXPECT_EQ (folder.getChildFile ("velmora.wav").loadFileAsString(), "older");

    for (const auto* name : { "velmora(2).wav", "velmora(3).wav" })
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (
            formats.createReaderFor (folder.getChildFile (name)));
        ASSERT_NE (reader, nullptr) << name;
        // Each written file holds the whole extracted kick.
        EXPECT_EQ (reader->lengthInSamples, processor.extractionOutput.getNumSamples()) << name;
    }
}

TEST_F (MainEditor, DragOutCreatesTheFolderAndWritesNothingWithoutAResult)
{
    auto& e = open();
    e.dragOutFolder = temp.file ("fresh/ostrane/velmora");
    // With no result yet, the folder is created and the path is returned, but nothing is written.
    const auto file = e.writeDragOutFile();
    EXPECT_TRUE (e.dragOutFolder.isDirectory());
    EXPECT_EQ (file, e.dragOutFolder.getChildFile ("velmora.wav"));
    EXPECT_FALSE (file.exists()) << "no kick to write";
}

TEST_F (MainEditor, InputPlayStopsTheKickAndPlaysTheMarkedSection)
{
    auto& e = open();
    dropKick();
    moveMarkers (2000, 9000);
    ASSERT_TRUE (settle());
    // The kick is made to sound, so the input play button has something to stop.
    processor.playOutput();
    ASSERT_FALSE (voice().isFinished());

    click (e.playInputButton);
    EXPECT_TRUE (voice().isFinished()) << "at once";
    EXPECT_TRUE (processor.transport.isPlaying());
    // Input playback starts at the start marker, 2000, and is bounded by the end marker, 9000.
    EXPECT_EQ (processor.inputSource->getNextReadPosition(), 2000);
    EXPECT_EQ (processor.inputSource->sectionEnd.load(), 9000);
}

TEST_F (MainEditor, PresetErrorBubbleForABadStateOnlyWhileTheStateIsBad)
{
    auto restore = [&] (const char* xml)
    {
        juce::MemoryBlock block;
        StateFormat::copyXmlToBinary (*juce::parseXML (juce::String (xml)), block);
        processor.setStateInformation (block.getData(), (int) block.getSize());
    };

    auto& e = open();
    EXPECT_EQ (e.bubbleMessage, nullptr);
    // A negative envelope length makes the restored state bad.
    restore ("<PARAMETERS><SENSITIVITY-ENVELOPE><LENGTH "
             "value=\"-3\"/><SEGMENTS/></SENSITIVITY-ENVELOPE></PARAMETERS>");
    // The bubble arrives through the message loop, so the test waits up to 2 s for it.
    ASSERT_TRUE (pumpUntil ([&] { return e.bubbleMessage != nullptr; }, 2000));
    EXPECT_TRUE (e.bubbleMessage->isVisible());
    EXPECT_EQ (e.bubbleMessage->getParentComponent(), &e);
    const auto bubble = e.bubbleMessage->getBounds();
    EXPECT_FALSE (bubble.isEmpty());
    EXPECT_TRUE (e.getLocalBounds().contains (bubble)) << bubble.toString();
    const auto picture = Rendering::render (e);
    Rendering::savePng (picture, "MainEditor-preset-notice");
    // The notice's text is light on the dark red bubble, not the framework's black.
    const auto inside = bubble.reduced (bubble.getHeight() / 4);
    const auto fill = picture.getPixelAt (inside.getX(), inside.getY());
    // The text colour that stands out most from the fill must have a contrast of at least 4.5
    // against it.
    EXPECT_GE (Rendering::contrast (Rendering::mostContrasting (picture, inside, fill), fill), 4.5)
        << "text " << Rendering::mostContrasting (picture, inside, fill).toDisplayString (true) << " on "
        << fill.toDisplayString (true);

    editor.reset();
    auto& second = open();
    ASSERT_NE (second.bubbleMessage, nullptr) << "a window opened on the bad state shows it too";
    const auto* shown = second.bubbleMessage.get();

    ChangeCounter changed { processor.stateChangedBroadcaster };
    // A good state: the bubble already shown stays, and no new one is made.
    restore ("<PARAMETERS><SLIDERSTARTSAMPLE value=\"41\"/></PARAMETERS>");
    // The window refreshes on the same message the counter hears.
    ASSERT_TRUE (pumpUntil ([&] { return changed.count > 0; }));
    EXPECT_EQ (second.bubbleMessage.get(), shown) << "no new notice for a good state";
    editor.reset();
    // A window opened after the good state shows no bubble.
    EXPECT_EQ (open().bubbleMessage, nullptr);
}

TEST_F (MainEditor, EnvelopeEditsFromTheOutputViewReArmAndHappenUnderTheSettingsLock)
{
    auto& e = open();
    dropKick();
    auto& layer = e.outputComponent.mixEnvelopeComponent;
    ASSERT_TRUE (layer.isEnabled());
    ASSERT_FALSE (layer.breakpointComponents.empty());
    // Edits from the output view lock the processor's settings lock.
    EXPECT_EQ (layer.envelopeLock, &processor.settingsLock);

    // Another thread holds the settings (a host restoring a state): the drag waits for it.
    std::atomic<bool> holding { false }, release { false };
    // Stands in for a host thread holding the settings until release is set.
    std::thread host (
        [&]
        {
            const juce::ScopedLock lock (processor.settingsLock);
            holding = true;
            while (!release)
                juce::Thread::sleep (1);
        });
    // Waits until the lock is actually held, so that the drag below must wait for it.
    while (!holding)
        juce::Thread::sleep (1);

    auto& handle = *layer.breakpointComponents.front();
    const auto before = processor.settings.mixEnvelope.segments.front();
    std::atomic<bool> dragged { false };
    // After 50 ms it checks that the drag has not yet completed, then lets the holding thread go.
    std::thread releaser (
        [&]
        {
            juce::Thread::sleep (50);
            EXPECT_FALSE (dragged) << "the edit waited for the lock";
            release = true;
        });
    const auto centre = handle.getBounds().getCentre();
    // Twenty pixels down. The drag blocks on the lock until the releaser frees it.
    Mouse::drag (handle, layer, centre, { centre.translated (0, 20) });
    dragged = true;
    host.join();
    releaser.join();

    EXPECT_NE (processor.settings.mixEnvelope.segments.front().y, before.y);
    // The envelope edit arms the debounce like any other edit.
    EXPECT_TRUE (e.debouncingTimer.isTimerRunning());
    EXPECT_TRUE (settle());
}

TEST_F (MainEditor, TwoWindowsOneClosedTheOtherKeepsItsOwnLook)
{
    auto& first = open();
    dropKick();
    EXPECT_EQ (&first.getLookAndFeel(), &first.customLookAndFeel);
    const auto alone = Rendering::render (first);

    // A tolerance of 0, so a single changed pixel counts.
    auto differingPixels = [] (const juce::Image& a, const juce::Image& b)
    {
        int differing = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (!Rendering::near (a.getPixelAt (x, y), b.getPixelAt (x, y), 0))
                    ++differing;
        return differing;
    };

    for (const bool closeTheFirstOpened : { false, true })
    {
        SCOPED_TRACE (closeTheFirstOpened ? "the first window closed" : "the second window closed");
        BrondalAudioProcessor otherProcessor;
        auto second = std::make_unique<BrondalAudioProcessorEditor> (otherProcessor);
        // The last window opened makes its look-and-feel the default.
        EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &second->customLookAndFeel)
            << "the last window opened sets the default";

        if (!closeTheFirstOpened)
        {
            // Both pictures side by side, with a 9-pixel gap between them.
            juce::Image both (juce::Image::RGB, alone.getWidth() * 2 + 9, alone.getHeight(), true);
            juce::Graphics g (both);
            g.drawImageAt (Rendering::render (first), 0, 0);
            g.drawImageAt (Rendering::render (*second), alone.getWidth() + 9, 0);
            Rendering::savePng (both, "MainEditor-two-windows");

            second.reset();
            EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &first.customLookAndFeel)
                << "handed to the window still open";
            // Once the default is handed back to the first window, default fonts again use the
            // theme's typeface.
            EXPECT_EQ (juce::Font().getTypefacePtr()->getName(), "Inter");
            const auto after = Rendering::render (first);
            Rendering::savePng (after, "MainEditor-two-windows-one-closed");
            EXPECT_EQ (differingPixels (alone, after), 0) << "the open window draws as it did alone";
        }
        else
        {
            const auto* secondLook = &second->customLookAndFeel;
            const auto before = Rendering::render (*second);
            editor.reset();
            EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), secondLook)
                << "the other's default stays";
            EXPECT_EQ (differingPixels (before, Rendering::render (*second)), 0);
            second.reset();
            // With no window open, the default is no longer a CustomLookAndFeel.
            EXPECT_EQ (dynamic_cast<CustomLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()),
                       nullptr)
                << "no window open: the framework's own again";
        }
    }
}

TEST_F (MainEditor, StepsToTheFoundKicksOfALoopAndExtractsThere)
{
    auto& e = open();
    // At 120 beats per minute a beat is 0.5 s, so hits on beats 1 and 3 fall every second, every
    // 44100 samples.
    const auto loop = renderDemoLoop (44100.0, 120.0);
    drop (writeWav (temp.file ("demo loop.wav"), 44100.0, 2, loop.getNumSamples(), 24,
                    [&] (int c, int i) { return loop.getSample (c, i); }));
    ASSERT_TRUE (settle());
    EXPECT_EQ (processor.startSample, 0) << "a fresh load keeps the markers it gets";
    EXPECT_EQ (processor.endSample, KickDefaults::initialEndSample (loop.getNumSamples(), 44100.0));

    ASSERT_TRUE (kicksFound());
    flushMessages();
    const auto kicks = processor.getFileKicks();
    ASSERT_EQ (kicks.size(), 4u) << "beats 1 and 3 of two bars; found first at "
                                 << (kicks.empty() ? -1 : kicks[0]);
    for (size_t i = 0; i < kicks.size(); ++i)
        EXPECT_NEAR ((double) kicks[i], 44100.0 * (double) i, 0.01 * 44100.0) << i;
    EXPECT_EQ (e.inputComponent.getKicks(), kicks) << "ticked along the input view";
    EXPECT_TRUE (e.previousKickButton.isEnabled());
    EXPECT_TRUE (e.nextKickButton.isEnabled());

    // lround of 220.5 gives 221 samples of lead-in. 6615 samples are 150 ms.
    const juce::int64 lead = std::lround (0.005 * 44100.0), section = 6615;
    struct Step
    {
        const char* name;
        std::function<bool()> step;
        size_t kick;
    };
    // The steps start from kick 0 after the load. Each one names the kick it should reach.
    const Step steps[] = {
        { "next button",
          [&]
          {
              click (e.nextKickButton);
              return true;
          },
          1 },
        { "right key", [&] { return e.keyPressed (juce::KeyPress (juce::KeyPress::rightKey)); }, 2 },
        { "right key to the last", [&] { return e.keyPressed (juce::KeyPress (juce::KeyPress::rightKey)); },
          3 },
        { "left key", [&] { return e.keyPressed (juce::KeyPress (juce::KeyPress::leftKey)); }, 2 },
        { "previous button",
          [&]
          {
              click (e.previousKickButton);
              return true;
          },
          1 },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        const int extractions = finished.count;
        EXPECT_TRUE (step.step());
        // The region starts 221 samples before the kick.
        const auto start = kicks[step.kick] - lead;
        EXPECT_EQ (e.inputComponent.startPosition, start);
        EXPECT_EQ (e.inputComponent.endPosition, start + section)
            << "the default length: the next hit is later";
        EXPECT_EQ (processor.startSample, start);
        EXPECT_TRUE (e.inputComponent.startMarker.isVisible()) << "brought into view";
        EXPECT_TRUE (e.inputComponent.endMarker.isVisible());
        EXPECT_TRUE (e.debouncingTimer.isTimerRunning()) << "extracted as after a marker drag";
        ASSERT_TRUE (settle());
        EXPECT_EQ (finished.count, extractions + 1);
        EXPECT_EQ (status(), "finished");
        // The result taken from the processor was extracted from the new start.
        EXPECT_EQ (processor.getTakenResult()->diagnostics.startSample, start);
    }

    // Closer hits: the region ends just before the next one's lead-in.
    e.inputComponent.setKicks ({ 1000, 5000, 8000 });
    // From the last real kick, left steps to 8000. No kick follows it, so the region gets the
    // default length.
    EXPECT_TRUE (e.keyPressed (juce::KeyPress (juce::KeyPress::leftKey)));
    EXPECT_EQ (e.inputComponent.startPosition, 8000 - lead);
    EXPECT_EQ (e.inputComponent.endPosition, 8000 - lead + section) << "the last: the default length";
    EXPECT_TRUE (e.keyPressed (juce::KeyPress (juce::KeyPress::leftKey)));
    EXPECT_EQ (e.inputComponent.startPosition, 5000 - lead);
    // 8000 - 221 - 1 = 7778: the region ends one sample before the next kick's lead-in.
    EXPECT_EQ (e.inputComponent.endPosition, 8000 - lead - 1);
    EXPECT_TRUE (e.keyPressed (juce::KeyPress (juce::KeyPress::leftKey)));
    EXPECT_EQ (e.inputComponent.endPosition, 5000 - lead - 1);
    const auto startBefore = e.inputComponent.startPosition;
    // There is no kick before 1000, so the key is not handled and the markers stay.
    EXPECT_FALSE (e.keyPressed (juce::KeyPress (juce::KeyPress::leftKey))) << "no kick before the first";
    EXPECT_EQ (e.inputComponent.startPosition, startBefore);
    EXPECT_TRUE (settle());
}

TEST_F (MainEditor, ConsensusOfALoopOfEightHitsIsShownPlayedAndExported)
{
    // Eight hits of one kick, most under something else: a hat here, a snare there, a bass note
    // under a few, each at its own time. Only the kick is in all of them; the marked first hit has
    // a hat and a bass note over it.
    const double rate = 44100.0;
    const auto score = BleedingLoop::eightHitsUnderOthers (rate);
    const auto mix = renderLoop (score);
    // The same score without the other instruments gives the kick alone, used as the truth below.
    LoopScore kicksOnly = score;
    kicksOnly.closedHats.clear();
    kicksOnly.snares.clear();
    kicksOnly.bass.clear();
    const auto clean = renderLoop (kicksOnly);

    auto& e = open();
    drop (writeWav (temp.file ("eight hits.wav"), rate, 2, mix.getNumSamples(), 24,
                    [&] (int c, int i) { return mix.getSample (c, i); }));
    ASSERT_TRUE (settle());
    ASSERT_TRUE (kicksFound());
    ASSERT_EQ (processor.getFileKicks().size(), 8u);
    juce::AudioBuffer<float> alone;
    // A copy of the kick taken from the marked region alone, kept to compare against the consensus
    // result.
    alone.makeCopyOf (processor.extractionOutput);

    click (e.consensusToggle);
    ASSERT_TRUE (processor.consensusEnabled);
    ASSERT_TRUE (settle());
    ASSERT_EQ (status(), "finished");
    EXPECT_EQ (processor.resultConsensusHits, 8);
    EXPECT_EQ (e.alertLabel.getText(), "consensus of 8 hits");
    EXPECT_TRUE (e.alertLabel.isEnabled());
    EXPECT_FALSE (e.alertLabel.isError()) << "a notice, not an error";
    EXPECT_TRUE (e.rootNoteLabel.getText().startsWith ("root note: "));

    // The region the kick was extracted from is far closer to the kick alone than the marked
    // region of the mix is.
    {
        const auto& overlay = *processor.consensusOverlay;
        // The overlay is read under its own lock.
        const juce::ScopedLock lock (overlay.lock);
        ASSERT_GT (overlay.samples.getNumSamples(), 0);
        double consensusError = 0.0, mixError = 0.0;
        for (int i = 0; i < overlay.samples.getNumSamples(); ++i)
        {
            const auto at = overlay.start + i;
            // Only samples that fall inside the marked region are compared.
            if (at < processor.startSample || at > processor.endSample)
                continue;
            for (int c = 0; c < 2; ++c)
            {
                const double truth = clean.getSample (c, (int) at);
                consensusError += std::pow (overlay.samples.getSample (c, i) - truth, 2.0);
                mixError += std::pow (mix.getSample (c, (int) at) - truth, 2.0);
            }
        }
        // The consensus's squared error must be less than a quarter of the mix's.
        EXPECT_LT (consensusError, 0.25 * mixError);
    }

    // What is played, saved and dragged out is that kick.
    const auto& kick = processor.extractionOutput;
    ASSERT_GT (kick.getNumSamples(), 0);
    bool differs = alone.getNumSamples() != kick.getNumSamples();
    // Compares channel 0 only and stops at the first difference.
    for (int i = 0; !differs && i < kick.getNumSamples(); ++i)
        differs = alone.getSample (0, i) != kick.getSample (0, i);
    EXPECT_TRUE (differs) << "not the region's own kick";
    EXPECT_FALSE (voice().isFinished()) << "autoplay plays it";

    // Both the exported file and the drag-out file are checked. writeDragOutFile has already
    // written its file when the list is built, so only the export is done inside the loop.
    for (const auto& file : { temp.file ("consensus.wav"), e.writeDragOutFile() })
    {
        if (file == temp.file ("consensus.wav"))
        {
            ASSERT_TRUE (processor.exportKick (file));
        }
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        ASSERT_NE (reader, nullptr) << file.getFullPathName();
        ASSERT_EQ (reader->lengthInSamples, kick.getNumSamples());
        juce::AudioBuffer<float> written (2, kick.getNumSamples());
        reader->read (&written, 0, kick.getNumSamples(), 0, true, true);
        float largest = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kick.getNumSamples(); ++i)
                largest = juce::jmax (largest, std::abs (written.getSample (c, i) - kick.getSample (c, i)));
        // Every sample of both channels matches the kick to within 1e-5.
        EXPECT_LT (largest, 1.0e-5f) << file.getFileName();
    }

    // Off again: the region alone, and no notice.
    click (e.consensusToggle);
    ASSERT_TRUE (settle());
    EXPECT_EQ (processor.resultConsensusHits, 0);
    EXPECT_FALSE (e.alertLabel.isEnabled());
    // Turning consensus off clears the overlay.
    EXPECT_FALSE (processor.consensusOverlay->isSet());
}

TEST_F (MainEditor, MarkersOutOfViewAfterALoadOrARestoreAreBroughtIntoView)
{
    const double rate = 44100.0;
    const auto file = writeKickFile (temp.file ("long.wav"), rate, 30.0);
    auto& e = open();
    drop (file);
    // A 30-second file still gets one second in view, centred on its first second.
    EXPECT_EQ (e.inputComponent.xySlider.zoom, (int) rate) << "one second in view";
    EXPECT_EQ (e.inputComponent.xySlider.position, (int) rate / 2) << "the file's first second";

    // A project reopened on a region at 22 s.
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    // The region goes from 22 s, sample 970200, to 22.15 s, sample 976815, far outside the view.
    xml->getChildByName ("SLIDERSTARTSAMPLE")->setAttribute ("value", (int) (22.0 * rate));
    xml->getChildByName ("SLIDERENDSAMPLE")->setAttribute ("value", (int) (22.15 * rate));
    StateFormat::copyXmlToBinary (*xml, state);
    ChangeCounter changed { processor.stateChangedBroadcaster };
    processor.setStateInformation (state.getData(), (int) state.getSize());
    // The window refreshes on the same state message that the counter hears.
    ASSERT_TRUE (pumpUntil ([&] { return changed.count > 0; }));

    const auto& view = e.inputComponent;
    EXPECT_EQ (view.xySlider.zoom, (int) rate) << "the same zoom";
    // The region's centre is 22.075 s, sample 973507.5. The view is centred on it to within one
    // sample.
    EXPECT_NEAR (view.xySlider.position, 22.075 * rate, 1.0) << "centred on the region";
    EXPECT_TRUE (view.startMarker.isVisible());
    EXPECT_TRUE (view.endMarker.isVisible());

    // A window opened on it shows the region too.
    editor.reset();
    EXPECT_NEAR (open().inputComponent.xySlider.position, 22.075 * rate, 1.0);
}

/** The window at its default size over the demo loop, as a user sees it after an extraction and
    after a failed one; the pictures are kept beside the other editor pictures. */
TEST_F (MainEditor, PicturesOfTheWindow)
{
    auto& e = open();
    const auto loop = renderDemoLoop (44100.0, 120.0);
    const auto file = writeWav (temp.file ("demo loop.wav"), 44100.0, 2, loop.getNumSamples(), 24,
                                [&] (int c, int i) { return loop.getSample (c, i); });
    drop (file);
    ASSERT_TRUE (settle());
    ASSERT_EQ (status(), "finished");

    const auto done = Rendering::render (e);
    Rendering::savePng (done, "MainEditor-finished");

    // Its kicks ticked along the input view, and the new switches on, at 1x and 2x.
    ASSERT_TRUE (kicksFound());
    flushMessages();
    EXPECT_FALSE (e.inputComponent.getKicks().empty());
    // Zoomed out to the whole loop, so that every tick is in the picture.
    auto& slider = e.inputComponent.xySlider;
    // The zoom covers the whole range, with the position at its middle.
    slider.setZoom ((int) slider.range.end);
    slider.position = (int) slider.range.end / 2;
    slider.setZoom (slider.zoom);
    e.inputComponent.updateMarkerPositionsOnScreen();
    for (float scale : { 1.0f, 2.0f })
        Rendering::savePng (Rendering::render (e, scale),
                            scale == 1.0f ? "MainEditor-kicks@1x" : "MainEditor-kicks@2x");
    // The switches are turned on for the pictures and turned off again below, so the checks that
    // follow run on the default settings.
    for (auto* toggle : { &e.kickOnsetToggle, &e.bassRemovalToggle, &e.fullBodyToggle, &e.repeatRemovalToggle,
                          &e.consensusToggle })
        click (*toggle);
    ASSERT_TRUE (settle());
    for (float scale : { 1.0f, 2.0f })
        Rendering::savePng (Rendering::render (e, scale),
                            scale == 1.0f ? "MainEditor-switches-on@1x" : "MainEditor-switches-on@2x");
    for (auto* toggle : { &e.kickOnsetToggle, &e.bassRemovalToggle, &e.fullBodyToggle, &e.repeatRemovalToggle,
                          &e.consensusToggle })
        click (*toggle);
    ASSERT_TRUE (settle());
    // These two checks read the first picture, taken straight after the first extraction.
    EXPECT_TRUE (Rendering::looksLike (Rendering::brightest (done, e.statusLabel.getBounds()),
                                       e.theme.fontDim1Color, 40))
        << "status text drawn";
    EXPECT_FALSE (Rendering::looksLike (Rendering::brightest (done, e.rootNoteLabel.getBounds()),
                                        e.theme.backgroundColor, 10))
        << "root note drawn";

    // The 10-sample region fails, so that the failure picture shows the alert.
    moveMarkers (1000, 1010);
    ASSERT_TRUE (settle());
    ASSERT_EQ (status(), "failed");
    const auto failed = Rendering::render (e);
    Rendering::savePng (failed, "MainEditor-failed");
    EXPECT_TRUE (Rendering::looksLike (Rendering::brightest (failed, e.alertLabel.getBounds()),
                                       e.theme.fontErrorColor, 10));
}
} // namespace

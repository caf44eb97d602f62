/*
 * Mirrors a BrondalAudioProcessor's input, settings and extraction result into the window's
 * controls, and turns each user action into a call on the processor. Whatever the processor owns
 * is read under its settingsLock, which a host thread may also hold. The processor's three change
 * broadcasters drive the refreshes: a full refresh, an extraction outcome and the kicks found in
 * the file. Every edit that alters the result goes through rearm, which arms a debouncing timer
 * whose callback starts a new extraction. The layout is a stack of horizontal strips on a grid of
 * theme.gridUnitSlider pixels, with the window height kept to whole units.
 */
#include "editor/BrondalAudioProcessorEditor.h"

#include "editor/Artwork.h"
#include "extraction/analysis/RootNote.h"
#include "extraction/job/KickDefaults.h"

#include <array>
#include <cmath>
#include <functional>
#include <utility>

namespace
{
// How long the debouncing timer waits, in milliseconds, once rearm arms it; extraction starts from
// its callback.
constexpr int debounceMilliseconds = 200;
} // namespace

// These initialisers read theme, so theme has to be declared before them among the members.
BrondalAudioProcessorEditor::BrondalAudioProcessorEditor (BrondalAudioProcessor& p)
    : juce::AudioProcessorEditor (p)
    , audioProcessor (p)
    , header (theme, Artwork::createLogo (theme))
    , saveButton ("save as", theme, Artwork::createSaveIcon(), &theme.fontDim1Color)
    , fileDraggable ("drag and drop", theme, Artwork::createDragIcon (theme), &theme.fontDim1Color)
{
    fileDraggable.setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    // The envelopes are handed over by pointer and a host may restore a state on another thread:
    // the view reads and edits them under the same lock the processor writes them under.
    outputComponent.setDataLock (audioProcessor.settingsLock);

    // The destructor removes all three subscriptions; changeListenerCallback tells them apart by
    // the broadcaster's address.
    audioProcessor.extractionFinishedBroadcaster.addChangeListener (this);
    audioProcessor.stateChangedBroadcaster.addChangeListener (this);
    audioProcessor.kicksFoundBroadcaster.addChangeListener (this);
    // The end of every debounced edit: when the timer fires, extractKick checks the input and
    // starts an extraction.
    debouncingTimer.callback = [this] { extractKick(); };
    // A theme change can alter sizes, the grid unit and colours, so the window is laid out again
    // before it repaints.
    themeEditor.onChange = [this]
    {
        performLayout();
        repaint();
    };
    setResizable (true, true);

    // The look's default sans-serif face becomes the theme's typeface, so text drawn with a
    // default font inside the window uses it.
    customLookAndFeel.setDefaultSansSerifTypeface (theme.getTypeface());
    // The process default is what fonts are resolved through and what top-level helpers (the
    // tooltip window) draw with; the window's own setting keeps everything inside it in its look
    // whichever window set the default last.
    juce::LookAndFeel::setDefaultLookAndFeel (&customLookAndFeel);
    setLookAndFeel (&customLookAndFeel);
    tooltipWindow.setLookAndFeel (&customLookAndFeel);
    // Recorded in the list shared by every open window, so the destructor can pass the process
    // default on to a window still open.
    openLooks().add (&customLookAndFeel);
    // Fonts resolved before Inter became the default face would otherwise keep the old one.
    juce::Typeface::clearTypefaceCache();
    tooltipWindow.setOpaque (false);
    // Tooltips appear without delay.
    tooltipWindow.setMillisecondsBeforeTipAppears (0);

    addAndMakeVisible (header);
    addAndMakeVisible (fileButton);
    fileButton.onClick = [this] { audioProcessor.loadFromChooser(); };
    inputComponent.setOpaque (true);
    addAndMakeVisible (inputComponent);
    // Input marker moves must reach the processor before extraction is re-armed. Output view
    // changes only re-arm, because the view edits the processor's envelopes through the pointers
    // showOutput hands it.
    inputComponent.onChange = [this] { markersMoved(); };
    addAndMakeVisible (verticalBreak2);
    addAndMakeVisible (outputComponent);
    outputComponent.onChange = [this] { rearm(); };
    addAndMakeVisible (verticalBreak3);
    addAndMakeVisible (verticalBreak1);

    extractButton.setButtonText ("extract");
    extractButton.changeWidthToFitText();
    extractButton.onClick = [this] { extractKick(); };
    addAndMakeVisible (extractButton);

    // Captions and their first texts; statusLabel changes with each extraction, and rootNoteLabel
    // stays empty until there is a result.
    const std::pair<juce::Label*, const char*> labels[]
        = { { &modelLabel, "model:" },       { &modelNameLabel, "kick/ada.v1  -" },
            { &analysisLabel, "analysis:" }, { &statusLabel, "waiting for input" },
            { &controlsLabel, "controls:" }, { &rootNoteLabel, "" } };
    for (auto [label, text] : labels)
    {
        label->setText (text, juce::dontSendNotification);
        addAndMakeVisible (*label);
    }
    modelNameLabel.setEnabled (false);

    struct ToggleRow
    {
        PlainToggleButton* toggle;
        const char* text;
        const char* tooltip;
        std::function<void()> onClick;
    };
    // One row per option toggle: caption, tooltip and click handler. Each handler writes its
    // setting to the processor and re-arms extraction, except autoplay, which changes only whether
    // new results play. The four envelope toggles also enable or disable their layer in the output
    // view.
    const ToggleRow toggles[] = {
        { &recoverToggle, "recover",
          "Adjust to recover the character of the original by mixing between resynthesized and extracted "
          "signals.",
          [this]
          {
              envelopeToggled (recoverToggle, &KickSettings::mixEnvelopeEnabled,
                               outputComponent.mixEnvelopeComponent);
          } },
        { &sensitivityToggle, "sensitivity",
          "Adjusts the impact of higher frequencies. Low sensitivity results in a cleaner sound.",
          [this]
          {
              envelopeToggled (sensitivityToggle, &KickSettings::sensitivityEnvelopeEnabled,
                               outputComponent.sensitivityEnvelopeComponent);
          } },
        { &noiseToggle, "noise", "Control the amount of noise-like signal to recover from the original.",
          [this]
          {
              envelopeToggled (noiseToggle, &KickSettings::noiseEnvelopeEnabled,
                               outputComponent.noiseEnvelopeComponent);
          } },
        { &tonalityToggle, "tonality", "Control the amount of tonal signal to recover from the original.",
          [this]
          {
              envelopeToggled (tonalityToggle, &KickSettings::tonalEnvelopeEnabled,
                               outputComponent.tonalEnvelopeComponent);
          } },
        { &smoothReleaseToggle, "smooth release",
          "Adds a few extra milliseconds of kick-drum tail to avoid low end distortion.",
          [this]
          {
              audioProcessor.setSwitch (&KickSettings::smoothReleaseEnabled,
                                        smoothReleaseToggle.getToggleState());
              rearm();
          } },
        { &monoToggle, "mono", "Enables stereo output.",
          [this]
          {
              // The button shows mono while the setting stores stereo, so the state is inverted
              // here and again where setEditorState shows it.
              audioProcessor.setSwitch (&KickSettings::stereoOutputEnabled, !monoToggle.getToggleState());
              rearm();
          } },
        { &autoplayToggle, "autoplay",
          "Enable to play the extraction result automatically after every change.",
          [this] { audioProcessor.setPlayOutputOnChange (autoplayToggle.getToggleState()); } },
        { &kickOnsetToggle, "kick onset",
          "Starts the kick at the first sharp rise of its low end. Use it when the kick is cut late or "
          "starts with another sound.",
          [this]
          {
              audioProcessor.setSwitch (&KickSettings::kickOnsetEnabled, kickOnsetToggle.getToggleState());
              rearm();
          } },
        { &bassRemovalToggle, "remove bass",
          "Takes out a bass note sounding under the kick. Use it when the kick rings on with the bass line.",
          [this]
          {
              audioProcessor.setSwitch (&KickSettings::bassRemovalEnabled,
                                        bassRemovalToggle.getToggleState());
              rearm();
          } },
        { &fullBodyToggle, "full body",
          "Rebuilds the whole body of the kick from its partials. Use it when the body sounds thin or "
          "starts late.",
          [this]
          {
              audioProcessor.setSwitch (&KickSettings::partialBodyEnabled, fullBodyToggle.getToggleState());
              rearm();
          } },
        { &repeatRemovalToggle, "remove repeats",
          "Takes out hats and shakers that repeat through the file. Use it when they bleed into the kick.",
          [this]
          {
              audioProcessor.setSwitch (&KickSettings::repeatRemovalEnabled,
                                        repeatRemovalToggle.getToggleState());
              rearm();
          } },
        { &consensusToggle, "consensus",
          "Makes the kick from every hit in the file like the marked one. Use it when each hit is covered "
          "by different sounds.",
          [this]
          {
              audioProcessor.setConsensusEnabled (consensusToggle.getToggleState());
              rearm();
          } },
    };
    // The handler is copied into the button, so the table may go out of scope when the constructor
    // returns.
    for (const auto& row : toggles)
    {
        row.toggle->setButtonText (row.text);
        row.toggle->setTooltip (row.tooltip);
        row.toggle->onClick = row.onClick;
        addAndMakeVisible (*row.toggle);
    }
    // These three sit alone in their strips, sized by fittedToggleWidth; the column toggles get
    // their widths in performLayout.
    for (auto* fitted : { &smoothReleaseToggle, &monoToggle, &autoplayToggle })
        fitted->setSize (fittedToggleWidth (*fitted), fitted->getHeight());

    saveButton.onClick = [this] { audioProcessor.exportKickFromChooser(); };
    addAndMakeVisible (saveButton);
    fileDraggable.onDrag = [this] { dragOut(); };
    addAndMakeVisible (fileDraggable);

    playInputButton.setButtonText ("input");
    playInputButton.onClick = [this] { audioProcessor.playInput(); };
    addAndMakeVisible (playInputButton);
    previousKickButton.setTooltip ("Marks the kick before the marked one (left arrow key).");
    previousKickButton.onClick = [this] { stepToKick (-1); };
    nextKickButton.setTooltip ("Marks the kick after the marked one (right arrow key).");
    nextKickButton.onClick = [this] { stepToKick (1); };
    // Both step buttons stay disabled until showFileKicks finds kicks in the input file.
    for (auto* step : { &previousKickButton, &nextKickButton })
    {
        step->setEnabled (false);
        // A click leaves the keyboard focus with the window, where the arrow keys are heard.
        step->setWantsKeyboardFocus (false);
        addAndMakeVisible (*step);
    }
    // The window itself takes the focus, so keyPressed hears the left and right arrow keys.
    setWantsKeyboardFocus (true);
    playOutputButton.setButtonText ("output");
    playOutputButton.onClick = [this] { audioProcessor.playOutput(); };
    addAndMakeVisible (playOutputButton);

    {
        // A window opened after a failed extraction shows why it failed, as the one open then did.
        const juce::ScopedLock lock (audioProcessor.settingsLock);
        alertLabel.setText (audioProcessor.extractionMessage);
        // The alert shows only while no kick is extracted and there is a message, the same state
        // showExtractionOutcome leaves after a failure.
        alertLabel.setEnabled (!audioProcessor.kickExtracted
                               && audioProcessor.extractionMessage.isNotEmpty());
    }
    addAndMakeVisible (alertLabel);

    // Sized before the first refresh, so that a preset notice points at the input view where it
    // will be, not at the empty rectangle of a window not yet laid out.
    setSize (theme.editorWidth, theme.editorHeight);
    // A full refresh: every control takes the processor's current state, and the window is laid
    // out.
    setEditorState();
}

// Undoes the constructor. The broadcasters stop calling this window, and the look is detached from
// both windows before the look, a member, is destroyed.
BrondalAudioProcessorEditor::~BrondalAudioProcessorEditor()
{
    audioProcessor.extractionFinishedBroadcaster.removeChangeListener (this);
    audioProcessor.stateChangedBroadcaster.removeChangeListener (this);
    audioProcessor.kicksFoundBroadcaster.removeChangeListener (this);
    tooltipWindow.setLookAndFeel (nullptr);
    setLookAndFeel (nullptr);

    // Another window of the same process may have made its own look the default since: that one
    // stays. When the default is this window's, it goes to a window still open (the same look,
    // so the fonts it resolved stay right), or back to the framework's when none is.
    openLooks().removeFirstMatchingValue (&customLookAndFeel);
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == &customLookAndFeel)
    {
        juce::LookAndFeel::setDefaultLookAndFeel (openLooks().isEmpty() ? nullptr : openLooks().getLast());
        // With no window left, the typeface cache is cleared, so fonts resolved with this window's
        // face do not outlive it.
        if (openLooks().isEmpty())
            juce::Typeface::clearTypefaceCache();
    }
}

// A function-local static list, created on first use and shared by every window of the process;
// each constructor adds its look and each destructor removes it.
juce::Array<CustomLookAndFeel*>& BrondalAudioProcessorEditor::openLooks()
{
    static juce::Array<CustomLookAndFeel*> looks;
    return looks;
}

//==============================================================================
bool BrondalAudioProcessorEditor::hasInput() const
{
    // CriticalSection is re-entrant, so callers that already hold settingsLock may call this and
    // hasResult.
    const juce::ScopedLock lock (audioProcessor.settingsLock);
    return audioProcessor.inputSource != nullptr;
}

bool BrondalAudioProcessorEditor::hasResult() const
{
    const juce::ScopedLock lock (audioProcessor.settingsLock);
    // An extracted kick counts as a result only while an input source is loaded as well.
    return audioProcessor.kickExtracted && audioProcessor.inputSource != nullptr;
}

void BrondalAudioProcessorEditor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // ChangeBroadcaster calls this on the message thread and may merge several broadcasts into one
    // call. Each handler therefore reads the processor's current state instead of relying on one
    // call per change.
    if (source == &audioProcessor.extractionFinishedBroadcaster)
        handleExtractionFinished();
    else if (source == &audioProcessor.stateChangedBroadcaster)
        setEditorState();
    else if (source == &audioProcessor.kicksFoundBroadcaster)
        showFileKicks();
}

void BrondalAudioProcessorEditor::setEditorState()
{
    // The lock is held for the whole pass, so the controls show one state of the processor even if
    // a host thread restores another meanwhile.
    const juce::ScopedLock lock (audioProcessor.settingsLock);
    const bool input = hasInput();
    const bool result = hasResult();
    auto& p = audioProcessor;

    inputComponent.setEnabled (input);
    if (input)
    {
        // The reader supplies the file's length and rate, against which the view places the
        // processor's start and end markers.
        const auto* reader = p.inputSource->getAudioFormatReader();
        inputComponent.setInput (juce::File (p.inputFilePath), reader->lengthInSamples, reader->sampleRate,
                                 p.startSample, p.endSample);
    }
    playInputButton.setEnabled (input);
    showFileName();

    extractButton.setEnabled (input);
    smoothReleaseToggle.setEnabled (input);
    // Toggle states are set without notification, so showing the state does not run the click
    // handlers and re-arm an extraction.
    smoothReleaseToggle.setToggleState (p.settings.smoothReleaseEnabled, juce::dontSendNotification);
    monoToggle.setEnabled (input);
    monoToggle.setToggleState (!p.settings.stereoOutputEnabled, juce::dontSendNotification);
    showSwitches (input);
    showFileKicks();
    autoplayToggle.setEnabled (input);
    autoplayToggle.setToggleState (p.playOutputOnChange, juce::dontSendNotification);

    // The output view, its play button and the controls caption need an extracted kick as well as
    // an input.
    outputComponent.setEnabled (result);
    showOutput();
    playOutputButton.setEnabled (result);
    controlsLabel.setEnabled (result);

    showEnvelopeToggles (result);

    saveButton.setEnabled (result);
    fileDraggable.setEnabled (result);
    showRootNote();

    // alertShowsLoadError records that the alert holds a load error. Once the processor's load
    // error is gone, only that text is cleared; an extraction failure or consensus notice shown
    // instead is kept.
    if (p.loadErrorText.isNotEmpty())
    {
        showAlert (p.loadErrorText);
        alertShowsLoadError = true;
    }
    else if (alertShowsLoadError)
    {
        showAlert ({});
    }

    // Each refresh while presetErrorText is set shows the bubble again over the input view.
    if (p.presetErrorText.isNotEmpty())
        showPresetError();

    performLayout();
}

// Runs once a dropped file has been taken over. The window shows the new file and its markers,
// enables the input controls, clears any alert, and re-arms so the new input is extracted after
// the debounce delay.
void BrondalAudioProcessorEditor::handleInputSourceChanged()
{
    {
        const juce::ScopedLock lock (audioProcessor.settingsLock);
        auto& p = audioProcessor;
        showFileName();

        // The processor's own markers: the window shows the region that will be extracted.
        if (const auto* reader = p.inputSource != nullptr ? p.inputSource->getAudioFormatReader() : nullptr)
            inputComponent.setInput (juce::File (p.inputFilePath), reader->lengthInSamples,
                                     reader->sampleRate, p.startSample, p.endSample);

        inputComponent.setEnabled (true);
        playInputButton.setEnabled (true);
        // The status goes back to its initial text until the re-armed extraction reports.
        statusLabel.setText ("waiting for input", juce::dontSendNotification);
        smoothReleaseToggle.setEnabled (true);
        monoToggle.setEnabled (true);
        showSwitches (true);
        showFileKicks();
        extractButton.setEnabled (true);
        outputComponent.setEnabled (true);
        showOutput();
        showRootNote();
        showAlert ({});
    }

    rearm();
    performLayout();
    repaint();
}

// Called when the processor broadcasts a finished extraction. The outcome is shown under the lock,
// and with autoplay the new kick is played once the lock is released.
void BrondalAudioProcessorEditor::handleExtractionFinished()
{
    bool play = false;
    {
        const juce::ScopedLock lock (audioProcessor.settingsLock);
        play = showExtractionOutcome();
    }
    // Outside the settings lock: starting the kick waits for the preview's fade, and a host
    // thread saving the state must not wait for that.
    if (play)
        audioProcessor.playOutput();
}

// The caller must hold settingsLock. Shows a success or a failure and returns whether the new kick
// should be played; the root note is refreshed either way.
bool BrondalAudioProcessorEditor::showExtractionOutcome()
{
    auto& p = audioProcessor;
    bool play = false;

    if (p.kickExtracted)
    {
        statusLabel.setText ("finished", juce::dontSendNotification);
        controlsLabel.setEnabled (true);

        showEnvelopeToggles (true);

        const bool result = hasResult();
        playOutputButton.setEnabled (result);
        saveButton.setEnabled (result);
        fileDraggable.setEnabled (result);
        outputComponent.setEnabled (true);
        showOutput();

        // Plays only when autoplay is on and an edit since the last result set playOnNextResult.
        // Clearing the flag means each re-armed edit plays at most one result.
        play = p.playOutputOnChange && playOnNextResult;

        playOnNextResult = false;
        showAlert ({});
        // This comes after the alert is cleared, so with consensus on, the count of hits used
        // takes the alert's place.
        showConsensusNotice();
    }
    else
    {
        statusLabel.setText ("failed", juce::dontSendNotification);
        // Clearing the flag marks the alert as holding an extraction failure, so a later refresh
        // that finds no load error leaves this message in place.
        alertShowsLoadError = false;
        showAlert (p.extractionMessage);
        playOutputButton.setEnabled (false);
        saveButton.setEnabled (false);
        fileDraggable.setEnabled (false);
    }

    showRootNote();
    return play;
}

void BrondalAudioProcessorEditor::extractKick()
{
    // Nothing starts until the processor reports its input ready and an input source exists.
    if (!audioProcessor.inputReady || !hasInput())
        return;

    // The extraction runs asynchronously; its outcome arrives through the finished broadcast and
    // handleExtractionFinished.
    audioProcessor.extractAsync();
    statusLabel.setText ("in progress", juce::dontSendNotification);
    repaint();
}

//==============================================================================
void BrondalAudioProcessorEditor::showSwitches (bool enabled)
{
    // Shows the five processing switches without notification, so no handler runs: four come from
    // the settings and consensus from the processor.
    const juce::ScopedLock lock (audioProcessor.settingsLock);
    const auto& s = audioProcessor.settings;
    const std::pair<PlainToggleButton*, bool> switches[]
        = { { &kickOnsetToggle, s.kickOnsetEnabled },
            { &bassRemovalToggle, s.bassRemovalEnabled },
            { &fullBodyToggle, s.partialBodyEnabled },
            { &repeatRemovalToggle, s.repeatRemovalEnabled },
            { &consensusToggle, audioProcessor.consensusEnabled } };
    for (auto [toggle, on] : switches)
    {
        toggle->setToggleState (on, juce::dontSendNotification);
        toggle->setEnabled (enabled);
    }
}

// Hands the kicks found in the input to the input view and enables stepping when there is at least
// one; with no input the list is emptied. stepToKick binary-searches this list, so it must be in
// ascending order.
void BrondalAudioProcessorEditor::showFileKicks()
{
    std::vector<juce::int64> kicks;
    if (hasInput())
        kicks = audioProcessor.getFileKicks();
    const bool any = !kicks.empty();
    inputComponent.setKicks (std::move (kicks));
    previousKickButton.setEnabled (any);
    nextKickButton.setEnabled (any);
}

void BrondalAudioProcessorEditor::showConsensusNotice()
{
    const juce::ScopedLock lock (audioProcessor.settingsLock);
    if (!audioProcessor.consensusEnabled)
        return;
    const int hits = audioProcessor.resultConsensusHits;
    // Shown in the dim notice colour rather than as an error. Zero hits means no kick in the
    // marked region, one means no other hit was like it, and more gives the count used.
    alertLabel.setText (hits == 0       ? juce::String ("consensus: no kick in the marked region")
                            : hits == 1 ? juce::String ("consensus of 1 hit: none other like it")
                                        : "consensus of " + juce::String (hits) + " hits",
                        false);
    alertLabel.setEnabled (true);
}

bool BrondalAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    // Returns true only when the marks moved, so an arrow key with nowhere to step goes on to
    // other key listeners.
    if (key == juce::KeyPress::leftKey)
        return stepToKick (-1);
    if (key == juce::KeyPress::rightKey)
        return stepToKick (1);
    return false;
}

// The region's start plus the lead is taken as the onset it marks, searched for in the ascending
// kick list. At 48 kHz the lead is 240 samples. With start 10000 and kicks 5000, 10240 and 20000,
// stepping forward skips 10240 (upper_bound) and takes 20000; stepping back takes 5000
// (lower_bound minus one).
bool BrondalAudioProcessorEditor::stepToKick (int direction)
{
    const auto& kicks = inputComponent.getKicks();
    const double rate = inputComponent.sampleRate;
    // Nothing to step to without kicks, an input, or a positive rate; the negated comparison also
    // catches NaN.
    if (kicks.empty() || !hasInput() || !(rate > 0.0))
        return false;

    // A kick's region starts a few milliseconds before its onset, as the whole-file modes mark it.
    const auto lead = (juce::int64) std::lround (0.005 * rate);
    const auto start = inputComponent.startPosition;
    size_t index = 0;
    if (direction > 0)
    {
        const auto after = std::upper_bound (kicks.begin(), kicks.end(), start + lead);
        if (after == kicks.end())
            return false;
        index = (size_t) (after - kicks.begin());
    }
    else
    {
        const auto before = std::lower_bound (kicks.begin(), kicks.end(), start + lead);
        if (before == kicks.begin())
            return false;
        index = (size_t) (before - kicks.begin()) - 1;
    }

    const auto onset = kicks[index];
    // The new region starts the lead before the onset, clamped to the file's first sample.
    const auto newStart = juce::jmax<juce::int64> (0, onset - lead);
    auto newEnd = newStart + KickDefaults::initialEndSample (inputComponent.lengthInSamples - newStart, rate);
    // It ends where the default kick length ends, or one sample before the next kick's region if
    // that comes sooner. In the example, stepping back to 5000 starts at 4760 and ends at most at
    // 10240 - 240 - 1 = 9999, just before the region that stepping forward would mark from 10000.
    if (index + 1 < kicks.size())
        newEnd = juce::jmin (newEnd, kicks[index + 1] - lead - 1);
    // At least one sample long even when the next kick lies within the lead; markersMoved then
    // sends the marks to the processor and re-arms.
    inputComponent.setMarkers (newStart, juce::jmax (newStart + 1, newEnd));
    markersMoved();
    return true;
}

void BrondalAudioProcessorEditor::showEnvelopeToggles (bool enabled)
{
    // The four envelope toggles take their states from the settings, without notification, and are
    // enabled only when there is a result.
    const juce::ScopedLock lock (audioProcessor.settingsLock);
    const auto& s = audioProcessor.settings;
    const std::pair<PlainToggleButton*, bool> envelopeToggles[]
        = { { &recoverToggle, s.mixEnvelopeEnabled },
            { &sensitivityToggle, s.sensitivityEnvelopeEnabled },
            { &noiseToggle, s.noiseEnvelopeEnabled },
            { &tonalityToggle, s.tonalEnvelopeEnabled } };
    for (auto [toggle, on] : envelopeToggles)
    {
        toggle->setToggleState (on, juce::dontSendNotification);
        toggle->setEnabled (enabled);
    }
}

void BrondalAudioProcessorEditor::showOutput()
{
    const juce::ScopedLock lock (audioProcessor.settingsLock);
    auto& p = audioProcessor;
    auto& s = p.settings;
    // The view gets pointers into the processor's buffers and settings, so it reads and edits them
    // under the settingsLock the constructor handed it.
    outputComponent.setOutput (&p.extractionOutput, &p.extractionInput, &s.mixEnvelope, s.mixEnvelopeEnabled,
                               &s.sensitivityEnvelope, s.sensitivityEnvelopeEnabled, &s.noiseEnvelope,
                               s.noiseEnvelopeEnabled, &s.tonalEnvelope, s.tonalEnvelopeEnabled,
                               p.startSample, p.endSample);
}

void BrondalAudioProcessorEditor::showFileName()
{
    // The path is copied under the lock and checked on disk after the lock is released, so the
    // lock is not held during a file system call.
    juce::String path;
    {
        const juce::ScopedLock lock (audioProcessor.settingsLock);
        path = audioProcessor.inputFilePath;
    }

    // A relative path (from a damaged state) names no file; File would assert on it.
    const bool exists = juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile();
    const auto text = exists ? juce::File (path).getFullPathName() : juce::String ("Select an audio file");

    // The button repaints only when its text actually changes.
    if (fileButton.getButtonText() != text)
    {
        fileButton.setButtonText (text);
        fileButton.repaint();
    }
}

void BrondalAudioProcessorEditor::showRootNote()
{
    // Without a result a default RootNote is used; the label is empty whenever the note is not
    // known.
    const auto note = hasResult() ? rootNoteOf (audioProcessor.getRootNoteHz()) : RootNote {};
    rootNoteLabel.setText (note.isKnown() ? "root note: " + note.name() : juce::String(),
                           juce::dontSendNotification);
}

void BrondalAudioProcessorEditor::showAlert (const juce::String& text)
{
    // An empty text hides the alert and forgets that it held a load error; any other text is shown
    // as an error.
    alertLabel.setText (text);
    alertLabel.setEnabled (text.isNotEmpty());
    if (text.isEmpty())
        alertShowsLoadError = false;
}

void BrondalAudioProcessorEditor::showPresetError()
{
    // Each call makes a new bubble, and assigning the unique pointer destroys the previous one;
    // the argument is the bubble's fade-out time in milliseconds.
    bubbleMessage = std::make_unique<juce::BubbleMessageComponent> (1000);
    addChildComponent (*bubbleMessage);

    juce::AttributedString message;
    {
        const juce::ScopedLock lock (audioProcessor.settingsLock);
        // The bubble is dark red: the text is the theme's main (light) colour, not the framework's black.
        message.append (audioProcessor.presetErrorText, theme.getFont (16.0f), theme.fontMainColor);
    }
    // Points at the input view and is removed after 3000 milliseconds.
    bubbleMessage->showAt (inputComponent.getBounds(), message, 3000);
}

//==============================================================================
void BrondalAudioProcessorEditor::rearm()
{
    {
        // Every edit that can change the result ends here. With autoplay on, the next result is
        // marked to be played; then the debouncing timer is armed.
        const juce::ScopedLock lock (audioProcessor.settingsLock);
        if (audioProcessor.playOutputOnChange)
            playOnNextResult = true;
    }
    debouncingTimer.arm (debounceMilliseconds);
}

void BrondalAudioProcessorEditor::markersMoved()
{
    // The view's marker positions, cast to int, become the processor's region before extraction is
    // re-armed.
    audioProcessor.setMarkers ((int) inputComponent.startPosition, (int) inputComponent.endPosition);
    rearm();
}

void BrondalAudioProcessorEditor::envelopeToggled (PlainToggleButton& toggle, bool KickSettings::*flag,
                                                   EnvelopeComponent& layer)
{
    // flag points to the KickSettings member the toggle controls, and the envelope layer is shown
    // or hidden with it.
    const bool on = toggle.getToggleState();
    audioProcessor.setSwitch (flag, on);
    layer.setEnabled (on);
    rearm();
}

bool BrondalAudioProcessorEditor::isInterestedInFileDrag (const juce::StringArray&)
{
    // Every drag is accepted, and filesDropped decides what to do with it.
    return true;
}

void BrondalAudioProcessorEditor::filesDropped (const juce::StringArray& files, int, int)
{
    // Only the first dropped file is used; no files, or a relative path, give a default File for
    // the processor to load.
    const auto path = files.isEmpty() ? juce::String() : files[0];
    // A relative path cannot be made absolute without a guess at the folder it is relative to.
    const auto file = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();

    // The file is read and checked off the message thread; the window shows it once it is taken over.
    audioProcessor.loadInBackground (file,
                                     [window = juce::Component::SafePointer (this)] (bool opened)
                                     {
                                         // The SafePointer is null once the window has closed, so
                                         // a load that finishes after that updates nothing.
                                         if (window == nullptr)
                                             return;
                                         if (opened)
                                             window->handleInputSourceChanged();
                                         else
                                             window->setEditorState(); // the reason the file was refused
                                     });
}

juce::File BrondalAudioProcessorEditor::writeDragOutFile()
{
    // A folder that cannot be created is only logged, and the export below is still attempted.
    if (!dragOutFolder.isDirectory() && dragOutFolder.createDirectory().failed())
        juce::Logger::outputDebugString ("Failed to create directory.");

    auto file = dragOutFolder.getChildFile ("velmora.wav");
    // A file left by an earlier drag is kept, and the new one gets a numbered sibling name.
    if (file.exists())
        file = file.getNonexistentSibling (true);

    // The kick is exported into the file here, before the external drag is started with its path.
    audioProcessor.exportKick (file);
    return file;
}

void BrondalAudioProcessorEditor::dragOut()
{
    // The framework goes on reporting drag events while the external drag runs: one file per press.
    if (!fileDraggable.isFirstDragOfPress())
        return;

    const auto file = writeDragOutFile();
    // The drag carries only the path; true lets the drop target move the file rather than copy it.
    juce::DragAndDropContainer::performExternalDragDropOfFiles ({ file.getFullPathName() }, true, nullptr,
                                                                [] {});
}

//==============================================================================
int BrondalAudioProcessorEditor::fittedToggleWidth (const PlainToggleButton& toggle) const
{
    // The toggle draws its text from 14 pixels in and leaves 4 pixels after it: 2u in all.
    const auto textWidth = juce::Font().getStringWidthFloat (toggle.getButtonText());
    // Measured with a default Font. With u = 10, text 40.3 pixels wide gives 41 + 20 + 1 = 62
    // pixels.
    return (int) std::ceil (textWidth) + 2 * theme.gridUnitSlider + 1;
}

int BrondalAudioProcessorEditor::fittedLabelWidth (const juce::Label& label, const juce::String& text) const
{
    // u is at least 1, so the division below cannot be by zero.
    const int u = juce::jmax (1, theme.gridUnitSlider);
    const auto needed
        = label.getFont().getStringWidthFloat (text) + (float) label.getBorderSize().getLeftAndRight();
    // The width is rounded up to whole grid units: with u = 9, a need of 100.2 pixels becomes 101,
    // then (101 + 8) / 9 * 9 = 108.
    return ((int) std::ceil (needed) + u - 1) / u * u;
}

void BrondalAudioProcessorEditor::resized()
{
    performLayout();
}

void BrondalAudioProcessorEditor::performLayout()
{
    const int m = theme.margin, u = juce::jmax (1, theme.gridUnitSlider), g = theme.gridGap;
    const int width = getWidth(), height = getHeight();

    // The height is kept to whole grid units: with u = 9, a height of 505 becomes 504, and the
    // setBounds call leads to resized, which lays the window out again.
    if (height % u != 0)
    {
        // The resize that follows lays the window out again.
        setBounds (getX(), getY(), width, height - height % u);
        return;
    }

    // The grid rows available: 28 at the theme's editor height, one more or one fewer for each
    // unit the window is taller or shorter.
    const float t = (float) (height - theme.editorHeight) / (float) u + 28.0f;
    const int rowsTotal = (int) t;
    // With an input, graphSizeFactor splits the rows between the input and output views. Without
    // one, the input view takes them all and the output's rows come to zero.
    int rowsInput = juce::roundToInt ((float) rowsTotal * (hasInput() ? theme.graphSizeFactor : 1.0f));
    if (rowsInput < 8)
        rowsInput = 7;
    const int rowsOutput = rowsTotal - rowsInput;

    const int aw = juce::jmax (0, width - 2 * m);
    int top = m;
    // left is the height not yet used. strip hands out strips from the top and clamps each one to
    // what is left, so strips below a too-short window get zero height.
    int left = juce::jmax (0, height - 2 * m);

    auto strip = [&] (int asked)
    {
        const int h = juce::jlimit (0, left, asked);
        const juce::Rectangle<int> r { m, top, aw, h };
        top += h;
        left -= h;
        return r;
    };
    // inset narrows a strip by one grid unit on each side.
    auto inset
        = [&] (juce::Rectangle<int> r) { return r.withX (m + u).withWidth (juce::jmax (0, aw - 2 * u)); };

    strip (u);
    themeEditorButton.setBounds (aw - 2 * u, top, 2 * u, 2 * u);
    themeEditor.setBounds (aw - 300, top + 2 * u, 300, juce::jmax (0, height - 2 * m - u));

    header.setBounds (inset (strip (4 * u)));
    strip (u);
    fileButton.setBounds (strip (3 * u));

    const auto input = inset (strip (rowsInput * u));
    // The input view leaves a gap of g above and below itself inside its strip.
    inputComponent.setBounds (input.getX(), input.getY() + g, input.getWidth(),
                              juce::jmax (0, input.getHeight() - 2 * g));

    // The kick steps at the right end of the input's play strip, each as wide as its text.
    const auto playIn = strip (3 * u);
    // Each kick step button is six units wide, or a quarter of the width when that is less; the
    // play-input button takes the rest of the strip.
    const int stepWidth = juce::jmin (6 * u, aw / 4);
    nextKickButton.setBounds (m + aw - stepWidth, playIn.getY(), stepWidth, playIn.getHeight());
    previousKickButton.setBounds (m + aw - 2 * stepWidth, playIn.getY(), stepWidth, playIn.getHeight());
    playInputButton.setBounds (m, playIn.getY(), juce::jmax (0, aw - 2 * stepWidth), playIn.getHeight());
    verticalBreak2.setBounds (inset (strip (u)));
    strip (g + 1);

    // The label band: captions and status at the left, the option toggles in a box right of them,
    // then the root note and the alert in whatever width is left.
    const auto band = strip (4 * u);
    const int iw = juce::jmax (0, aw - 2 * u);
    const int b = band.getHeight();
    // The status column is as wide as its longest text ("waiting for input"), in whole grid units:
    // nine units cut it off.
    const int statusWidth = juce::jmax (9 * u, fittedLabelWidth (statusLabel, "waiting for input"));
    // The left column holds a nine-unit caption beside the status, limited to the inner width.
    const int columnWidth = juce::jmin (9 * u + statusWidth, iw);
    const int x0 = m + u;

    // The band has two rows of up to two units each: h1 for the first row and h2 for what is left
    // of the band below it.
    const int h1 = juce::jmin (2 * u, b);
    const int w1 = juce::jmin (9 * u, columnWidth);
    modelLabel.setBounds (x0, band.getY(), w1, h1);
    modelNameLabel.setBounds (x0 + w1, band.getY(), juce::jmin (9 * u, columnWidth - w1), h1);

    const int h2 = juce::jmin (2 * u, b - h1);
    const int w3 = juce::jmin (9 * u, columnWidth);
    const int w4 = juce::jmin (statusWidth, columnWidth - w3);
    analysisLabel.setBounds (x0, band.getY() + h1, w3, h2);
    statusLabel.setBounds (x0 + w3, band.getY() + h1, w4, h2);

    const int rightX = x0 + columnWidth + u;
    // The right part starts one unit after the left column and keeps one unit clear at each end.
    const int rightWidth = juce::jmax (0, iw - columnWidth - 2 * u);
    const int wc = juce::jmin (9 * u, rightWidth);
    controlsLabel.setBounds (rightX, band.getY(), wc, h1);

    // The toggles in two rows of columns: each column nine units wide, or as many whole units as
    // its longest text needs; a column that no longer fits gets what is left, down to nothing.
    const std::array<std::array<PlainToggleButton*, 2>, 5> columns { {
        { &recoverToggle, &noiseToggle },
        { &sensitivityToggle, &tonalityToggle },
        { &monoToggle, &bassRemovalToggle },
        { &kickOnsetToggle, &fullBodyToggle },
        { &consensusToggle, &repeatRemovalToggle },
    } };
    // Columns go left to right from after the controls caption; toggleLimit is the right end of
    // the right part and never lies left of toggleLeft.
    const int toggleLeft = rightX + wc;
    const int toggleLimit = juce::jmax (toggleLeft, rightX + rightWidth);
    int toggleRight = toggleLeft;
    for (const auto& column : columns)
    {
        int needed = 9 * u;
        for (auto* toggle : column)
            needed = juce::jmax (needed, (fittedToggleWidth (*toggle) + u - 1) / u * u);
        // With u = 9 and 30 pixels left, a column needing 81 pixels gets 30, and every column
        // after it gets 0.
        const int w = juce::jmax (0, juce::jmin (needed, toggleLimit - toggleRight));
        const int rowHeights[] = { h1, juce::jmin (2 * u, b - h1) };
        column[0]->setBounds (toggleRight, band.getY(), w, rowHeights[0]);
        column[1]->setBounds (toggleRight, band.getY() + h1, w, juce::jmax (0, rowHeights[1]));
        toggleRight += w;
    }
    // Only its right edge is used below, to place the root note and the alert after the toggles.
    const juce::Rectangle<int> toggleBox { toggleLeft, band.getY(), toggleRight - toggleLeft, h1 };

    // The failure message must be readable ("the selected area is too short"): it gets the rest of
    // the band, level with the status it explains.
    const int restX = toggleBox.getRight() + u;
    // restWidth comes to zero when the toggles fill the right part.
    const int restWidth = juce::jmax (0, rightX + rightWidth - restX);
    rootNoteLabel.setBounds (restX, band.getY(), restWidth, h1);
    alertLabel.setBounds (restX, band.getY() + h1, restWidth, h2);

    strip (u);
    // The output view gets its rows plus one gap, inset by a unit on each side.
    outputComponent.setBounds (inset (strip (rowsOutput * u + g)));

    const auto play = strip (3 * u);
    // Along the output play strip, from the right: autoplay at up to eight units, smooth release
    // at its fitted width within what remains, and the play-output button in the rest.
    const int autoplayWidth = juce::jmin (8 * u, aw);
    autoplayToggle.setBounds (m + aw - autoplayWidth, play.getY(), autoplayWidth, play.getHeight());
    const int smoothWidth = juce::jmin (fittedToggleWidth (smoothReleaseToggle), aw - autoplayWidth);
    smoothReleaseToggle.setBounds (m + aw - autoplayWidth - smoothWidth, play.getY(), smoothWidth,
                                   play.getHeight());
    playOutputButton.setBounds (m, play.getY(), aw - autoplayWidth - smoothWidth, play.getHeight());

    verticalBreak3.setBounds (inset (strip (u)));
    strip (g - 1);

    // The save row is two and a half units high, truncated: 22 pixels when u is 9.
    const auto bottom = strip ((int) (2.5 * u));
    // The save and drag-out widths are fixed in pixels, not grid units, and are capped by the
    // available width.
    const int saveWidth = juce::jmin (69, aw);
    saveButton.setBounds (m, bottom.getY(), saveWidth, bottom.getHeight());
    fileDraggable.setBounds (m + saveWidth + u, bottom.getY(),
                             juce::jmax (0, juce::jmin (125, aw - saveWidth) - 2 * u), bottom.getHeight());
}

void BrondalAudioProcessorEditor::paint (juce::Graphics& g)
{
    // The background is filled first; the theme's flags then add drawing aids over it.
    g.fillAll (theme.backgroundColor);
    const int u = juce::jmax (1, theme.gridUnitSlider);

    if (theme.baselineGrid)
    {
        // One horizontal line per grid unit; the next loop adds a vertical line per unit.
        g.setColour (juce::Colours::yellowgreen.withAlpha ((juce::uint8) 0x1F));
        for (int y = 0; y < getHeight(); y += u)
            g.fillRect (0, y, getWidth(), 1);
        g.setColour (juce::Colours::blueviolet.withAlpha ((juce::uint8) 0x1F));
        for (int x = 0; x < getWidth(); x += u)
            g.fillRect (x, 0, 1, getHeight());
    }

    if (theme.componentBounds)
    {
        // Each child's bounds are outlined one pixel wide.
        g.setColour (juce::Colours::red.withAlpha ((juce::uint8) 0x1F));
        for (auto* child : getChildren())
            g.drawRect (child->getBounds(), 1);
    }
}

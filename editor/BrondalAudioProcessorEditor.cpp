#include "editor/BrondalAudioProcessorEditor.h"

#include "editor/Artwork.h"
#include "extraction/RootNote.h"

#include <cmath>
#include <functional>
#include <utility>

namespace
{
constexpr int debounceMilliseconds = 200;
} // namespace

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

    audioProcessor.extractionFinishedBroadcaster.addChangeListener (this);
    audioProcessor.stateChangedBroadcaster.addChangeListener (this);
    debouncingTimer.callback = [this] { extractKick(); };
    themeEditor.onChange = [this]
    {
        performLayout();
        repaint();
    };
    setResizable (true, true);

    customLookAndFeel.setDefaultSansSerifTypeface (theme.getTypeface());
    juce::LookAndFeel::setDefaultLookAndFeel (&customLookAndFeel);
    // Fonts resolved before Inter became the default face would otherwise keep the old one.
    juce::Typeface::clearTypefaceCache();
    tooltipWindow.setOpaque (false);
    tooltipWindow.setMillisecondsBeforeTipAppears (0);

    addAndMakeVisible (header);
    addAndMakeVisible (fileButton);
    fileButton.onClick = [this] { audioProcessor.loadFromChooser(); };
    inputComponent.setOpaque (true);
    addAndMakeVisible (inputComponent);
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
              audioProcessor.setSwitch (&KickSettings::stereoOutputEnabled, !monoToggle.getToggleState());
              rearm();
          } },
        { &autoplayToggle, "autoplay",
          "Enable to play the extraction result automatically after every change.",
          [this] { audioProcessor.setPlayOutputOnChange (autoplayToggle.getToggleState()); } },
    };
    for (const auto& row : toggles)
    {
        row.toggle->setButtonText (row.text);
        row.toggle->setTooltip (row.tooltip);
        row.toggle->onClick = row.onClick;
        addAndMakeVisible (*row.toggle);
    }
    for (auto* fitted : { &smoothReleaseToggle, &monoToggle, &autoplayToggle })
        fitted->setSize (fittedToggleWidth (*fitted), fitted->getHeight());

    saveButton.onClick = [this] { audioProcessor.exportKickFromChooser(); };
    addAndMakeVisible (saveButton);
    fileDraggable.onDrag = [this] { dragOut(); };
    addAndMakeVisible (fileDraggable);

    playInputButton.setButtonText ("input");
    playInputButton.onClick = [this] { audioProcessor.playInput(); };
    addAndMakeVisible (playInputButton);
    playOutputButton.setButtonText ("output");
    playOutputButton.onClick = [this] { audioProcessor.playOutput(); };
    addAndMakeVisible (playOutputButton);

    {
        // A window opened after a failed extraction shows why it failed, as the one open then did.
        const juce::ScopedLock lock (audioProcessor.settingsLock);
        alertLabel.setText (audioProcessor.extractionMessage);
        alertLabel.setEnabled (!audioProcessor.kickExtracted
                               && audioProcessor.extractionMessage.isNotEmpty());
    }
    addAndMakeVisible (alertLabel);

    // Sized before the first refresh, so that a preset notice points at the input view where it
    // will be, not at the empty rectangle of a window not yet laid out.
    setSize (theme.editorWidth, theme.editorHeight);
    setEditorState();
}

BrondalAudioProcessorEditor::~BrondalAudioProcessorEditor()
{
    audioProcessor.extractionFinishedBroadcaster.removeChangeListener (this);
    audioProcessor.stateChangedBroadcaster.removeChangeListener (this);
    setLookAndFeel (nullptr);
}

//==============================================================================
bool BrondalAudioProcessorEditor::hasInput() const
{
    const juce::ScopedLock lock (audioProcessor.settingsLock);
    return audioProcessor.inputSource != nullptr;
}

bool BrondalAudioProcessorEditor::hasResult() const
{
    const juce::ScopedLock lock (audioProcessor.settingsLock);
    return audioProcessor.kickExtracted && audioProcessor.inputSource != nullptr;
}

void BrondalAudioProcessorEditor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &audioProcessor.extractionFinishedBroadcaster)
        handleExtractionFinished();
    else if (source == &audioProcessor.stateChangedBroadcaster)
        setEditorState();
}

void BrondalAudioProcessorEditor::setEditorState()
{
    const juce::ScopedLock lock (audioProcessor.settingsLock);
    const bool input = hasInput();
    const bool result = hasResult();
    auto& p = audioProcessor;

    inputComponent.setEnabled (input);
    if (input)
    {
        const auto* reader = p.inputSource->getAudioFormatReader();
        inputComponent.setInput (juce::File (p.inputFilePath), reader->lengthInSamples, reader->sampleRate,
                                 p.startSample, p.endSample);
    }
    playInputButton.setEnabled (input);
    showFileName();

    extractButton.setEnabled (input);
    smoothReleaseToggle.setEnabled (input);
    smoothReleaseToggle.setToggleState (p.settings.smoothReleaseEnabled, juce::dontSendNotification);
    monoToggle.setEnabled (input);
    monoToggle.setToggleState (!p.settings.stereoOutputEnabled, juce::dontSendNotification);
    autoplayToggle.setEnabled (input);
    autoplayToggle.setToggleState (p.playOutputOnChange, juce::dontSendNotification);

    outputComponent.setEnabled (result);
    showOutput();
    playOutputButton.setEnabled (result);
    controlsLabel.setEnabled (result);

    showEnvelopeToggles (result);

    saveButton.setEnabled (result);
    fileDraggable.setEnabled (result);
    showRootNote();

    if (p.loadErrorText.isNotEmpty())
    {
        showAlert (p.loadErrorText);
        alertShowsLoadError = true;
    }
    else if (alertShowsLoadError)
    {
        showAlert ({});
    }

    if (p.presetErrorText.isNotEmpty())
        showPresetError();

    performLayout();
}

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
        statusLabel.setText ("waiting for input", juce::dontSendNotification);
        smoothReleaseToggle.setEnabled (true);
        monoToggle.setEnabled (true);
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

        play = p.playOutputOnChange && playOnNextResult;

        playOnNextResult = false;
        showAlert ({});
    }
    else
    {
        statusLabel.setText ("failed", juce::dontSendNotification);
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
    if (!audioProcessor.inputReady || !hasInput())
        return;

    audioProcessor.extractAsync();
    statusLabel.setText ("in progress", juce::dontSendNotification);
    repaint();
}

//==============================================================================
void BrondalAudioProcessorEditor::showEnvelopeToggles (bool enabled)
{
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
    outputComponent.setOutput (&p.extractionOutput, &p.extractionInput, &s.mixEnvelope, s.mixEnvelopeEnabled,
                               &s.sensitivityEnvelope, s.sensitivityEnvelopeEnabled, &s.noiseEnvelope,
                               s.noiseEnvelopeEnabled, &s.tonalEnvelope, s.tonalEnvelopeEnabled,
                               p.startSample, p.endSample);
}

void BrondalAudioProcessorEditor::showFileName()
{
    juce::String path;
    {
        const juce::ScopedLock lock (audioProcessor.settingsLock);
        path = audioProcessor.inputFilePath;
    }

    // A relative path (from a damaged state) names no file; File would assert on it.
    const bool exists = juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile();
    const auto text = exists ? juce::File (path).getFullPathName() : juce::String ("Select an audio file");

    if (fileButton.getButtonText() != text)
    {
        fileButton.setButtonText (text);
        fileButton.repaint();
    }
}

void BrondalAudioProcessorEditor::showRootNote()
{
    const auto note = hasResult() ? rootNoteOf (audioProcessor.getRootNoteHz()) : RootNote {};
    rootNoteLabel.setText (note.isKnown() ? "root note: " + note.name() : juce::String(),
                           juce::dontSendNotification);
}

void BrondalAudioProcessorEditor::showAlert (const juce::String& text)
{
    alertLabel.setText (text);
    alertLabel.setEnabled (text.isNotEmpty());
    if (text.isEmpty())
        alertShowsLoadError = false;
}

void BrondalAudioProcessorEditor::showPresetError()
{
    bubbleMessage = std::make_unique<juce::BubbleMessageComponent> (1000);
    addChildComponent (*bubbleMessage);

    juce::AttributedString message;
    {
        const juce::ScopedLock lock (audioProcessor.settingsLock);
        message.append (audioProcessor.presetErrorText, juce::Font (16.0f));
    }
    bubbleMessage->showAt (inputComponent.getBounds(), message, 3000);
}

//==============================================================================
void BrondalAudioProcessorEditor::rearm()
{
    {
        const juce::ScopedLock lock (audioProcessor.settingsLock);
        if (audioProcessor.playOutputOnChange)
            playOnNextResult = true;
    }
    debouncingTimer.arm (debounceMilliseconds);
}

void BrondalAudioProcessorEditor::markersMoved()
{
    audioProcessor.setMarkers ((int) inputComponent.startPosition, (int) inputComponent.endPosition);
    rearm();
}

void BrondalAudioProcessorEditor::envelopeToggled (PlainToggleButton& toggle, bool KickSettings::*flag,
                                                   EnvelopeComponent& layer)
{
    const bool on = toggle.getToggleState();
    audioProcessor.setSwitch (flag, on);
    layer.setEnabled (on);
    rearm();
}

bool BrondalAudioProcessorEditor::isInterestedInFileDrag (const juce::StringArray&)
{
    return true;
}

void BrondalAudioProcessorEditor::filesDropped (const juce::StringArray& files, int, int)
{
    const auto path = files.isEmpty() ? juce::String() : files[0];
    // A relative path cannot be made absolute without a guess at the folder it is relative to.
    const auto file = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();

    if (audioProcessor.load (file))
        handleInputSourceChanged();
    else
        setEditorState(); // the reason the file was refused
}

juce::File BrondalAudioProcessorEditor::writeDragOutFile()
{
    if (!dragOutFolder.isDirectory() && dragOutFolder.createDirectory().failed())
        juce::Logger::outputDebugString ("Failed to create directory.");

    auto file = dragOutFolder.getChildFile ("velmora.wav");
    if (file.exists())
        file = file.getNonexistentSibling (true);

    audioProcessor.exportKick (file);
    return file;
}

void BrondalAudioProcessorEditor::dragOut()
{
    // The framework goes on reporting drag events while the external drag runs: one file per press.
    if (!fileDraggable.isFirstDragOfPress())
        return;

    const auto file = writeDragOutFile();
    juce::DragAndDropContainer::performExternalDragDropOfFiles ({ file.getFullPathName() }, true, nullptr,
                                                                [] {});
}

//==============================================================================
int BrondalAudioProcessorEditor::fittedToggleWidth (const PlainToggleButton& toggle) const
{
    // The toggle draws its text from 14 pixels in and leaves 4 pixels after it: 2u in all.
    const auto textWidth = juce::Font().getStringWidthFloat (toggle.getButtonText());
    return (int) std::ceil (textWidth) + 2 * theme.gridUnitSlider + 1;
}

int BrondalAudioProcessorEditor::fittedLabelWidth (const juce::Label& label, const juce::String& text) const
{
    const int u = juce::jmax (1, theme.gridUnitSlider);
    const auto needed
        = label.getFont().getStringWidthFloat (text) + (float) label.getBorderSize().getLeftAndRight();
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

    if (height % u != 0)
    {
        // The resize that follows lays the window out again.
        setBounds (getX(), getY(), width, height - height % u);
        return;
    }

    const float t = (float) (height - theme.editorHeight) / (float) u + 28.0f;
    const int rowsTotal = (int) t;
    int rowsInput = juce::roundToInt ((float) rowsTotal * (hasInput() ? theme.graphSizeFactor : 1.0f));
    if (rowsInput < 8)
        rowsInput = 7;
    const int rowsOutput = rowsTotal - rowsInput;

    const int aw = juce::jmax (0, width - 2 * m);
    int top = m;
    int left = juce::jmax (0, height - 2 * m);

    auto strip = [&] (int asked)
    {
        const int h = juce::jlimit (0, left, asked);
        const juce::Rectangle<int> r { m, top, aw, h };
        top += h;
        left -= h;
        return r;
    };
    auto inset
        = [&] (juce::Rectangle<int> r) { return r.withX (m + u).withWidth (juce::jmax (0, aw - 2 * u)); };

    strip (u);
    themeEditorButton.setBounds (aw - 2 * u, top, 2 * u, 2 * u);
    themeEditor.setBounds (aw - 300, top + 2 * u, 300, juce::jmax (0, height - 2 * m - u));

    header.setBounds (inset (strip (4 * u)));
    strip (u);
    fileButton.setBounds (strip (3 * u));

    const auto input = inset (strip (rowsInput * u));
    inputComponent.setBounds (input.getX(), input.getY() + g, input.getWidth(),
                              juce::jmax (0, input.getHeight() - 2 * g));

    playInputButton.setBounds (strip (3 * u));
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
    const int columnWidth = juce::jmin (9 * u + statusWidth, iw);
    const int x0 = m + u;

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
    const int rightWidth = juce::jmax (0, iw - columnWidth - 2 * u);
    const int wc = juce::jmin (9 * u, rightWidth);
    controlsLabel.setBounds (rightX, band.getY(), wc, h1);

    const juce::Rectangle<int> toggleBox { rightX + wc, band.getY(), juce::jmin (rightWidth - wc, 27 * u),
                                           h1 };
    juce::FlexBox box;
    box.flexDirection = juce::FlexBox::Direction::row;
    box.flexWrap = juce::FlexBox::Wrap::wrap;
    box.alignContent = juce::FlexBox::AlignContent::flexStart;
    box.alignItems = juce::FlexBox::AlignItems::stretch;
    box.justifyContent = juce::FlexBox::JustifyContent::flexStart;
    for (auto* toggle : { &recoverToggle, &sensitivityToggle, &monoToggle, &noiseToggle, &tonalityToggle })
        box.items.add (juce::FlexItem (*toggle)
                           .withMinWidth ((float) (9 * u))
                           .withMinHeight ((float) (2 * u))
                           .withFlex (0.0f, 1.0f, 0.0f));
    box.performLayout (toggleBox);

    // The failure message must be readable ("the selected area is too short"): it gets the rest of
    // the band, level with the status it explains.
    const int restX = toggleBox.getRight() + u;
    const int restWidth = juce::jmax (0, rightX + rightWidth - restX);
    rootNoteLabel.setBounds (restX, band.getY(), restWidth, h1);
    alertLabel.setBounds (restX, band.getY() + h1, restWidth, h2);

    strip (u);
    outputComponent.setBounds (inset (strip (rowsOutput * u + g)));

    const auto play = strip (3 * u);
    const int autoplayWidth = juce::jmin (8 * u, aw);
    autoplayToggle.setBounds (m + aw - autoplayWidth, play.getY(), autoplayWidth, play.getHeight());
    const int smoothWidth = juce::jmin (fittedToggleWidth (smoothReleaseToggle), aw - autoplayWidth);
    smoothReleaseToggle.setBounds (m + aw - autoplayWidth - smoothWidth, play.getY(), smoothWidth,
                                   play.getHeight());
    playOutputButton.setBounds (m, play.getY(), aw - autoplayWidth - smoothWidth, play.getHeight());

    verticalBreak3.setBounds (inset (strip (u)));
    strip (g - 1);

    const auto bottom = strip ((int) (2.5 * u));
    const int saveWidth = juce::jmin (69, aw);
    saveButton.setBounds (m, bottom.getY(), saveWidth, bottom.getHeight());
    fileDraggable.setBounds (m + saveWidth + u, bottom.getY(),
                             juce::jmax (0, juce::jmin (125, aw - saveWidth) - 2 * u), bottom.getHeight());
}

void BrondalAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (theme.backgroundColor);
    const int u = juce::jmax (1, theme.gridUnitSlider);

    if (theme.baselineGrid)
    {
        g.setColour (juce::Colours::yellowgreen.withAlpha ((juce::uint8) 0x1F));
        for (int y = 0; y < getHeight(); y += u)
            g.fillRect (0, y, getWidth(), 1);
        g.setColour (juce::Colours::blueviolet.withAlpha ((juce::uint8) 0x1F));
        for (int x = 0; x < getWidth(); x += u)
            g.fillRect (x, 0, 1, getHeight());
    }

    if (theme.componentBounds)
    {
        g.setColour (juce::Colours::red.withAlpha ((juce::uint8) 0x1F));
        for (auto* child : getChildren())
            g.drawRect (child->getBounds(), 1);
    }
}

#pragma once

#include "editor/AlertLabel.h"
#include "editor/CustomLookAndFeel.h"
#include "editor/DebouncingTimer.h"
#include "editor/FileButton.h"
#include "editor/FileDraggable.h"
#include "editor/Header.h"
#include "editor/IconButton.h"
#include "editor/InputComponent.h"
#include "editor/OutputComponent.h"
#include "editor/PlainButton.h"
#include "editor/PlainToggleButton.h"
#include "editor/PlayButton.h"
#include "editor/Theme.h"
#include "editor/ThemeEditor.h"
#include "editor/VerticalBreak.h"
#include "plugin/BrondalAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>

/** The plug-in window: the input file and its markers, the analysis status and options, the result
    with its four envelopes, and the ways to hear, save and drag out the kick.

    It holds nothing that must outlive it: everything it shows is read from the processor (under the
    processor's settingsLock, since a host may restore a state on another thread) when it is built
    and whenever the processor announces a change, and every choice goes back through the
    processor's setters. Edits are debounced: 200 ms after the last one a new extraction is asked
    for. Message thread only. */
class BrondalAudioProcessorEditor : public juce::AudioProcessorEditor,
                                    public juce::ChangeListener,
                                    public juce::FileDragAndDropTarget
{
public:
    explicit BrondalAudioProcessorEditor (BrondalAudioProcessor&);
    ~BrondalAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    /** The left and right arrow keys step the markers to the previous and next kick of the file. */
    bool keyPressed (const juce::KeyPress&) override;

    /** Moves both markers around the kick before (-1) or after (+1) the marked region, among the kicks
        found in the file: from a few milliseconds before its onset to just before the next hit or the
        default length, whichever is shorter; then extracts as after a marker drag. Returns false
        (and changes nothing) when there is no such kick. */
    bool stepToKick (int direction);

    /** The processor's result and state broadcasts; any other source is ignored. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** Rebuilds everything shown from the processor, except the analysis status. */
    void setEditorState();
    /** After a dropped file was loaded: shows it and schedules an extraction of it. */
    void handleInputSourceChanged();
    /** After the processor installed an extraction's outcome. */
    void handleExtractionFinished();
    /** Asks for an extraction now, when there is an input to extract from. */
    void extractKick();
    /** Places the children on the theme's grid; snaps a height off the grid down to it first. */
    void performLayout();

    /** Writes the result into a new file of dragOutFolder ("velmora.wav", "velmora(2).wav", ...)
        and returns it; the file may be missing when nothing could be written. */
    juce::File writeDragOutFile();

    /** Where dragged-out kicks are written; files stay there after the drag. */
    juce::File dragOutFolder = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                                   .getChildFile ("ostrane/velmora");

    //==============================================================================
    Theme theme;
    /** Built and laid out for development, but not attached: users never see it. */
    ThemeEditor themeEditor { theme };
    juce::TooltipWindow tooltipWindow { nullptr, 0 };
    InputComponent inputComponent { theme };
    OutputComponent outputComponent { theme };
    CustomLookAndFeel customLookAndFeel { theme };
    bool playOnNextResult = false;
    DebouncingTimer debouncingTimer;
    std::unique_ptr<juce::BubbleMessageComponent> bubbleMessage;
    BrondalAudioProcessor& audioProcessor;
    Header header;
    AlertLabel alertLabel { theme };
    juce::TextButton themeEditorButton;
    FileButton fileButton { "Select an audio file", theme };
    juce::TextButton extractButton;
    IconButton saveButton;
    FileDraggable fileDraggable;
    VerticalBreak verticalBreak1 { theme }, verticalBreak2 { theme }, verticalBreak3 { theme };
    juce::Label modelLabel, modelNameLabel, analysisLabel, statusLabel, controlsLabel;
    /** The root note of the kick shown, beside the toggles; empty without a result. */
    juce::Label rootNoteLabel;
    PlainToggleButton recoverToggle { {}, theme, &theme.mixEnvelopeColor };
    PlainToggleButton sensitivityToggle { {}, theme, &theme.sensitivityEnvelopeColor };
    PlainToggleButton noiseToggle { {}, theme, &theme.noiseEnvelopeColor };
    PlainToggleButton tonalityToggle { {}, theme, &theme.tonalEnvelopeColor };
    PlainToggleButton smoothReleaseToggle { {}, theme };
    PlainToggleButton monoToggle { {}, theme };
    PlainToggleButton autoplayToggle { {}, theme };
    PlainToggleButton kickOnsetToggle { {}, theme };
    PlainToggleButton bassRemovalToggle { {}, theme };
    PlainToggleButton fullBodyToggle { {}, theme };
    PlainToggleButton repeatRemovalToggle { {}, theme };
    PlainToggleButton consensusToggle { {}, theme };
    /** Beside the input's play button: the markers to the previous and the next kick of the file. */
    PlainButton previousKickButton { juce::String::fromUTF8 ("\xe2\x80\xb9 kick"), theme,
                                     juce::Justification::centredRight };
    PlainButton nextKickButton { juce::String::fromUTF8 ("kick \xe2\x80\xba"), theme,
                                 juce::Justification::centredRight };
    PlayButton playInputButton { theme };
    PlayButton playOutputButton { theme };

private:
    /** The processor facts the window follows; read under settingsLock. */
    bool hasInput() const;
    /** A kick of the input now open: what may be played, saved and dragged out. */
    bool hasResult() const;

    /** After an edit: the next result is played when autoplay is on, and the timer starts again. */
    void rearm();
    void markersMoved();
    void envelopeToggled (PlainToggleButton&, bool KickSettings::*flag, EnvelopeComponent&);
    /** The kick switches without an envelope (and consensus): enabled with an input, showing the
        processor's values. */
    void showSwitches (bool enabled);
    /** The ticks of the kicks found so far, and the step buttons enabled when there are any. */
    void showFileKicks();
    /** After a success: the alert line tells how many hits a consensus used, or nothing. */
    void showConsensusNotice();
    void dragOut();

    /** handleExtractionFinished under settingsLock: the status and controls for the outcome now
        held. Returns whether the kick is to be played. */
    bool showExtractionOutcome();
    /** The four envelope toggles show the processor's flags, enabled or not. */
    void showEnvelopeToggles (bool enabled);
    /** The whole output view from the processor's current result, envelopes and markers. */
    void showOutput();
    void showFileName();
    void showRootNote();
    /** The alert line: why a file was refused takes precedence over a failed extraction. */
    void showAlert (const juce::String& text);
    void showPresetError();

    /** The width a toggle needs for its box and its whole text. */
    int fittedToggleWidth (const PlainToggleButton&) const;
    /** The width, in whole grid units, a label needs to show `text` uncut. */
    int fittedLabelWidth (const juce::Label&, const juce::String& text) const;

    /** The looks of the windows open in this process, oldest first (message thread): the default
        passes to one of them when the window whose look it is closes. */
    static juce::Array<CustomLookAndFeel*>& openLooks();

    /** The alert shows why a load was refused (it goes once a file loads), rather than an
        extraction's failure (it goes with the next success). */
    bool alertShowsLoadError = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrondalAudioProcessorEditor)
};

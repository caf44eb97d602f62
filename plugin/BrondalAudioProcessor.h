#pragma once

#include "extraction/Extractor.h"
#include "extraction/KickSettings.h"
#include "plugin/SectionableAudioFormatReaderSource.h"
#include "plugin/SectionableAudioTransportSource.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** The plug-in instance the host creates: owns the input file and its preview, the settings and
    the four envelopes, the extraction job, the latest result and the sampler that plays it.

    Threads: the host's audio thread calls processBlock only; the host's setup thread calls
    prepareToPlay and releaseResources; everything else, including the members the editor reads and
    writes directly, belongs to the message thread. Whatever the audio thread reads (the preview
    source, the sampler's voice and sound, playbackSample, extractionOutput's size) is replaced only
    on the message thread while processing is suspended. */
class BrondalAudioProcessor : public juce::AudioProcessor, public juce::ChangeListener
{
public:
    /** Message thread. Starts the extraction thread; loads nothing. */
    BrondalAudioProcessor();

    /** Message thread. Stops the sampler first, then the extraction thread, then the preview. */
    ~BrondalAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    double getTailLengthSeconds() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    bool hasEditor() const override;
    juce::AudioProcessorEditor* createEditor() override;

    /** Host setup thread. Re-requests the extraction when the rate changes after a load, since the
        played kick is resampled to the host's rate by the extraction. Allocates. */
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;

    /** Host setup thread. */
    void releaseResources() override;

    /** Audio thread. The input preview, then the kick over it. Does not allocate or wait beyond the
        transport's and the synthesiser's locks. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;

    /** Message thread. Writes the settings as the saved state. Allocates. */
    void getStateInformation (juce::MemoryBlock& destData) override;

    /** Message thread. Restores a saved state: foreign data is ignored; a damaged state keeps
        what was restored before the damage and sets presetErrorText; a good one clears it. */
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** Message thread. Takes over the extractor's latest outcome. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    //==============================================================================
    /** Message thread. Opens `file` as the new input, resets the markers, rescales the envelopes to
        its rate and requests an extraction. False, with nothing changed, when it cannot be read.
        May wait for a running extraction to finish. */
    bool load (juce::File file);

    /** Message thread. Shows an open dialog; the chosen file goes to load. */
    void loadFromChooser();

    /** Message thread. Writes extractionOutput as a 24-bit WAV at the input's rate; an existing
        file is replaced only once the new one is complete. */
    void exportKick (juce::File file);

    /** Message thread. Shows a save dialog; the chosen file goes to exportKick. */
    void exportKickFromChooser();

    /** Message thread, or the host's setup thread from prepareToPlay. Hands the markers, switches
        and envelopes to the extractor; nothing while no input is open. Allocates (envelope copies). */
    void extractAsync();

    //==============================================================================
    // What the window changes. Message thread only. Each call changes the markers or settings and
    // nothing else; the window calls extractAsync once an edit is done (it debounces them).

    /** Moves both markers. Does not allocate. */
    void setMarkers (int newStartSample, int newEndSample);

    /** Turns one switch on or off: setSwitch (&KickSettings::noiseEnvelopeEnabled, true). Does not
        allocate. */
    void setSwitch (bool KickSettings::*which, bool enabled);

    /** Hands one envelope to `edit` to change in place: editEnvelope (&KickSettings::mixEnvelope,
        [] (BreakpointEnvelope& e) { ... }). Allocates only as far as the edit does. */
    template <typename Edit> void editEnvelope (BreakpointEnvelope KickSettings::*which, Edit&& edit)
    {
        changeSettings ([which, &edit] (KickSettings& s) { edit (s.*which); });
    }

    /** Message thread. Stops the input preview (waiting for its fade) and starts the kick. */
    void playOutput();

    /** Message thread. Stops the kick, then plays the marked section of the input from its start. */
    void playInput();

    /** The framework's synthesiser with its lock in reach, so that starting or stopping the voice
        from the message thread cannot interleave with a block being rendered. */
    class Sampler : public juce::Synthesiser
    {
    public:
        using juce::Synthesiser::lock;

        /** Audio thread. The kick's voice never ends its note, so every note after the first is a
            steal; the framework's steal search empties and refills a scratch array that frees its
            storage each time, which allocates on the audio thread. With one voice the choice is
            that voice, so it is made here without the search. Does not allocate. */
        juce::SynthesiserVoice* findFreeVoice (juce::SynthesiserSound* sound, int midiChannel,
                                               int midiNoteNumber, bool stealIfNoneAvailable) const override;
    };

    //==============================================================================
    juce::ChangeBroadcaster extractionFinishedBroadcaster;
    juce::ChangeBroadcaster stateChangedBroadcaster;

    juce::AudioBuffer<float> extractionInput;
    juce::AudioBuffer<float> extractionOutput;
    juce::AudioBuffer<float> playbackSample;

    int startSample = 0;
    int endSample = 0;
    /** The switches and envelopes (settings.mixEnvelope, settings.mixEnvelopeEnabled, ...). Read
        them here; change them through setSwitch and editEnvelope. */
    KickSettings settings = KickSettings::defaults();

    bool inputReady = false;
    juce::String presetErrorText;
    bool playOutputOnChange = true;
    double lastSampleRate = 44100.0;
    juce::String inputFilePath;
    bool kickExtracted = false;
    juce::String extractionMessage;

    juce::AudioFormatManager formatManager;
    std::unique_ptr<SectionableAudioFormatReaderSource> inputSource;
    SectionableAudioTransportSource transport;
    std::unique_ptr<juce::FileChooser> fileChooser;
    Extractor extractor;
    Sampler synthesiser;

    /** The text shown when a saved state cannot be restored. */
    static constexpr const char* presetErrorMessage
        = "Preset is in a bad state and causes an error when trying to load.";

private:
    /** The body of load without suspension, messages or request, so that a restore can run it
        inside its own suspension. */
    bool openInput (const juce::File& file);

    /** Keeps markers inside the open file, as the extraction would limit them. */
    void limitMarkersToInput();

    /** Every change to `settings` outside a restore or a load goes through here: `change` gets
        the settings to edit in place. Message thread. */
    template <typename Change> void changeSettings (Change&& change) { change (settings); }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrondalAudioProcessor)
};

#pragma once

#include "extraction/job/Extractor.h"
#include "extraction/job/KickSettings.h"
#include "plugin/InputOpener.h"
#include "plugin/KickSearch.h"
#include "plugin/RegionOverlayReader.h"
#include "plugin/SectionableAudioFormatReaderSource.h"
#include "plugin/SectionableAudioTransportSource.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>

/** The plug-in instance the host creates: owns the input file and its preview, the settings and
    the four envelopes, the extraction job, the latest result and the sampler that plays it.

    Threads: the host's audio thread calls processBlock only; the host's setup thread calls
    prepareToPlay and releaseResources; the host may call getStateInformation and
    setStateInformation on any thread (the framework's LV2 wrapper uses whatever thread the host
    calls it on); everything else, including the members the editor reads and writes directly,
    belongs to the message thread. The input opener's thread opens the files of loadInBackground
    and makes the first request for each. Whatever the audio thread reads (the preview source, the
    sampler's voice and sound, playbackSample, extractionOutput's size) is replaced only while
    processing is suspended.

    The settings lock: settingsLock guards the settings and what goes with them: the markers, the
    switches, the four envelopes and their flags, inputFilePath, inputSource, playOutputOnChange,
    the three result buffers, kickExtracted, extractionMessage, loadErrorText and presetErrorText.
    Every path that reads or writes them off the audio thread takes it: extractAsync, load (and
    openInput), the state calls, the takeover of a result (changeListenerCallback), playInput and the
    exports; a message-thread setter of a setting must take it too. The audio thread never takes
    it, so no lock is ever waited for in processBlock. Recursive: a path holding it may call another
    that takes it. No path holding it waits for the extraction job: the job's locks are held only
    for a copy or a pointer swap, and replacing its input asks a running request to stop rather than
    waiting for it; so a host restoring a state on its own thread never holds up the window.

    Lock order: a thread holding one of these takes only those further down, never one above.
      1. settingsLock
      2. the host's callback lock (suspendProcessing)
      3. consensusLock
      4. the kick search's lock (KickSearch), the synthesiser's lock, the consensus overlay's lock
      5. the extractor's requestLock or resultLock (never both, and nothing after either)
    The audio thread takes only the callback lock, the transport's and the synthesiser's; the
    extraction thread the extractor's own and, reading the file, the overlay's, one at a time; the
    search thread its own, then consensusLock without it, then the extractor's. */
class BrondalAudioProcessor : public juce::AudioProcessor,
                              public juce::ChangeListener,
                              private juce::AsyncUpdater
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

    /** Host setup thread. When the rate changes after a load, posts a new request to the message
        thread (the played kick is resampled to the host's rate by the extraction); touches no
        setting and takes no settings lock. Allocates. */
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;

    /** Host setup thread. Until the next prepareToPlay, processBlock outputs silence. */
    void releaseResources() override;

    /** Audio thread. The input preview, then the kick over it; silence while not prepared. A block
        longer than the prepared size is previewed in prepared-size pieces. Does not allocate or
        wait beyond the transport's and the synthesiser's locks. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;

    /** Any thread (under settingsLock). Writes the settings as the saved state. Allocates. */
    void getStateInformation (juce::MemoryBlock& destData) override;

    /** Any thread (under settingsLock). Restores a saved state: foreign data is ignored; a damaged
        state keeps what was restored before the damage and sets presetErrorText; a good one clears
        it. A file the state names is opened as load does: a refused one changes no input and sets
        loadErrorText; a missing one (not there, or a relative path) is kept as inputFilePath, so the
        next saved state names it again, with no input open and loadErrorText "input file not
        found", until another file is loaded. Makes one request at most, with the restored markers
        and settings, once everything is in place; a request for the previous input is dropped. Waits
        for no extraction. */
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** Message thread. Takes over the extractor's latest result in one step, unless it belongs to
        an input that has been replaced since (then the request for the new input is still to come)
        or was taken already. The buffers are copied out of it; the result itself is kept as
        getTakenResult. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    //==============================================================================
    /** Message thread. Opens `file` as the new input, resets the markers, rescales the envelopes to
        its rate, empties the result (kickExtracted is false until the new one arrives) and requests
        an extraction; clears loadErrorText. A file that InputFile::open refuses (missing, not a
        regular file, unreadable, a rate outside 8 kHz to 768 kHz, no audio, cut short) changes
        nothing but loadErrorText, which tells why, and gives false; so does an empty path (a
        cancelled dialog), without a text. Never throws. Waits for no extraction: one running for
        the previous input is asked to stop. */
    bool load (juce::File file);

    /** Message thread. Loads `file` as load does, but reads and checks it on the input opener's
        thread: the message thread only takes the opened file over, once it is ready, in one short
        step. Until then nothing changes (the previous input, its kick and the markers stay). Then,
        on the message thread, the same messages as load's, and `whenDone` with what load would
        have given. A load or restore made meanwhile wins: this one then changes nothing and calls
        nothing. An empty path calls whenDone (false) at once, as load gives false for it. */
    void loadInBackground (juce::File file, std::function<void (bool opened)> whenDone = {});

    /** Message thread. Whether a loadInBackground is still opening its file. */
    bool isLoadPending() const;

    /** Message thread. Shows an open dialog; the chosen file goes to loadInBackground. */
    void loadFromChooser();

    /** Message thread. Writes extractionOutput as a 24-bit WAV at the input's rate; an existing
        file is replaced only once the new one is complete. Only a kick extracted from the input now
        open is written: with none (nothing extracted yet since the last load) nothing is written.
        Returns whether the file now holds the kick. */
    bool exportKick (juce::File file);

    /** Message thread. Shows a save dialog suggesting "<input name>-kick.wav" beside the input;
        the chosen file goes to exportKick. */
    void exportKickFromChooser();

    /** Message thread (or the thread restoring a state). Hands the markers, switches and envelopes
        to the extractor under settingsLock; nothing while no input is open. Allocates (envelope
        copies). */
    void extractAsync();

    //==============================================================================
    // What the window changes. Message thread only. Each call changes the markers or settings and
    // nothing else; the window calls extractAsync once an edit is done (it debounces them).

    /** Moves both markers, under settingsLock. Does not allocate. */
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

    /** Whether a result is played as soon as it arrives, under settingsLock. */
    void setPlayOutputOnChange (bool enabled);

    /** Whether the kick is made from every hit like the marked one (consensusEnabled), under
        settingsLock. */
    void setConsensusEnabled (bool enabled);

    /** Any thread. The kicks found so far in the input now open, as onset samples in time order,
        and whether the search of the file has finished. */
    std::vector<juce::int64> getFileKicks (bool* complete = nullptr) const;

    /** Any thread. The extractor's result taken over last (a success or a failure; null before the
        first), with the figures of its request. Under settingsLock. */
    std::shared_ptr<const ExtractionResult> getTakenResult() const;

    /** Message thread. The root note of the kick now held, in Hz; 0 when there is none or it gave no
        pitch. Under settingsLock. */
    double getRootNoteHz() const;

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
    /** Sent as the search of a newly opened input finds its kicks (getFileKicks), block by block. */
    juce::ChangeBroadcaster kicksFoundBroadcaster;

    juce::AudioBuffer<float> extractionInput;
    juce::AudioBuffer<float> extractionOutput;
    juce::AudioBuffer<float> playbackSample;

    int startSample = 0;
    int endSample = 0;
    /** The switches and envelopes (settings.mixEnvelope, settings.mixEnvelopeEnabled, ...). Read
        them here; change them through setSwitch and editEnvelope. */
    KickSettings settings = KickSettings::defaults();

    /** Atomic: prepareToPlay reads it on the host's thread without the settings lock. */
    std::atomic<bool> inputReady { false };
    juce::String presetErrorText;
    bool playOutputOnChange = true;
    /** The kick is extracted from the consensus of every hit in the file like the marked one,
        rather than from the marked region alone. Saved with the state (CONSENSUSENABLED), off when
        absent and for a new instance. A setting of the processor, not a kick setting: it decides
        what the extraction reads, from the kicks of the whole file, which only the processor has. */
    bool consensusEnabled = false;
    /** How many hits the kick now held was made from: 0 when it was extracted from the region
        alone (consensus off, or no kick found in the marked region). */
    int resultConsensusHits = 0;
    /** Atomic: written by prepareToPlay on the host's thread, read by the state and the editor. */
    std::atomic<double> lastSampleRate { 44100.0 };
    juce::String inputFilePath;
    bool kickExtracted = false;
    juce::String extractionMessage;
    /** Why the last load, or the file of the last restored state, was refused ("input file not
        found" for a restored file that is not there); empty after a successful load. The window
        shows it beside the input. */
    juce::String loadErrorText;

    /** See the class comment: the settings and what goes with them; never taken on the audio thread. */
    juce::CriticalSection settingsLock;

    juce::AudioFormatManager formatManager;
    std::unique_ptr<SectionableAudioFormatReaderSource> inputSource;
    SectionableAudioTransportSource transport;
    std::unique_ptr<juce::FileChooser> fileChooser;
    Extractor extractor;
    Sampler synthesiser;
    /** What the extractor's reader shows in place of the marked region while consensus is on. */
    std::shared_ptr<RegionOverlayReader::Overlay> consensusOverlay
        = std::make_shared<RegionOverlayReader::Overlay>();

    /** The text shown when a saved state cannot be restored. */
    static constexpr const char* presetErrorMessage
        = "Preset is in a bad state and causes an error when trying to load.";

private:
    /** The body of load without suspension, messages or request, so that a restore can run it
        inside its own suspension. Builds everything new first and installs it only once nothing can
        fail any more; sets loadErrorText on refusal. Never throws. */
    bool openInput (const juce::File& file);

    /** A file opened and checked, with everything the processor takes over from it built ahead. */
    struct PreparedInput;
    /** Under settingsLock: notes a new load (an older one still being opened will change nothing)
        and what the new file's envelopes are to be made from. */
    std::shared_ptr<PreparedInput> beginLoad();
    /** Any thread, no lock: opens `file` twice (preview and extractor) through InputFile::open and
        builds the preview source and the envelopes rescaled to the file's rate (and a copy of them
        for the first request, withRequest). Never throws. */
    static void prepareInput (const juce::File& file, PreparedInput&, bool withRequest);
    /** Inside a suspension: takes a prepared input over (or its refusal) as openInput does. */
    bool installInput (PreparedInput&);
    /** Load's suspension and message around installInput. */
    bool completeLoad (PreparedInput&);
    /** Message thread, after a background load: the load's request, made on the opener's thread
        from the prepared copy, unless a request made later overtakes it. */
    void requestInBackground (const std::shared_ptr<PreparedInput>&);

    /** What extractAsync hands the extractor, under settingsLock: kept from one request to the
        next so that copying the settings reuses memory already in use (at 96 kHz the envelopes are
        megabytes, and fresh memory costs a page fault every few kilobytes). */
    ExtractionParameters requestScratch;

    /** Counts loads and restores of an input, under settingsLock: a background load installs its
        file only while it is the latest. */
    juce::uint64 loadSerial = 0;
    /** The serial of the background load still opening its file; 0 when there is none. */
    juce::uint64 pendingLoadSerial = 0;

    /** Inside a suspension: closes the input (preview, extractor reader, result and sampler) and
        keeps `path` as inputFilePath, for a restored state whose file is missing. */
    void keepMissingInput (const juce::String& path);

    /** Message thread: the request prepareToPlay posted after a rate change. */
    void handleAsyncUpdate() override;

    /** The block size of the last prepareToPlay; 0 before it and after releaseResources. */
    std::atomic<int> preparedBlockSize { 0 };

    /** The result changeListenerCallback took over last. */
    std::shared_ptr<const ExtractionResult> takenResult;

    /** The number (ExtractionResult::requestNumber) of the first request made for the state last
        restored: results of requests before it are not taken over. */
    juce::uint64 firstRequestOfState = 0;

    /** The input generation (Extractor::getInputGeneration) of the kick in extractionOutput. */
    juce::uint64 extractionOutputGeneration = 0;

    /** The root note of the kick in extractionOutput, in Hz (0 when it has none), for the sampler
        chunk of its exports. */
    double extractionRootNoteHz = 0.0;

    /** Keeps markers inside the open file, as the extraction would limit them. */
    void limitMarkersToInput();

    /** Search thread: a consensus region is ready; it is put in place of the marked region and the
        request waiting for it goes to the extractor, unless a newer request came since. */
    void consensusBuilt (KickSearch::Consensus&);

    /** Guards the consensus hand-over: which request is current (consensusJob), the request waiting
        for its region, and the number of hits the installed region has. Taken after settingsLock,
        never before it; the search thread takes it alone. */
    juce::CriticalSection consensusLock;
    juce::uint64 consensusJob = 0;
    ExtractionParameters consensusRequest;
    int installedConsensusHits = 0;

    /** Every change to `settings` outside a restore or a load goes through here: `change` gets
        the settings to edit in place, under settingsLock. Message thread. */
    template <typename Change> void changeSettings (Change&& change)
    {
        const juce::ScopedLock lock (settingsLock);
        change (settings);
    }

    /** Opens the files of loadInBackground. Late, so that it stops before what its jobs use goes. */
    InputOpener opener;

public:
    /** The kicks of the open input and the consensus regions, on their own thread. Last, so that it
        stops before anything it hands its results to goes. */
    KickSearch kickSearch;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrondalAudioProcessor)
};

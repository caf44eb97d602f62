#include "plugin/BrondalAudioProcessor.h"
#include "editor/BrondalAudioProcessorEditor.h"

#include "extraction/io/InputFile.h"
#include "extraction/io/SamplerMetadata.h"
#include "extraction/job/KickDefaults.h"
#include "plugin/KickExport.h"
#include "plugin/SampSound.h"
#include "plugin/SampVoice.h"
#include "plugin/StateFormat.h"

#include <filesystem>

BrondalAudioProcessor::BrondalAudioProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    extractor.addChangeListener (this);
    formatManager.registerBasicFormats();
    kickSearch.onKicksFound = [this] { kicksFoundBroadcaster.sendChangeMessage(); };
    kickSearch.onConsensus = [this] (KickSearch::Consensus& consensus) { consensusBuilt (consensus); };
}

BrondalAudioProcessor::~BrondalAudioProcessor()
{
    cancelPendingUpdate();
    extractor.removeChangeListener (this);
    transport.releaseResources();
}

//==============================================================================
const juce::String BrondalAudioProcessor::getName() const
{
    return "velmora";
}

bool BrondalAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    return output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo();
}

bool BrondalAudioProcessor::acceptsMidi() const
{
    return true;
}

bool BrondalAudioProcessor::producesMidi() const
{
    return false;
}

bool BrondalAudioProcessor::isMidiEffect() const
{
    return false;
}

double BrondalAudioProcessor::getTailLengthSeconds() const
{
    return 0.0;
}

int BrondalAudioProcessor::getNumPrograms()
{
    return 1;
}

int BrondalAudioProcessor::getCurrentProgram()
{
    return 0;
}

void BrondalAudioProcessor::setCurrentProgram (int) { }

const juce::String BrondalAudioProcessor::getProgramName (int)
{
    // Hosts and the VST3 SDK's validator expect every program to have a name.
    return "Default";
}

void BrondalAudioProcessor::changeProgramName (int, const juce::String&) { }

bool BrondalAudioProcessor::hasEditor() const
{
    return true;
}

juce::AudioProcessorEditor* BrondalAudioProcessor::createEditor()
{
    return new BrondalAudioProcessorEditor (*this);
}

//==============================================================================
void BrondalAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    extractor.hostSampleRate = sampleRate;

    // The request copies the envelopes, which the message thread may be editing: it is made there.
    const double previousRate = lastSampleRate.exchange (sampleRate);
    if (inputReady && !std::equal_to<double>() (sampleRate, previousRate))
        triggerAsyncUpdate();

    transport.prepareToPlay (samplesPerBlock, sampleRate);
    synthesiser.setNoteStealingEnabled (true);
    synthesiser.setCurrentPlaybackSampleRate (sampleRate);
    preparedBlockSize = juce::jmax (1, samplesPerBlock);
}

void BrondalAudioProcessor::releaseResources()
{
    preparedBlockSize = 0;
    transport.releaseResources();
}

void BrondalAudioProcessor::handleAsyncUpdate()
{
    extractAsync();
}

void BrondalAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    // Unprepared (before prepareToPlay or after releaseResources) the preview's resampler has no
    // buffers and would divide by their size of zero.
    const int piece = preparedBlockSize.load();
    if (piece <= 0)
    {
        buffer.clear();
        return;
    }

    // The preview's resampler holds buffers of the prepared size and would grow them, on this
    // thread, for a longer block: a longer block is previewed piece by piece. The sampler needs no
    // such care and renders the whole block at once, so MIDI is handled where it falls.
    const int total = buffer.getNumSamples();
    for (int start = 0; start < total; start += piece)
        transport.getNextAudioBlock (
            juce::AudioSourceChannelInfo (&buffer, start, juce::jmin (piece, total - start)));

    if (extractionOutput.getNumSamples() > 0)
        synthesiser.renderNextBlock (buffer, midiMessages, 0, total);
}

//==============================================================================
void BrondalAudioProcessor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    const juce::ScopedLock lock (settingsLock);

    // The latest result, whole, in one step: its parts all come from one request. One already taken
    // (change messages that arrived together) is not taken again. One for an input replaced since
    // (its change message was on its way while the new file was loaded): the new input's request
    // is still to come, and the old kick must not be played, shown or exported as the new file's.
    const auto outcome = extractor.getLatestResult();
    if (outcome == nullptr || outcome == takenResult
        || outcome->inputGeneration != extractor.getInputGeneration()
        || outcome->requestNumber < firstRequestOfState)
        return;
    takenResult = outcome;

    suspendProcessing (true);
    kickExtracted = outcome->success;
    extractionMessage = outcome->message;

    if (kickExtracted)
    {
        // The voice reads playbackSample in place: it goes before the buffer is rewritten.
        synthesiser.clearVoices();

        extractionOutput.makeCopyOf (outcome->kick);
        playbackSample.makeCopyOf (outcome->hostRateKick);
        extractionInput.makeCopyOf (outcome->region);
        extractionOutputGeneration = outcome->inputGeneration;
        extractionRootNoteHz = outcome->diagnostics.rootNoteHz;
        {
            const juce::ScopedLock gate (consensusLock);
            resultConsensusHits = installedConsensusHits;
        }

        const auto length = static_cast<long> (extractionOutput.getNumSamples());
        changeSettings ([length] (KickSettings& s) { s.setEnvelopeLengths (length); });

        synthesiser.addVoice (new SampVoice (playbackSample));
        synthesiser.clearSounds();
        synthesiser.addSound (new SampSound());
    }
    else
    {
        synthesiser.clearVoices();
        synthesiser.clearSounds();
    }

    suspendProcessing (false);
    extractionFinishedBroadcaster.sendChangeMessage();
}

void BrondalAudioProcessor::extractAsync()
{
    // Held through the request, so that requests from two threads reach the extractor in the
    // order their settings were read.
    const juce::ScopedLock lock (settingsLock);
    if (!extractor.hasInput())
        return;

    auto& request = requestScratch;
    request.startSample = startSample;
    request.endSample = endSample;
    request.settings = settings;

    // Every request gets a new number: a consensus still being built for an older one is dropped.
    const juce::ScopedLock gate (consensusLock);
    ++consensusJob;
    if (consensusEnabled)
    {
        // The request waits for its region on the search thread, which also waits for the kicks.
        consensusRequest = request;
        kickSearch.requestConsensus (startSample, endSample, consensusJob);
        return;
    }
    consensusOverlay->clear();
    installedConsensusHits = 0;
    extractor.requestExtraction (request);
}

void BrondalAudioProcessor::consensusBuilt (KickSearch::Consensus& consensus)
{
    const juce::ScopedLock gate (consensusLock);
    if (consensus.job != consensusJob)
        return;

    // Without a kick in the marked region there is nothing to agree on: the region alone is used.
    if (consensus.hits > 0)
        consensusOverlay->set (consensus.start, consensus.region);
    else
        consensusOverlay->clear();
    installedConsensusHits = consensus.hits;
    extractor.requestExtraction (consensusRequest);
}

void BrondalAudioProcessor::setConsensusEnabled (bool enabled)
{
    const juce::ScopedLock lock (settingsLock);
    consensusEnabled = enabled;
}

std::vector<juce::int64> BrondalAudioProcessor::getFileKicks (bool* complete) const
{
    return kickSearch.getKicks (complete);
}

void BrondalAudioProcessor::setMarkers (int newStartSample, int newEndSample)
{
    const juce::ScopedLock lock (settingsLock);
    startSample = newStartSample;
    endSample = newEndSample;
}

void BrondalAudioProcessor::setPlayOutputOnChange (bool enabled)
{
    const juce::ScopedLock lock (settingsLock);
    playOutputOnChange = enabled;
}

std::shared_ptr<const ExtractionResult> BrondalAudioProcessor::getTakenResult() const
{
    const juce::ScopedLock lock (settingsLock);
    return takenResult;
}

double BrondalAudioProcessor::getRootNoteHz() const
{
    const juce::ScopedLock lock (settingsLock);
    return extractionOutput.getNumSamples() > 0 ? extractionRootNoteHz : 0.0;
}

void BrondalAudioProcessor::setSwitch (bool KickSettings::*which, bool enabled)
{
    changeSettings ([which, enabled] (KickSettings& s) { s.*which = enabled; });
}

//==============================================================================
namespace
{
/** What an envelope's rescale to a new rate starts from: everything but the rendered samples. */
struct EnvelopeShape
{
    size_t length = 0;
    double minY = 0.0, maxY = 1.0;
    std::vector<Segment> segments;

    bool operator== (const EnvelopeShape& other) const
    {
        const auto same = [] (double a, double b) { return std::equal_to<double>() (a, b); };
        return length == other.length && same (minY, other.minY) && same (maxY, other.maxY)
            && std::equal (segments.begin(), segments.end(), other.segments.begin(), other.segments.end(),
                           [&same] (const Segment& a, const Segment& b)
                           { return a.x == b.x && same (a.y, b.y) && same (a.slope, b.slope); });
    }
};

std::vector<EnvelopeShape> envelopeShapes (const KickSettings& settings)
{
    std::vector<EnvelopeShape> shapes;
    forEachSetting (SettingHandlers { [] (const SwitchRow&, const bool&) {},
                                      [&shapes] (const EnvelopeRow&, const BreakpointEnvelope& envelope) {
                                          shapes.push_back ({ envelope.buffer.size(), envelope.minY,
                                                              envelope.maxY, envelope.segments });
                                      } },
                    settings);
    return shapes;
}
} // namespace

struct BrondalAudioProcessor::PreparedInput
{
    juce::uint64 serial = 0;

    /** The envelopes as they were when the load began, and the rate they were drawn for. */
    std::vector<EnvelopeShape> shapesBefore;
    double rateBefore = 0.0;

    /** Empty once the file is opened; otherwise why it was refused. */
    juce::String problem;
    juce::File file;
    double fileRate = 0.0;
    juce::int64 fileLength = 0;
    std::unique_ptr<SectionableAudioFormatReaderSource> source;
    std::unique_ptr<juce::AudioFormatReader> forExtractor;
    /** Of these settings only the envelopes count: shapesBefore rescaled to fileRate. */
    KickSettings rescaled;
    /** The load's request with a copy of the rescaled envelopes, for a background load to hand to
        the extractor off the message thread. Valid only once takenOver is true. */
    ExtractionParameters request;
    /** Whether the envelopes installed are the prepared ones (not edited while the file was opened). */
    bool takenOver = false;
};

std::shared_ptr<BrondalAudioProcessor::PreparedInput> BrondalAudioProcessor::beginLoad()
{
    const juce::ScopedLock lock (settingsLock);
    auto prepared = std::make_shared<PreparedInput>();
    prepared->serial = ++loadSerial;
    prepared->shapesBefore = envelopeShapes (settings);
    prepared->rateBefore = extractor.getInputSampleRate();
    return prepared;
}

void BrondalAudioProcessor::prepareInput (const juce::File& file, PreparedInput& prepared, bool withRequest)
{
    try
    {
        // The same formats as the preview's and the extractor's own managers.
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();

        // Two readers, one for the preview and one for the extractor; both through the same check.
        auto preview = InputFile::open (formats, file);
        if (preview.reader == nullptr)
        {
            prepared.problem = preview.problem;
            return;
        }
        auto forExtractor = InputFile::open (formats, file);
        if (forExtractor.reader == nullptr)
        {
            prepared.problem = forExtractor.problem;
            return;
        }

        prepared.file = file;
        prepared.fileRate = preview.reader->sampleRate;
        prepared.fileLength = preview.reader->lengthInSamples;

        // The envelopes as they were, rendered again and rescaled: taken over only if still the same.
        size_t next = 0;
        forEachSetting (SettingHandlers { [] (const SwitchRow&, bool&) {},
                                          [&] (const EnvelopeRow&, BreakpointEnvelope& envelope)
                                          {
                                              const auto& shape = prepared.shapesBefore.at (next++);
                                              envelope.setData ((long) shape.length, shape.minY, shape.maxY,
                                                                shape.segments);
                                          } },
                        prepared.rescaled);
        // No longer than a saved state may hold: a longer one can only come from a damaged state,
        // and stretching it further would cost gigabytes.
        prepared.rescaled.rescaleEnvelopes (prepared.fileRate / prepared.rateBefore,
                                            StateFormat::maximumEnvelopeLength);
        if (withRequest)
            prepared.request.settings = prepared.rescaled;

        prepared.source = std::make_unique<SectionableAudioFormatReaderSource> (preview.reader.release());
        prepared.forExtractor = std::move (forExtractor.reader);
    }
    catch (const std::exception&)
    {
        prepared.source.reset();
        prepared.forExtractor.reset();
        prepared.problem = "the file cannot be opened";
    }
}

bool BrondalAudioProcessor::openInput (const juce::File& file)
{
    const juce::ScopedLock lock (settingsLock);
    auto prepared = beginLoad();
    prepareInput (file, *prepared, false);
    return installInput (*prepared);
}

bool BrondalAudioProcessor::installInput (PreparedInput& prepared)
{
    const juce::ScopedLock lock (settingsLock);
    if (prepared.source == nullptr || prepared.forExtractor == nullptr)
    {
        loadErrorText = prepared.problem;
        return false;
    }

    try
    {
        // Everything new is built before anything changes: should an allocation fail here, the
        // previous input, markers and envelopes are all still in place. The envelopes prepared
        // with the file are the ones in place, rescaled, unless they were edited meanwhile.
        auto& rescaled = prepared.rescaled;
        const double rateBefore = extractor.getInputSampleRate();
        const bool unchanged = std::equal_to<double>() (rateBefore, prepared.rateBefore)
            && envelopeShapes (settings) == prepared.shapesBefore;
        if (!unchanged)
        {
            rescaled = settings;
            rescaled.rescaleEnvelopes (prepared.fileRate / rateBefore, StateFormat::maximumEnvelopeLength);
        }
        const auto path = prepared.file.getFullPathName();

        transport.setSource (prepared.source.get(), prepared.fileRate);
        std::swap (inputSource, prepared.source);
        prepared.source.reset(); // the previous source and its reader, now that the transport has let go

        // The extractor takes the reader, and with it the file's rate, at once: a running request
        // for the previous file is asked to stop and is dropped, and one waiting is forgotten. It
        // reads through the consensus overlay, which belongs to the previous file until cleared here.
        {
            const juce::ScopedLock gate (consensusLock);
            ++consensusJob;
            consensusOverlay->clear();
            installedConsensusHits = 0;
        }
        extractor.replaceInput (
            std::make_unique<RegionOverlayReader> (std::move (prepared.forExtractor), consensusOverlay));
        kickSearch.search (prepared.file);

        // The switches stay as they are: only the envelopes change with the rate.
        forEachSetting (SettingHandlers { [] (const SwitchRow&, bool&, bool&) {},
                                          [] (const EnvelopeRow&, BreakpointEnvelope& target,
                                              BreakpointEnvelope& source) { std::swap (target, source); } },
                        settings, rescaled);
        inputFilePath = path;
        prepared.takenOver = unchanged;

        // The result was the previous file's: until this one's arrives there is no kick, and no
        // voice or sound to play one. The voice reads playbackSample in place: it goes first.
        synthesiser.clearVoices();
        synthesiser.clearSounds();
        extractionOutput.setSize (0, 0);
        playbackSample.setSize (0, 0);
        kickExtracted = false;

        inputReady = true;
        startSample = 0;
        endSample = KickDefaults::initialEndSample (prepared.fileLength, prepared.fileRate);
        loadErrorText.clear();
        return true;
    }
    catch (const std::exception&)
    {
        loadErrorText = "the file cannot be opened";
        return false;
    }
}

void BrondalAudioProcessor::keepMissingInput (const juce::String& path)
{
    const juce::ScopedLock lock (settingsLock);
    ++loadSerial; // a file still being opened in the background is not the input now

    // The voice reads playbackSample in place: it goes before the buffer is emptied.
    synthesiser.clearVoices();
    synthesiser.clearSounds();
    transport.setSource (nullptr, 0.0);
    inputSource.reset();
    extractor.replaceInput (std::unique_ptr<juce::AudioFormatReader>());
    kickSearch.search ({});

    extractionOutput.setSize (0, 0);
    playbackSample.setSize (0, 0);
    extractionInput.setSize (0, 0);
    kickExtracted = false;
    extractionMessage.clear();
    inputFilePath = path;
    loadErrorText = InputFile::notFoundText();
}

bool BrondalAudioProcessor::load (juce::File file)
{
    const juce::ScopedLock lock (settingsLock);
    if (file.getFullPathName().isEmpty())
        return false;

    auto prepared = beginLoad();
    prepareInput (file, *prepared, false);
    const bool opened = completeLoad (*prepared);
    if (opened)
        extractAsync();
    return opened;
}

bool BrondalAudioProcessor::completeLoad (PreparedInput& prepared)
{
    const juce::ScopedLock lock (settingsLock);
    suspendProcessing (true);
    const bool opened = installInput (prepared);
    suspendProcessing (false);

    // Either way the window has something new to show: the new input, or why it was refused.
    stateChangedBroadcaster.sendChangeMessage();
    return opened;
}

void BrondalAudioProcessor::loadInBackground (juce::File file, std::function<void (bool)> whenDone)
{
    if (file.getFullPathName().isEmpty())
    {
        if (whenDone != nullptr)
            whenDone (false);
        return;
    }

    auto prepared = beginLoad();
    {
        const juce::ScopedLock lock (settingsLock);
        pendingLoadSerial = prepared->serial;
    }

    opener.open (
        [this, file, prepared]
        {
            // A file dropped over a file still waiting to be opened: only the latest is opened.
            {
                const juce::ScopedLock lock (settingsLock);
                if (prepared->serial != loadSerial)
                    return;
            }
            prepareInput (file, *prepared, true);
        },
        [this, prepared, whenDone = std::move (whenDone)]
        {
            bool opened = false;
            {
                const juce::ScopedLock lock (settingsLock);
                // A load or a restore since: that input is the one that counts.
                if (prepared->serial != loadSerial)
                    return;
                pendingLoadSerial = 0;
                opened = completeLoad (*prepared);
                if (opened)
                    requestInBackground (prepared);
            }
            if (whenDone != nullptr)
                whenDone (opened);
        });
}

void BrondalAudioProcessor::requestInBackground (const std::shared_ptr<PreparedInput>& prepared)
{
    const juce::ScopedLock lock (settingsLock);
    // The first request for a new file hands the extractor envelopes of a new length, which it
    // renders into its own (and the request copies): work of the size of the envelopes, done on the
    // opener's thread from the copy made with the file. Edited envelopes, or a request that waits for
    // its consensus, go the usual way.
    if (!prepared->takenOver || consensusEnabled || !extractor.hasInput())
    {
        extractAsync();
        return;
    }

    auto& request = prepared->request;
    request.startSample = startSample;
    request.endSample = endSample;
    forEachSetting (
        SettingHandlers { [] (const SwitchRow&, bool& target, const bool& source) { target = source; },
                          [] (const EnvelopeRow&, BreakpointEnvelope&, const BreakpointEnvelope&) {} },
        request.settings, settings);

    juce::uint64 job = 0;
    {
        const juce::ScopedLock gate (consensusLock);
        job = ++consensusJob;
        consensusOverlay->clear();
        installedConsensusHits = 0;
    }

    // Requests reach the extractor in the order they were made: one made after this (an edit, a
    // load) takes the next number, and this one is then dropped.
    opener.open (
        [this, prepared, job]
        {
            {
                const juce::ScopedLock gate (consensusLock);
                if (consensusJob != job)
                    return;
                extractor.requestExtraction (prepared->request);
            }
            // The next request copies into these envelopes, already of the new file's length.
            const juce::ScopedLock scratchLock (settingsLock);
            std::swap (requestScratch, prepared->request);
        },
        [] {});
}

bool BrondalAudioProcessor::isLoadPending() const
{
    const juce::ScopedLock lock (settingsLock);
    return pendingLoadSerial != 0 && pendingLoadSerial == loadSerial;
}

void BrondalAudioProcessor::loadFromChooser()
{
    fileChooser = std::make_unique<juce::FileChooser> ("Select an audio file...", juce::File(),
                                                       formatManager.getWildcardForAllFormats());
    fileChooser->launchAsync (
        juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
        [this] (const juce::FileChooser& chooser) { loadInBackground (chooser.getResult()); });
}

bool BrondalAudioProcessor::exportKick (juce::File file)
{
    // A copy: the member may be replaced by a finishing extraction while the file is written.
    juce::AudioBuffer<float> kick;
    double rate = 0.0;
    double rootNoteHz = 0.0;
    {
        const juce::ScopedLock lock (settingsLock);
        // Only a kick of the input now open, at that input's rate.
        if (file.getFullPathName().isEmpty() || inputSource == nullptr
            || extractionOutput.getNumSamples() == 0
            || extractionOutputGeneration != extractor.getInputGeneration())
            return false;

        kick.makeCopyOf (extractionOutput);
        rate = inputSource->getAudioFormatReader()->sampleRate;
        rootNoteHz = extractionRootNoteHz;
    }
    // Samplers read the kick's root note from the file's sampler chunk and map it to its key.
    return KickExport::writeKick (file, kick, rate, samplerMetadata (rootNoteOf (rootNoteHz), rate));
}

void BrondalAudioProcessor::exportKickFromChooser()
{
    juce::File initial;
    {
        const juce::ScopedLock lock (settingsLock);
        if (inputFilePath.isNotEmpty() && juce::File::isAbsolutePath (inputFilePath))
            initial = KickExport::suggestedFileFor (juce::File (inputFilePath));
    }
    fileChooser = std::make_unique<juce::FileChooser> ("Save as an audio file...", initial, "*.wav");
    fileChooser->launchAsync (
        juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
            | juce::FileBrowserComponent::warnAboutOverwriting,
        [this] (const juce::FileChooser& chooser) { exportKick (chooser.getResult()); });
}

//==============================================================================
void BrondalAudioProcessor::playOutput()
{
    if (transport.isPlaying())
        transport.stop();

    const juce::ScopedLock lock (synthesiser.lock);
    if (synthesiser.getNumVoices() == 0)
        return;

    synthesiser.getVoice (0)->startNote (60, 1.0f, synthesiser.getSound (0).get(), 0);
}

void BrondalAudioProcessor::playInput()
{
    const juce::ScopedLock lock (settingsLock);
    {
        const juce::ScopedLock voiceLock (synthesiser.lock);
        if (synthesiser.getNumVoices() > 0)
            synthesiser.getVoice (0)->stopNote (0.0f, false);
    }

    if (inputSource != nullptr)
        transport.playSection (startSample, endSample);
}

//==============================================================================
void BrondalAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const juce::ScopedLock lock (settingsLock);
    StateFormat::SavedState state;
    state.inputFilePath = inputFilePath;
    state.lastSampleRate = lastSampleRate.load();
    state.kickExtracted = extractionOutput.getNumChannels() > 0;
    state.startSample = startSample;
    state.endSample = endSample;
    state.settings = PartialKickSettings::of (settings);
    state.playOutputOnChange = playOutputOnChange;
    state.consensusEnabled = consensusEnabled;

    StateFormat::copyXmlToBinary (*StateFormat::createStateXml (state), destData);
}

void BrondalAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Reading first: the settings are fully parsed and bounded before anything changes, and the
    // parse needs no suspension.
    StateFormat::SavedState saved;
    const auto outcome = StateFormat::readSavedState (data, sizeInBytes, saved);
    if (outcome == StateFormat::ReadOutcome::notAState)
        return;

    const juce::ScopedLock lock (settingsLock);
    bool restored = outcome == StateFormat::ReadOutcome::complete;
    bool opened = false;
    suspendProcessing (true);

    try
    {
        if (saved.inputFilePath && saved.inputFilePath->isNotEmpty())
        {
            // A relative path cannot name the file the state was saved with; it is missing too. A
            // missing file (an unmounted drive) stays the project's input, so that saving the
            // project keeps naming it; a file that is there but refused changes nothing.
            const auto& path = *saved.inputFilePath;
            if (!juce::File::isAbsolutePath (path) || !juce::File (path).exists())
            {
                keepMissingInput (path);
            }
            else if (openInput (juce::File (path)))
            {
                // The file's kick is requested once, below, with the restored markers and settings:
                // a request with the defaults loading sets would only be dropped by the next.
                opened = true;
                stateChangedBroadcaster.sendChangeMessage();
            }
        }

        const auto take = [] (auto& member, const auto& value)
        {
            if (value)
                member = *value;
        };

        take (startSample, saved.startSample);
        take (endSample, saved.endSample);
        saved.settings.applyTo (settings);
        take (playOutputOnChange, saved.playOutputOnChange);
        take (consensusEnabled, saved.consensusEnabled);
        limitMarkersToInput();
    }
    catch (const std::exception&)
    {
        restored = false;
    }

    suspendProcessing (false);

    // The one request of a restore. Whatever was asked before it is of the settings this state
    // replaces: it is dropped, and a result of it still on its way is not taken over.
    const auto requestForThisState = [this]
    {
        extractor.dropRequests();
        firstRequestOfState = extractor.getRequestCount() + 1;
        extractAsync();
    };

    if (restored)
    {
        presetErrorText.clear();
        stateChangedBroadcaster.sendChangeMessage();
        requestForThisState();
    }
    else
    {
        // The editor refreshes on this message, which also shows it the failure and the settings
        // that were restored before it.
        presetErrorText = presetErrorMessage;
        stateChangedBroadcaster.sendChangeMessage();
        // A file opened before the damage still gets its kick, from what was restored.
        if (opened)
            requestForThisState();
    }
}

void BrondalAudioProcessor::limitMarkersToInput()
{
    if (inputSource == nullptr)
    {
        startSample = juce::jmax (0, startSample);
        endSample = juce::jmax (0, endSample);
        return;
    }

    const auto lastSample = static_cast<int> (
        juce::jlimit<juce::int64> (0, std::numeric_limits<int>::max(), inputSource->getTotalLength() - 1));
    startSample = juce::jlimit (0, lastSample, startSample);
    endSample = juce::jlimit (0, lastSample, endSample);
}

//==============================================================================
juce::SynthesiserVoice* BrondalAudioProcessor::Sampler::findFreeVoice (juce::SynthesiserSound* sound, int,
                                                                       int, bool stealIfNoneAvailable) const
{
    for (auto* voice : voices)
        if (!voice->isVoiceActive() && voice->canPlaySound (sound))
            return voice;

    if (stealIfNoneAvailable)
        for (auto* voice : voices)
            if (voice->canPlaySound (sound))
                return voice;

    return nullptr;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new BrondalAudioProcessor();
}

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

    ExtractionParameters request;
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
bool BrondalAudioProcessor::openInput (const juce::File& file)
{
    const juce::ScopedLock lock (settingsLock);

    try
    {
        // Two readers, one for the preview and one for the extractor; both through the same check.
        auto preview = InputFile::open (formatManager, file);
        if (preview.reader == nullptr)
        {
            loadErrorText = preview.problem;
            return false;
        }
        auto forExtractor = InputFile::open (extractor.formatManager, file);
        if (forExtractor.reader == nullptr)
        {
            loadErrorText = forExtractor.problem;
            return false;
        }

        const double fileRate = preview.reader->sampleRate;
        const juce::int64 fileLength = preview.reader->lengthInSamples;

        // Everything new is built before anything changes: should an allocation fail here, the
        // previous input, markers and envelopes are all still in place.
        const double ratio = fileRate / extractor.getInputSampleRate();
        // No longer than a saved state may hold: a longer one can only come from a damaged state,
        // and stretching it further would cost gigabytes.
        auto rescaled = settings;
        rescaled.rescaleEnvelopes (ratio, StateFormat::maximumEnvelopeLength);
        auto newSource = std::make_unique<SectionableAudioFormatReaderSource> (preview.reader.release());
        const auto path = file.getFullPathName();

        transport.setSource (newSource.get(), fileRate);
        std::swap (inputSource, newSource);
        newSource.reset(); // the previous source and its reader, now that the transport has let go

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
            std::make_unique<RegionOverlayReader> (std::move (forExtractor.reader), consensusOverlay));
        kickSearch.search (file);

        settings = std::move (rescaled);
        inputFilePath = path;

        // The result was the previous file's: until this one's arrives there is no kick, and no
        // voice or sound to play one. The voice reads playbackSample in place: it goes first.
        synthesiser.clearVoices();
        synthesiser.clearSounds();
        extractionOutput.setSize (0, 0);
        playbackSample.setSize (0, 0);
        kickExtracted = false;

        inputReady = true;
        startSample = 0;
        endSample = KickDefaults::initialEndSample (fileLength, fileRate);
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

    suspendProcessing (true);
    const bool opened = openInput (file);
    suspendProcessing (false);

    // Either way the window has something new to show: the new input, or why it was refused.
    stateChangedBroadcaster.sendChangeMessage();
    if (!opened)
        return false;

    extractAsync();
    return true;
}

void BrondalAudioProcessor::loadFromChooser()
{
    fileChooser = std::make_unique<juce::FileChooser> ("Select an audio file...", juce::File(),
                                                       formatManager.getWildcardForAllFormats());
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode
                                  | juce::FileBrowserComponent::canSelectFiles,
                              [this] (const juce::FileChooser& chooser) { load (chooser.getResult()); });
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

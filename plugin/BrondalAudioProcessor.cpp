#include "plugin/BrondalAudioProcessor.h"

#include "extraction/KickDefaults.h"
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
}

BrondalAudioProcessor::~BrondalAudioProcessor()
{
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
    return {};
}

void BrondalAudioProcessor::changeProgramName (int, const juce::String&) { }

bool BrondalAudioProcessor::hasEditor() const
{
    return true;
}

juce::AudioProcessorEditor* BrondalAudioProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

//==============================================================================
void BrondalAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    extractor.hostSampleRate = sampleRate;

    if (inputReady && !std::equal_to<double>() (sampleRate, lastSampleRate))
        extractAsync();

    lastSampleRate = sampleRate;
    transport.prepareToPlay (samplesPerBlock, sampleRate);
    synthesiser.setNoteStealingEnabled (true);
    synthesiser.setCurrentPlaybackSampleRate (lastSampleRate);
}

void BrondalAudioProcessor::releaseResources()
{
    transport.releaseResources();
}

void BrondalAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    transport.getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, buffer.getNumSamples()));

    if (extractionOutput.getNumSamples() > 0)
        synthesiser.renderNextBlock (buffer, midiMessages, 0, buffer.getNumSamples());
}

//==============================================================================
void BrondalAudioProcessor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    suspendProcessing (true);

    const auto outcome = extractor.getResult();
    kickExtracted = outcome.success;
    extractionMessage = outcome.message;

    if (kickExtracted)
    {
        // The voice reads playbackSample in place: it goes before the buffer is rewritten.
        synthesiser.clearVoices();

        extractor.copyExtractionOutput (extractionOutput);
        extractor.copyResampledOutput (playbackSample);
        extractor.copyExtractionInput (extractionInput);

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
    if (!extractor.hasInput())
        return;

    ExtractionParameters request;
    request.startSample = startSample;
    request.endSample = endSample;
    request.exactStart = true;
    request.settings = settings;
    extractor.requestExtraction (request);
}

void BrondalAudioProcessor::setMarkers (int newStartSample, int newEndSample)
{
    startSample = newStartSample;
    endSample = newEndSample;
}

void BrondalAudioProcessor::setSwitch (bool KickSettings::*which, bool enabled)
{
    changeSettings ([which, enabled] (KickSettings& s) { s.*which = enabled; });
}

//==============================================================================
bool BrondalAudioProcessor::openInput (const juce::File& file)
{
    // Only regular files: a device such as /dev/zero never ends and a pipe blocks on opening, and
    // a restored state may name either.
    std::error_code error;
    if (!std::filesystem::is_regular_file (file.getFullPathName().toStdString(), error))
        return false;

    std::unique_ptr<juce::AudioFormatReader> reader (formatManager.createReaderFor (file));
    if (reader == nullptr)
        return false;

    const double fileRate = reader->sampleRate;
    const juce::int64 fileLength = reader->lengthInSamples;

    auto newSource = std::make_unique<SectionableAudioFormatReaderSource> (reader.release());
    transport.setSource (newSource.get(), fileRate);
    std::swap (inputSource, newSource);
    newSource.reset(); // the previous source and its reader, now that the transport has let go

    inputFilePath = file.getFullPathName();

    const double ratio = fileRate / extractor.getInputSampleRate();
    settings.rescaleEnvelopes (ratio);

    {
        const juce::ScopedLock lock (extractor.readerLock);
        extractor.inputSampleRate = fileRate;
    }
    extractor.replaceInput (juce::File (inputFilePath));

    extractionOutput.setSize (0, 0);
    playbackSample.setSize (0, 0);
    synthesiser.clearSounds();

    inputReady = true;
    startSample = 0;
    endSample = KickDefaults::initialEndSample (fileLength, fileRate);
    return true;
}

bool BrondalAudioProcessor::load (juce::File file)
{
    if (file.getFullPathName().isEmpty())
        return false;

    suspendProcessing (true);
    const bool opened = openInput (file);
    suspendProcessing (false);

    if (!opened)
        return false;

    stateChangedBroadcaster.sendChangeMessage();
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

void BrondalAudioProcessor::exportKick (juce::File file)
{
    if (file.getFullPathName().isEmpty() || inputSource == nullptr)
        return;

    // A copy: the member may be replaced by a finishing extraction while the file is written.
    juce::AudioBuffer<float> kick;
    kick.makeCopyOf (extractionOutput);
    KickExport::writeKick (file, kick, inputSource->getAudioFormatReader()->sampleRate);
}

void BrondalAudioProcessor::exportKickFromChooser()
{
    const auto initial = inputFilePath.isNotEmpty() && juce::File::isAbsolutePath (inputFilePath)
        ? juce::File (inputFilePath).getNonexistentSibling()
        : juce::File();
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
    {
        const juce::ScopedLock lock (synthesiser.lock);
        if (synthesiser.getNumVoices() > 0)
            synthesiser.getVoice (0)->stopNote (0.0f, false);
    }

    if (inputSource != nullptr)
        transport.playSection (startSample, endSample);
}

//==============================================================================
void BrondalAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    StateFormat::SavedState state;
    state.inputFilePath = inputFilePath;
    state.lastSampleRate = lastSampleRate;
    state.kickExtracted = extractionOutput.getNumChannels() > 0;
    state.startSample = startSample;
    state.endSample = endSample;
    state.settings = PartialKickSettings::of (settings);
    state.playOutputOnChange = playOutputOnChange;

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

    bool restored = outcome == StateFormat::ReadOutcome::complete;
    suspendProcessing (true);

    try
    {
        // A relative path cannot name the file the state was saved with; it is treated as missing.
        if (saved.inputFilePath && saved.inputFilePath->isNotEmpty()
            && juce::File::isAbsolutePath (*saved.inputFilePath)
            && openInput (juce::File (*saved.inputFilePath)))
        {
            stateChangedBroadcaster.sendChangeMessage();
            extractAsync();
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
        limitMarkersToInput();
    }
    catch (const std::exception&)
    {
        restored = false;
    }

    suspendProcessing (false);

    if (restored)
    {
        presetErrorText.clear();
        stateChangedBroadcaster.sendChangeMessage();
        extractAsync();
    }
    else
    {
        // The editor refreshes on this message, which also shows it the failure and the settings
        // that were restored before it.
        presetErrorText = presetErrorMessage;
        stateChangedBroadcaster.sendChangeMessage();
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

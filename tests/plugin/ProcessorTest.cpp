/*
 * Drives BrondalAudioProcessor the way a host and its window do: prepareToPlay, load of a WAV
 * written into a temp folder, marker and settings edits, extractAsync, and extraction results
 * handed over with deliverKick and deliverFailure. Outcomes are read from the processor's public
 * fields (markers, settings envelopes, extractionOutput, playbackSample, synthesiser voices and
 * sounds) and from change messages counted after pumping the message loop. Messages sent before
 * one is delivered merge, so tests that count them pump between steps. The last test destroys the
 * processor while ExtractionHold keeps an extraction at a check, and watches with ThreadKillWatch
 * whether that thread is killed.
 */
#include "../common/ExtractionHold.h"
#include "../common/ThreadKillWatch.h"
#include "PluginTestSupport.h"

#include "extraction/job/KickDefaults.h"
#include "plugin/SampVoice.h"

#include <sys/stat.h>

using namespace PluginTest;

namespace
{
// Reduces an envelope to the x of each segment, in segment order, so envelopes can be compared by
// breakpoint positions alone; an envelope with no segments gives an empty vector.
std::vector<juce::int64> breakpointPositions (const BreakpointEnvelope& envelope)
{
    std::vector<juce::int64> xs;
    for (const auto& s : envelope.segments)
        xs.push_back (s.x);
    return xs;
}
} // namespace

TEST (Processor, PresentsItselfAsAMidiInstrumentWithOneMonoOrStereoOutput)
{
    BrondalAudioProcessor p;
    EXPECT_EQ (p.getName(), "velmora");
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Default");
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getBusCount (true), 0);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getBus (false, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());

    // Each case gives a layout with a single output bus and the answer expected for it: only mono
    // and stereo are accepted, and a disabled bus is refused.
    const std::pair<juce::AudioChannelSet, bool> layouts[] = {
        { juce::AudioChannelSet::mono(), true },           { juce::AudioChannelSet::stereo(), true },
        { juce::AudioChannelSet::create5point1(), false }, { juce::AudioChannelSet::quadraphonic(), false },
        { juce::AudioChannelSet::disabled(), false },
    };
    for (const auto& [set, supported] : layouts)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (set);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), supported) << set.getDescription();
        layout.inputBuses.add (juce::AudioChannelSet::create7point1()); // the input side is not examined
        EXPECT_EQ (p.isBusesLayoutSupported (layout), supported) << set.getDescription();
    }
}

TEST (Processor, StartsWithTheSharedDefaults)
{
    BrondalAudioProcessor p;
    EXPECT_EQ (p.settings.smoothReleaseEnabled, KickSettings::defaults().smoothReleaseEnabled);
    EXPECT_EQ (p.settings.stereoOutputEnabled, KickSettings::defaults().stereoOutputEnabled);
    EXPECT_EQ (p.settings.noiseEnvelopeEnabled, KickSettings::defaults().noiseEnvelopeEnabled);
    // These are the default breakpoints on a 44100-sample buffer, the positions the load test
    // later rescales.
    EXPECT_EQ (breakpointPositions (p.settings.mixEnvelope),
               (std::vector<juce::int64> { 0, 1014, 2072, 3087 }));
    EXPECT_EQ (p.settings.tonalEnvelope.buffer.size(), 44100u);
    EXPECT_FALSE (p.inputReady);
    EXPECT_EQ (p.lastSampleRate, 44100.0);
    EXPECT_EQ (p.synthesiser.getNumVoices(), 0);
}

TEST (Processor, WindowEditsReachTheNextRequest)
{
    TempFolder folder;
    BrondalAudioProcessor p;
    ASSERT_TRUE (p.load (writeKickFile (folder.file ("kick.wav"), 44100.0)));

    // All edits go through the processor's setters before extractAsync, so the request built at
    // that call must already carry them.
    p.setMarkers (100, 5000);
    p.setSwitch (&KickSettings::noiseEnvelopeEnabled, true);
    p.setSwitch (&KickSettings::stereoOutputEnabled, false);
    p.editEnvelope (&KickSettings::tonalEnvelope,
                    [] (BreakpointEnvelope& e) {
                        e.setData (2000, 0.0, 1.0, { { 10, 0.25, 0.0 } });
                    });
    p.extractAsync();

    // Read straight after extractAsync, before the extraction can finish, so the figures come from
    // the request and not from a result.
    const auto request = p.extractor.getLastRequest();
    EXPECT_EQ (request.startSample, 100);
    EXPECT_EQ (request.endSample, 5000);
    EXPECT_TRUE (request.settings.noiseEnvelopeEnabled);
    EXPECT_FALSE (request.settings.stereoOutputEnabled);
    EXPECT_TRUE (request.settings.mixEnvelopeEnabled);
    EXPECT_EQ (request.settings.tonalEnvelope.buffer.size(), 2000u);
    ASSERT_EQ (request.settings.tonalEnvelope.segments.size(), 1u);
    EXPECT_EQ (request.settings.tonalEnvelope.segments[0].y, 0.25);
    EXPECT_EQ (request.settings.noiseEnvelope.segments.size(), p.settings.noiseEnvelope.segments.size());
    // The test ends only once its extraction is neither running nor waiting, so nothing of it
    // outlives p and folder.
    EXPECT_TRUE (pumpUntil ([&] { return !p.extractor.isExtracting && !p.extractor.extractionRequested; }));
}

TEST (Processor, FirstPrepareRequestsNoExtractionWithoutAFile)
{
    // A fresh processor per rate: with no file loaded, prepareToPlay records the rate in
    // lastSampleRate and in the extractor but asks for no extraction, so 300 ms of pumping bring
    // no finished message.
    for (const double rate : { 44100.0, 48000.0 })
    {
        BrondalAudioProcessor p;
        ChangeCounter finished (p.extractionFinishedBroadcaster);
        p.prepareToPlay (rate, 512);
        EXPECT_EQ (p.lastSampleRate, rate);
        EXPECT_EQ (p.extractor.hostSampleRate.load(), rate);
        EXPECT_FALSE (p.extractor.extractionRequested.load());
        pumpFor (300);
        EXPECT_EQ (finished.count, 0) << rate;
    }
}

TEST (Processor, LoadSetsMarkersAndRescalesEnvelopesToTheFilesRate)
{
    TempFolder folder;
    BrondalAudioProcessor p;
    ChangeCounter stateChanged (p.stateChangedBroadcaster);

    // One channel of 1000 samples: the markers span the whole file, 0 to the last sample, 999.
    const auto short44
        = writeWav (folder.file ("short.wav"), 44100.0, 1, 1000, 16, [] (int, int) { return 0.1f; });
    ASSERT_TRUE (p.load (short44));
    pumpFor (50); // change messages sent before one is delivered merge into one
    EXPECT_TRUE (p.inputReady);
    EXPECT_EQ (p.startSample, 0);
    EXPECT_EQ (p.endSample, 999);
    EXPECT_EQ (p.inputFilePath, short44.getFullPathName());
    // Ratio 1: the envelopes are untouched.
    EXPECT_EQ (breakpointPositions (p.settings.mixEnvelope),
               (std::vector<juce::int64> { 0, 1014, 2072, 3087 }));
    EXPECT_EQ (p.settings.mixEnvelope.buffer.size(), 44100u);

    ASSERT_TRUE (p.load (
        writeWav (folder.file ("long44.wav"), 44100.0, 2, 441000, 16, [] (int, int) { return 0.0f; })));
    // Longer files get an end marker 0.15 s in: 6615 = 0.15 × 44100 here and 7200 = 0.15 × 48000
    // below.
    EXPECT_EQ (p.endSample, 6615);
    pumpFor (50);

    ASSERT_TRUE (p.load (
        writeWav (folder.file ("long48.wav"), 48000.0, 2, 480000, 16, [] (int, int) { return 0.0f; })));
    EXPECT_EQ (p.endSample, 7200);
    // Going from 44.1 kHz to 48 kHz scales each breakpoint by 48000/44100 and drops the fraction,
    // e.g. 1014 → 1103.67 → 1103 and 3087 → 3360, and the buffer grows from 44100 to 48000
    // samples.
    EXPECT_EQ (breakpointPositions (p.settings.mixEnvelope),
               (std::vector<juce::int64> { 0, 1103, 2255, 3360 }));
    EXPECT_EQ (p.settings.mixEnvelope.buffer.size(), 48000u);
    EXPECT_EQ (p.extractor.getInputSampleRate(), 48000.0);

    pumpFor (100);
    // Each of the three loads is followed by pumping, so each sends its own state-changed message
    // instead of merging into one.
    EXPECT_EQ (stateChanged.count, 3);
}

TEST (Processor, RefusedLoadChangesNothing)
{
    TempFolder folder;
    BrondalAudioProcessor p;
    ASSERT_TRUE (p.load (writeKickFile (folder.file ("kick.wav"), 44100.0)));
    const auto path = p.inputFilePath;
    p.startSample = 10;
    p.endSample = 20;

    // Refused inputs: a default-constructed File, a missing file, text with a .wav name, a folder,
    // a device with no end and a named pipe; each must leave path and markers untouched and the
    // processor not suspended.
    folder.file ("not audio.wav").replaceWithText ("plain text");
    const auto pipe = folder.file ("pipe.wav");
    // mkfifo returns 0 on success; mode 0600 lets only the owner read and write the pipe.
    ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    // A device that never ends and a pipe that blocks on opening are not inputs either.
    for (const auto& file : { juce::File(), folder.file ("missing.wav"), folder.file ("not audio.wav"),
                              folder.get(), juce::File ("/dev/zero"), pipe })
    {
        EXPECT_FALSE (p.load (file)) << file.getFullPathName();
        EXPECT_EQ (p.inputFilePath, path);
        EXPECT_EQ (p.startSample, 10);
        EXPECT_EQ (p.endSample, 20);
        EXPECT_FALSE (p.isSuspended());
    }
}

// Before any result there is no voice, so a note-on at full velocity gives exact silence.
TEST (Processor, MidiBeforeAnyResultMakesNoSound)
{
    BrondalAudioProcessor p;
    p.prepareToPlay (44100.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 36, 1.0f), 0);
    renderAsHost (p, buffer, midi);
    EXPECT_EQ (buffer.getMagnitude (0, 512), 0.0f);
    EXPECT_EQ (p.synthesiser.getNumVoices(), 0);
}

TEST (Processor, ResultTakeoverInstallsOneVoiceAndFitsEnvelopes)
{
    BrondalAudioProcessor p;
    p.prepareToPlay (44100.0, 512);
    ChangeCounter finished (p.extractionFinishedBroadcaster);

    // The file-rate kick (3000 samples) becomes extractionOutput and the host-rate one (3300)
    // becomes playbackSample; the envelopes are fitted to the file-rate length.
    deliverKick (p, rampKick (2, 3000), rampKick (2, 3300));
    EXPECT_TRUE (p.kickExtracted);
    EXPECT_TRUE (p.extractionMessage.isEmpty());
    EXPECT_EQ (p.extractionOutput.getNumSamples(), 3000);
    EXPECT_EQ (p.playbackSample.getNumSamples(), 3300);
    EXPECT_EQ (p.synthesiser.getNumVoices(), 1);
    EXPECT_EQ (p.synthesiser.getNumSounds(), 1);
    for (auto* e : { &p.settings.mixEnvelope, &p.settings.sensitivityEnvelope, &p.settings.noiseEnvelope,
                     &p.settings.tonalEnvelope })
        EXPECT_EQ (e->buffer.size(), 3000u);
    // Breakpoints beyond the new end are pulled onto its last sample.
    EXPECT_EQ (breakpointPositions (p.settings.mixEnvelope),
               (std::vector<juce::int64> { 0, 1014, 2072, 2999 }));

    pumpFor (50); // messages sent before delivery are merged into one
    // A second success replaces the voice and sound instead of adding to them, and leaves
    // processing unsuspended.
    deliverKick (p, rampKick (2, 4000), rampKick (2, 4000));
    EXPECT_EQ (p.synthesiser.getNumVoices(), 1);
    EXPECT_EQ (p.synthesiser.getNumSounds(), 1);
    EXPECT_FALSE (p.isSuspended());

    pumpFor (100);
    // The pump between the two deliveries keeps their finished messages apart, hence a count of
    // two.
    EXPECT_EQ (finished.count, 2);
}

TEST (Processor, FailureAfterSuccessKeepsTheKickButSilencesTheSampler)
{
    BrondalAudioProcessor p;
    p.prepareToPlay (44100.0, 512);
    deliverKick (p, rampKick (2, 2000), rampKick (2, 2000));
    // After a failure the previous kick's buffers stay for the window, but kickExtracted is
    // cleared and the synthesiser emptied, so note-ons are silent.
    deliverFailure (p, "the selected area is too short");

    EXPECT_FALSE (p.kickExtracted);
    EXPECT_EQ (p.extractionMessage, "the selected area is too short");
    EXPECT_EQ (p.extractionOutput.getNumSamples(), 2000);
    EXPECT_EQ (p.playbackSample.getNumSamples(), 2000);
    EXPECT_EQ (p.synthesiser.getNumVoices(), 0);
    EXPECT_EQ (p.synthesiser.getNumSounds(), 0);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
    renderAsHost (p, buffer, midi);
    EXPECT_EQ (buffer.getMagnitude (0, 512), 0.0f);

    p.playOutput(); // no voice: nothing to start
    renderAsHost (p, buffer, midi);
    EXPECT_EQ (buffer.getMagnitude (0, 512), 0.0f);
}

TEST (Processor, LoadEmptiesTheResultSoMidiIsSilentUntilTheNextSuccess)
{
    TempFolder folder;
    BrondalAudioProcessor p;
    p.prepareToPlay (44100.0, 256);
    deliverKick (p, rampKick (2, 2000), rampKick (2, 2000));
    // Loading a new file throws away the previous result even though its extraction has not run
    // yet.
    ASSERT_TRUE (p.load (
        writeWav (folder.file ("silence.wav"), 44100.0, 1, 44100, 16, [] (int, int) { return 0.0f; })));
    EXPECT_EQ (p.extractionOutput.getNumSamples(), 0);
    EXPECT_EQ (p.playbackSample.getNumSamples(), 0);
    EXPECT_EQ (p.synthesiser.getNumSounds(), 0);

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
    renderAsHost (p, buffer, midi);
    EXPECT_EQ (buffer.getMagnitude (0, 256), 0.0f);
}

TEST (Processor, ExtractsTheSyntheticKickAndReExtractsOnARateChange)
{
    TempFolder folder;
    BrondalAudioProcessor p;
    p.prepareToPlay (44100.0, 512);
    ChangeCounter finished (p.extractionFinishedBroadcaster);

    // A real extraction of the synthetic kick; waitForExtraction blocks until the load's request
    // sends its finished message.
    ASSERT_TRUE (p.load (writeKickFile (folder.file ("kick.wav"), 44100.0)));
    ASSERT_TRUE (waitForExtraction (p, finished, 1));
    ASSERT_TRUE (p.kickExtracted) << p.extractionMessage;
    const int kickLength = p.extractionOutput.getNumSamples();
    EXPECT_GT (kickLength, 0);
    EXPECT_EQ (p.playbackSample.getNumSamples(), kickLength);
    EXPECT_EQ (p.settings.mixEnvelope.buffer.size(), static_cast<size_t> (kickLength));
    EXPECT_LE (p.extractionOutput.getMagnitude (0, kickLength), 1.0f);

    // The same host rate again requests nothing; a new one re-extracts for playback at that rate.
    p.prepareToPlay (44100.0, 512);
    pumpFor (500);
    EXPECT_EQ (finished.count, 1);

    p.prepareToPlay (48000.0, 512);
    ASSERT_TRUE (waitForExtraction (p, finished, 2));
    ASSERT_TRUE (p.kickExtracted) << p.extractionMessage;
    EXPECT_EQ (p.extractionOutput.getNumSamples(), kickLength);
    // The output stays at the file's rate while the playback sample is resampled: about kickLength
    // × 48000/44100 ≈ 1.088 × kickLength samples.
    EXPECT_NEAR (p.playbackSample.getNumSamples(), kickLength * 48000.0 / 44100.0, 2.0);
}

TEST (Processor, DestroyingDuringAnExtractionEndsCleanly)
{
    TempFolder folder;
    const auto file = writeKickFile (folder.file ("kick.wav"), 48000.0, 2.0);

    // holdAtCheck picks the extraction check at which ExtractionHold stops the thread;
    // lateAnswerMs delays the held thread's answer to a stop request.
    struct Case
    {
        const char* where;
        int holdAtCheck;
        int lateAnswerMs;
    };
    // The load's request at its first check and inside its pipeline, with a second request waiting;
    // and a thread that answers the stop only after the 2 s a stop with a time-out gave it.
    const Case cases[] = { { "at the first check", 1, 0 },
                           { "inside the pipeline", 40, 0 },
                           { "inside the pipeline, answering after 2.5 s", 40, 2500 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.where);
        ExtractionHold hold (c.holdAtCheck, c.lateAnswerMs);
        ThreadKillWatch kills;
        int finishedMessages = 0;
        {
            // Heap-allocated so that the processor, and its extractor with it, is destroyed at the
            // end of this block while the extraction is still held.
            auto p = std::make_unique<BrondalAudioProcessor>();
            ChangeCounter finished (p->extractionFinishedBroadcaster);
            p->prepareToPlay (48000.0, 512);
            ASSERT_TRUE (p->load (file));
            // The 2 s file at 48 kHz has 96000 samples, so 90000 is a valid end; this second
            // request waits behind the held one.
            p->endSample = 90000;
            p->extractAsync();
            ASSERT_TRUE (hold.waitUntilHeld());
            // Copied out before the block ends, because the counter is destroyed with the
            // processor.
            finishedMessages = finished.count;
        }
        // Checked after destruction: the held thread must have seen the request to exit and
        // answered it by itself, with no thread killed and no finished message sent before that
        // point.
        EXPECT_TRUE (hold.sawExitRequest()) << "the extraction must end at its check";
        EXPECT_TRUE (hold.answered()) << "the extraction's thread was killed";
        EXPECT_EQ (kills.kills(), 0);
        EXPECT_EQ (finishedMessages, 0);
        // The destroyed extractor's messages must go nowhere.
        EXPECT_TRUE (deliverQueuedMessages());
    }
}

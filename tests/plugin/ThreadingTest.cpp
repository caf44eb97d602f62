#include "AllocationCounter.h"
#include "PluginTestSupport.h"
#include "editor/BrondalAudioProcessorEditor.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <thread>

using namespace PluginTest;

TEST (AudioThread, ProcessBlockAllocatesNothingWhilePreviewAndKickSound)
{
    TempFolder folder;
    BrondalAudioProcessor p;
    ChangeCounter finished (p.extractionFinishedBroadcaster);
    // The host rate differs from the file's, so the preview goes through the resampler.
    ASSERT_TRUE (p.load (writeKickFile (folder.file ("kick.wav"), 44100.0, 2.0)));
    p.prepareToPlay (48000.0, 512);
    ASSERT_TRUE (waitForExtraction (p, finished, 1));
    deliverKick (p, rampKick (2, 20000), rampKick (2, 20000));

    // The section ends half-way through the blocks below, so reaching its end is covered too.
    p.endSample = 30000;
    p.playInput();

    long long allocations = -1;
    float previewPeak = 0.0f, kickPeak = 0.0f;
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            midi.ensureSize (64);
            AllocationCounter::arm();
            for (int block = 0; block < 100; ++block)
            {
                midi.clear();
                if (block % 10 == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1 + block % 16, 36, 1.0f), 100);
                if (block % 10 == 5)
                    midi.addEvent (juce::MidiMessage::noteOff (1 + (block - 5) % 16, 36), 50);
                buffer.clear();
                renderAsHost (p, buffer, midi);
                previewPeak = juce::jmax (previewPeak, buffer.getMagnitude (0, 0, 100));
                kickPeak = juce::jmax (kickPeak, block % 10 < 5 ? buffer.getMagnitude (1, 100, 412) : 0.0f);
            }
            allocations = AllocationCounter::disarm();
        });
    audio.join();

    EXPECT_FALSE (p.transport.isPlaying());
    EXPECT_EQ (allocations, 0) << (AllocationCounter::countsMalloc() ? "operator new and malloc counted"
                                                                     : "operator new counted");
    // Both really sounded: the preview before the kick's note, the kick (channel 1 of the ramp
    // lies above 0.1) after it.
    EXPECT_GT (previewPeak, 0.01f);
    EXPECT_GT (kickPeak, 0.1f);
}

TEST (AudioThread, CounterSeesAnAllocation)
{
    // Proves that the counter above would notice one.
    if (!AllocationCounter::counts())
        GTEST_SKIP() << "allocations are not counted under ThreadSanitizer";
    AllocationCounter::arm();
    auto* p = new int (3);
    juce::AudioBuffer<float> buffer (2, 100);
    const auto counted = AllocationCounter::disarm();
    delete p;
    EXPECT_GE (counted, AllocationCounter::countsMalloc() ? 2 : 1);
}

TEST (Threads, AudioMessageAndExtractionThreadsHoldUnderLoad)
{
    TempFolder folder;
    const juce::File files[] = { writeKickFile (folder.file ("a.wav"), 44100.0, 1.0, 2),
                                 writeKickFile (folder.file ("b.wav"), 48000.0, 0.7, 1) };

    BrondalAudioProcessor p;
    ChangeCounter finished (p.extractionFinishedBroadcaster);
    p.prepareToPlay (44100.0, 256);

    // A good state, a damaged one and foreign bytes to restore while the audio thread runs.
    juce::MemoryBlock goodState, damagedState;
    ASSERT_TRUE (p.load (files[0]));
    p.getStateInformation (goodState);
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary (goodState.getData(),
                                                           static_cast<int> (goodState.getSize()));
        xml->getChildByName ("NOISE-ENVELOPE")->getChildByName ("LENGTH")->setAttribute ("value", -1);
        juce::AudioProcessor::copyXmlToBinary (*xml, damagedState);
    }

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 }, badSamples { 0 };
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            juce::Random random (7);
            while (running)
            {
                midi.clear();
                if (random.nextInt (8) == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 36, 1.0f), random.nextInt (256));
                renderAsHost (p, buffer, midi);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 256; ++i)
                        if (!std::isfinite (buffer.getSample (c, i))
                            || std::abs (buffer.getSample (c, i)) > 1.0f)
                            ++badSamples;
                ++blocks;
                std::this_thread::yield();
            }
        });

    // The test's main thread is the message thread: loads, restores, requests and plays, and
    // delivers the extractor's change messages in between.
    // Four seconds and at least 20 actions (a sanitizer or a busy machine slows every side down),
    // but never more than 60 s. A load, a restore or a request stops the running extraction, so now
    // and then the loop pauses as a user does between edits, letting one finish and be taken over
    // while the audio thread goes on.
    juce::Random random (11);
    const auto start = juce::Time::getMillisecondCounter();
    int actions = 0;
    while (juce::Time::getMillisecondCounter() < start + 60000
           && (juce::Time::getMillisecondCounter() < start + 4000 || actions <= 20))
    {
        switch (random.nextInt (7))
        {
        case 0:
            p.load (files[random.nextInt (2)]);
            break;
        case 1:
            p.setStateInformation (goodState.getData(), static_cast<int> (goodState.getSize()));
            break;
        case 2:
            p.setStateInformation (damagedState.getData(), static_cast<int> (damagedState.getSize()));
            break;
        case 3:
            p.startSample = random.nextInt (20000);
            p.endSample = p.startSample + random.nextInt (60000);
            p.extractAsync();
            break;
        case 4:
            p.playOutput();
            break;
        case 5:
            p.playInput();
            break;
        default:
            break;
        }
        ++actions;
        pumpFor (random.nextInt (20));
        if (actions % 8 == 0)
        {
            const int taken = finished.count;
            pumpUntil ([&] { return finished.count > taken; }, 5000);
        }

        // Whatever the order of events, the sampler matches the latest outcome: a success that
        // still holds its kick has one voice and one sound, a failure none.
        if (p.kickExtracted && p.extractionOutput.getNumSamples() > 0)
        {
            EXPECT_EQ (p.synthesiser.getNumVoices(), 1);
            EXPECT_EQ (p.synthesiser.getNumSounds(), 1);
            EXPECT_GT (p.playbackSample.getNumSamples(), 0);
        }
        else if (!p.kickExtracted)
        {
            EXPECT_EQ (p.synthesiser.getNumVoices(), 0);
            EXPECT_EQ (p.synthesiser.getNumSounds(), 0);
        }
        EXPECT_FALSE (p.isSuspended());
    }

    running = false;
    audio.join();

    // Quiet down: the last request ends with a result like any other.
    p.load (files[0]);
    const int before = finished.count;
    EXPECT_TRUE (pumpUntil ([&] { return finished.count > before && !p.extractor.isExtracting; }, 30000));
    pumpFor (200);

    std::cout << "[ figures  ] " << blocks.load() << " blocks rendered, " << actions
              << " message-thread actions, " << finished.count << " extraction outcomes taken over\n";
    EXPECT_EQ (badSamples.load(), 0);
    EXPECT_GT (blocks.load(), 100);
    EXPECT_GT (actions, 20);
    EXPECT_GT (finished.count, 1);
    EXPECT_TRUE (p.kickExtracted) << p.extractionMessage;
    EXPECT_EQ (p.settings.mixEnvelope.buffer.size(),
               static_cast<size_t> (p.extractionOutput.getNumSamples()));
}

// Issue 7, fault 4: hosts call the state functions and the prepare step on threads of their own
// while the message thread edits the settings (as the editor does, under the settings lock), loads
// files and takes over results. Under ThreadSanitizer this test is where a missing lock shows.
TEST (Threads, StateAndPrepareCallsFromAHostThreadWhileTheMessageThreadEdits)
{
    TempFolder folder;
    const juce::File files[] = { writeKickFile (folder.file ("a.wav"), 44100.0, 0.6, 2),
                                 writeKickFile (folder.file ("b.wav"), 48000.0, 0.5, 1) };

    BrondalAudioProcessor p;
    ChangeCounter finished (p.extractionFinishedBroadcaster);
    p.prepareToPlay (44100.0, 256);
    ASSERT_TRUE (p.load (files[0]));
    juce::MemoryBlock goodState;
    p.getStateInformation (goodState);

    std::atomic<bool> running { true };
    std::atomic<int> hostCalls { 0 };
    std::thread host (
        [&]
        {
            juce::Random random (5);
            while (running)
            {
                switch (random.nextInt (4))
                {
                case 0:
                {
                    juce::MemoryBlock block;
                    p.getStateInformation (block);
                    break;
                }
                case 1:
                    p.setStateInformation (goodState.getData(), (int) goodState.getSize());
                    break;
                case 2:
                    p.prepareToPlay (random.nextBool() ? 44100.0 : 48000.0, 256);
                    break;
                default:
                    juce::Thread::sleep (1);
                    break;
                }
                ++hostCalls;
            }
        });

    // Three seconds, and at least 20 edits and 50 host calls (a sanitizer or a busy machine slows
    // every side down), but never more than 60 s.
    juce::Random random (13);
    const auto start = juce::Time::getMillisecondCounter();
    int edits = 0;
    while (juce::Time::getMillisecondCounter() < start + 60000
           && (juce::Time::getMillisecondCounter() < start + 3000 || edits <= 20 || hostCalls <= 50))
    {
        // Through the window's own calls, which take the settings lock.
        switch (random.nextInt (5))
        {
        case 0:
            p.editEnvelope (&KickSettings::mixEnvelope,
                            [&] (BreakpointEnvelope& e)
                            {
                                e.setData (2000 + random.nextInt (2000), 0.0, 1.0,
                                           { { 0, 1.0, 0.0 }, { random.nextInt (1500), 0.5, 0.0 } });
                            });
            break;
        case 1:
        {
            bool noise = false;
            {
                // A restore on the host's thread may be writing it.
                const juce::ScopedLock lock (p.settingsLock);
                noise = p.settings.noiseEnvelopeEnabled;
            }
            p.setSwitch (&KickSettings::noiseEnvelopeEnabled, !noise);
            const auto newStart = random.nextInt (2000);
            p.setMarkers (newStart, newStart + 3000 + random.nextInt (8000));
            break;
        }
        case 2:
            p.editEnvelope (&KickSettings::sensitivityEnvelope,
                            [&] (BreakpointEnvelope& e) { e.setLength (1000 + random.nextInt (3000)); });
            break;
        default:
            break;
        }
        if (random.nextInt (10) == 0)
            p.load (files[random.nextInt (2)]);
        p.extractAsync();
        ++edits;
        pumpFor (random.nextInt (10));
    }

    running = false;
    host.join();
    EXPECT_TRUE (
        pumpUntil ([&] { return !p.extractor.extractionRequested && !p.extractor.isExtracting; }, 30000));
    pumpFor (200);

    std::cout << "[ figures  ] " << hostCalls.load() << " host-thread calls, " << edits << " edits, "
              << finished.count << " outcomes taken over\n";
    EXPECT_GT (hostCalls.load(), 50);
    EXPECT_GT (edits, 20);
    EXPECT_FALSE (p.isSuspended());
}

// The window is opened, edited and closed while the audio thread renders: an edit's autoplayed
// kick reaches the output, and the audio thread still allocates nothing.
TEST (AudioThread, WindowOpenedEditedAndClosedWhileBlocksRender)
{
    TempFolder folder;
    BrondalAudioProcessor p;
    ChangeCounter finished (p.extractionFinishedBroadcaster);
    p.prepareToPlay (48000.0, 512);
    ASSERT_TRUE (p.load (writeKickFile (folder.file ("kick.wav"), 44100.0, 1.0)));
    ASSERT_TRUE (waitForExtraction (p, finished, 1));

    std::atomic<bool> stop { false };
    std::atomic<float> peak { 0.0f };
    long long allocations = -1;
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            AllocationCounter::arm();
            while (!stop)
            {
                buffer.clear();
                renderAsHost (p, buffer, midi);
                peak = juce::jmax (peak.load(), buffer.getMagnitude (0, 512));
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }
            allocations = AllocationCounter::disarm();
        });

    {
        std::unique_ptr<juce::AudioProcessorEditor> window (p.createEditor());
        auto* editor = dynamic_cast<BrondalAudioProcessorEditor*> (window.get());
        ASSERT_NE (editor, nullptr);
        ASSERT_TRUE (p.playOutputOnChange);
        const int before = finished.count;
        editor->inputComponent.startPosition = 0;
        editor->inputComponent.endPosition = 5000;
        editor->inputComponent.onChange();
        editor->noiseToggle.triggerClick();
        EXPECT_TRUE (pumpUntil ([&] { return finished.count > before && peak > 0.01f; }, 30000));
        EXPECT_EQ (finished.count, before + 1) << "the marker move and the toggle make one extraction";
        EXPECT_TRUE (p.settings.noiseEnvelopeEnabled);
    }
    pumpFor (50);
    stop = true;
    audio.join();

    EXPECT_GT (peak.load(), 0.01f) << "the autoplayed kick was heard";
    EXPECT_EQ (allocations, 0);
}

// A host restoring states on its own thread while the user drags breakpoints in the open window:
// the window reads and edits the envelopes under the settings lock, follows each restore, and
// ends with a handle for every breakpoint.
TEST (Threads, WindowEditsEnvelopesWhileAHostThreadRestoresStates)
{
    TempFolder folder;
    BrondalAudioProcessor p;
    ChangeCounter finished (p.extractionFinishedBroadcaster);
    p.prepareToPlay (44100.0, 256);
    ASSERT_TRUE (p.load (writeKickFile (folder.file ("a.wav"), 44100.0, 0.6)));
    ASSERT_TRUE (waitForExtraction (p, finished, 1));

    juce::MemoryBlock states[2];
    p.getStateInformation (states[0]);
    p.editEnvelope (&KickSettings::mixEnvelope,
                    [] (BreakpointEnvelope& e) {
                        e.setData (3000, 0.0, 1.0, { { 0, 1.0, 0.0 }, { 900, 0.2, 0.0 } });
                    });
    p.getStateInformation (states[1]);

    BrondalAudioProcessorEditor editor (p);
    auto& layer = editor.outputComponent.mixEnvelopeComponent;
    ASSERT_TRUE (layer.isEnabled());

    std::atomic<bool> running { true };
    std::atomic<int> restores { 0 };
    std::thread host (
        [&]
        {
            juce::Random random (7);
            while (running)
            {
                const auto& state = states[random.nextInt (2)];
                p.setStateInformation (state.getData(), (int) state.getSize());
                ++restores;
                juce::Thread::sleep (random.nextInt (5));
            }
        });

    juce::Random random (11);
    juce::Image picture (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    const auto start = juce::Time::getMillisecondCounter();
    int drags = 0;
    while (juce::Time::getMillisecondCounter() < start + 30000
           && (juce::Time::getMillisecondCounter() < start + 2000 || drags <= 20 || restores <= 20))
    {
        if (!layer.breakpointComponents.empty())
        {
            const auto index = (size_t) random.nextInt ((int) layer.breakpointComponents.size());
            auto& handle = *layer.breakpointComponents[index];
            const auto from = handle.getBounds().getCentre();
            const auto to = from.translated (random.nextInt ({ -20, 21 }), random.nextInt ({ -20, 21 }));
            const auto when = juce::Time::getCurrentTime();
            const auto source = juce::Desktop::getInstance().getMainMouseSource();
            auto event = [&] (juce::Point<int> at)
            {
                return juce::MouseEvent (source, at.toFloat(), juce::ModifierKeys::leftButtonModifier, 0.0f,
                                         0.0f, 0.0f, 0.0f, 0.0f, &layer, &handle, when, from.toFloat(), when,
                                         1, at != from);
            };
            handle.mouseDown (event (from));
            handle.mouseDrag (event (to));
            handle.mouseUp (event (to));
            ++drags;
        }
        {
            juce::Graphics g (picture);
            editor.paintEntireComponent (g, true);
        }
        pumpFor (random.nextInt (6));
    }
    running = false;
    host.join();
    pumpFor (300);

    const juce::ScopedLock lock (p.settingsLock);
    EXPECT_EQ (layer.breakpointComponents.size(), p.settings.mixEnvelope.segments.size());
    EXPECT_GT (restores.load(), 20);
    EXPECT_GT (drags, 20);
}

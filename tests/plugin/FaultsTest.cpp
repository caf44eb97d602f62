// The faults found by trying the plug-in from outside, as a host, a validator and a careless user
// would (issue 7): each test here failed before its mend.
#include "../common/ExtractionHold.h"
#include "../common/WavBytes.h"
#include "AllocationCounter.h"
#include "PluginTestSupport.h"

#include "extraction/job/KickDefaults.h"
#include "plugin/KickExport.h"
#include "plugin/StateFormat.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

using namespace PluginTest;

namespace
{
/** A copy of `source` whose format chunk claims `rate` (and the byte rate that goes with it). */
juce::File withClaimedRate (const juce::File& source, const juce::File& target, juce::uint32 rate)
{
    juce::MemoryBlock bytes;
    EXPECT_TRUE (source.loadFileAsData (bytes));
    auto* data = static_cast<juce::uint8*> (bytes.getData());
    const auto size = bytes.getSize();
    for (size_t at = 12; at + 24 <= size; ++at)
    {
        if (std::memcmp (data + at, "fmt ", 4) != 0)
            continue;
        const auto blockAlign = juce::ByteOrder::littleEndianShort (data + at + 20);
        const auto writeLittleEndian = [&] (size_t offset, juce::uint32 value)
        {
            for (int b = 0; b < 4; ++b)
                data[offset + (size_t) b] = (juce::uint8) (value >> (8 * b));
        };
        writeLittleEndian (at + 12, rate);
        writeLittleEndian (at + 16, (juce::uint32) ((juce::uint64) rate * blockAlign));
        break;
    }
    EXPECT_TRUE (target.replaceWithData (bytes.getData(), bytes.getSize()));
    return target;
}

/** The first `bytes` bytes of `source`, as a cut-off copy or download leaves them. */
juce::File cutOff (const juce::File& source, const juce::File& target, juce::int64 bytes)
{
    juce::MemoryBlock all;
    EXPECT_TRUE (source.loadFileAsData (all));
    EXPECT_TRUE (target.replaceWithData (
        all.getData(), (size_t) juce::jmin<juce::int64> (bytes, (juce::int64) all.getSize())));
    return target;
}

/** A 16-bit mono WAV with the plain 44-byte header that most tools write, holding a sine. */
juce::File plainWav (const juce::File& file, juce::uint32 rate, int samples)
{
    juce::MemoryOutputStream out;
    const auto dataBytes = (juce::uint32) samples * 2;
    out.write ("RIFF", 4);
    out.writeInt ((int) (36 + dataBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1); // PCM
    out.writeShort (1); // mono
    out.writeInt ((int) rate);
    out.writeInt ((int) (rate * 2));
    out.writeShort (2);
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt ((int) dataBytes);
    for (int i = 0; i < samples; ++i)
        out.writeShort ((short) (8000.0 * std::sin (i * 0.05)));
    EXPECT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));
    return file;
}

/** `bytes` written to `file`. */
juce::File withBytes (const juce::File& file, const juce::MemoryBlock& bytes)
{
    EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    return file;
}

/** What a refused load or restore must leave as it was. */
struct Snapshot
{
    explicit Snapshot (BrondalAudioProcessor& p)
        : path (p.inputFilePath)
        , source (p.inputSource.get())
        , start (p.startSample)
        , end (p.endSample)
        , generation (p.extractor.getInputGeneration())
        , rate (p.extractor.getInputSampleRate())
        , kick (p.extractionOutput.getNumSamples())
        , playback (p.playbackSample.getNumSamples())
        , voices (p.synthesiser.getNumVoices())
    {
        for (auto* e : { &p.settings.mixEnvelope, &p.settings.sensitivityEnvelope, &p.settings.noiseEnvelope,
                         &p.settings.tonalEnvelope })
        {
            lengths.push_back (e->buffer.size());
            for (const auto& s : e->segments)
                points.push_back ({ s.x, s.y });
        }
    }

    bool operator== (const Snapshot& o) const
    {
        return path == o.path && source == o.source && start == o.start && end == o.end
            && generation == o.generation && rate == o.rate && kick == o.kick && playback == o.playback
            && voices == o.voices && lengths == o.lengths && points == o.points;
    }

    juce::String path;
    const void* source;
    int start, end;
    juce::uint64 generation;
    double rate;
    int kick, playback, voices;
    std::vector<size_t> lengths;
    std::vector<std::pair<juce::int64, double>> points;
};

juce::MemoryBlock stateNaming (BrondalAudioProcessor& p, const juce::String& path, int startSample)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    auto xml = StateFormat::getXmlFromBinary (block.getData(), (int) block.getSize());
    xml->getChildByName ("INPUTFILEPATH")->setAttribute ("value", path);
    xml->getChildByName ("SLIDERSTARTSAMPLE")->setAttribute ("value", startSample);
    StateFormat::copyXmlToBinary (*xml, block);
    return block;
}
} // namespace

// Fault 2 (and the WAV length check of fault 7): load never throws; a file it cannot use is refused
// with a reason, and nothing of the previous input changes, through a restored state neither.
TEST (Faults, UnusableFilesAreRefusedWithAReasonAndChangeNothing)
{
    TempFolder folder;
    const auto good = writeKickFile (folder.file ("good.wav"), 44100.0, 1.0);
    const auto twoSeconds = writeKickFile (folder.file ("two seconds.wav"), 44100.0, 2.0, 1);
    folder.file ("notes.wav").replaceWithText ("plain text");
    folder.file ("a folder.wav").createDirectory();

    struct Case
    {
        const char* what;
        juce::File file;
        const char* reason;
    };
    const Case cases[] = {
        { "a header claiming 2e8 Hz", withClaimedRate (good, folder.file ("2e8.wav"), 200000000u),
          "sample rate" },
        { "a header claiming 2e9 Hz", withClaimedRate (good, folder.file ("2e9.wav"), 2000000000u),
          "sample rate" },
        { "a header claiming 1 Hz", withClaimedRate (good, folder.file ("1.wav"), 1u), "sample rate" },
        { "a header claiming 7999 Hz", withClaimedRate (good, folder.file ("7999.wav"), 7999u),
          "sample rate" },
        { "a header claiming 768001 Hz", withClaimedRate (good, folder.file ("768001.wav"), 768001u),
          "sample rate" },
        { "no samples",
          writeWav (folder.file ("empty.wav"), 44100.0, 2, 0, 16, [] (int, int) { return 0.0f; }),
          "no audio" },
        { "half of a 2 s file", cutOff (twoSeconds, folder.file ("half.wav"), twoSeconds.getSize() / 2),
          "cut short" },
        { "the first 200 bytes of a 2 s file", cutOff (twoSeconds, folder.file ("200 bytes.wav"), 200),
          "cut short" },
        { "the first 100 bytes of a 2 s file with a plain header",
          cutOff (plainWav (folder.file ("plain.wav"), 44100, 88200), folder.file ("100 bytes.wav"), 100),
          "cut short" },
        { "12-bit samples, which the reader opens but never fills",
          withBytes (folder.file ("12 bits.wav"), WavBytes::wav ({ 1, 2, 12 }, 44100)),
          "samples of 12 bits cannot be read" },
        { "not audio", folder.file ("notes.wav"), "not an audio file" },
        { "a folder", folder.file ("a folder.wav"), "not a regular file" },
        { "a device that never ends", juce::File ("/dev/zero"), "not a regular file" },
    };

    BrondalAudioProcessor p;
    p.prepareToPlay (44100.0, 512);
    ChangeCounter finished (p.extractionFinishedBroadcaster);
    ASSERT_TRUE (p.load (good));
    ASSERT_TRUE (waitForExtraction (p, finished, 1));
    ASSERT_TRUE (p.kickExtracted) << p.extractionMessage;
    p.startSample = 100;
    p.endSample = 5000;
    p.settings.noiseEnvelope.setData (3000, 0.0, 1.0, { { 10, 0.25, 0.0 }, { 2500, 0.75, 0.0 } });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const Snapshot before (p);

        bool loaded = true;
        EXPECT_NO_THROW (loaded = p.load (c.file));
        EXPECT_FALSE (loaded);
        EXPECT_TRUE (p.loadErrorText.contains (c.reason)) << p.loadErrorText;
        EXPECT_TRUE (before == Snapshot (p)) << "the refused file changed the input, markers or envelopes";
        EXPECT_FALSE (p.isSuspended());

        // The same file named by a restored state: the settings are restored, the input is not.
        p.loadErrorText.clear();
        const auto state = stateNaming (p, c.file.getFullPathName(), 200);
        EXPECT_NO_THROW (p.setStateInformation (state.getData(), (int) state.getSize()));
        EXPECT_EQ (p.inputFilePath, before.path);
        EXPECT_EQ (p.inputSource.get(), before.source);
        EXPECT_EQ (p.extractor.getInputGeneration(), before.generation);
        EXPECT_TRUE (p.loadErrorText.contains (c.reason)) << p.loadErrorText;
        EXPECT_TRUE (p.presetErrorText.isEmpty());
        EXPECT_EQ (p.startSample, 200);
        EXPECT_FALSE (p.isSuspended());
        p.startSample = 100;
        pumpFor (20);
    }

    // A good file afterwards loads as ever and clears the text.
    ASSERT_TRUE (p.load (good));
    EXPECT_TRUE (p.loadErrorText.isEmpty());
}

// Fault 3 and the export of fault 7: a file loaded while the previous one is being extracted. The
// running request is stopped rather than waited for, publishes nothing, and no kick of it is taken
// over as the new file's.
TEST (Faults, LoadingDuringAnExtractionNeitherPublishesNorKeepsTheOldKickAtTheNewRate)
{
    TempFolder folder;
    const auto a = writeKickFile (folder.file ("a 96k.wav"), 96000.0, 1.0);
    // Silence: its own request fails, so whatever kick the processor holds afterwards came from a.
    const auto b
        = writeWav (folder.file ("b 44k.wav"), 44100.0, 2, 44100, 16, [] (int, int) { return 0.0f; });

    BrondalAudioProcessor p;
    p.prepareToPlay (44100.0, 512);
    {
        ExtractionHold hold (10); // inside a's pipeline
        ASSERT_TRUE (p.load (a));
        ASSERT_TRUE (hold.waitUntilHeld());
        // The hold is never let go here: a load that waited for a's request would wait for ever.
        ASSERT_TRUE (p.load (b));
        EXPECT_EQ (p.extractor.getInputSampleRate(), 44100.0) << "b's reader is in place at once";
        ASSERT_TRUE (pumpUntil ([&] { return hold.sawExitRequest(); }))
            << "a's request was not asked to stop";
    }

    auto& extractor = p.extractor;
    ASSERT_TRUE (pumpUntil (
        [&]
        {
            const auto latest = extractor.getLatestResult();
            return !extractor.extractionRequested && !extractor.isExtracting && latest != nullptr
                && latest->inputGeneration == extractor.getInputGeneration();
        },
        30000));
    pumpFor (200);

    const auto latest = extractor.getLatestResult();
    EXPECT_FALSE (latest->success) << "b holds no kick";
    EXPECT_EQ (latest->diagnostics.startSample, 0) << "the latest result is b's own";
    EXPECT_EQ (p.extractionOutput.getNumSamples(), 0) << "a's kick taken over as b's";
    EXPECT_EQ (p.playbackSample.getNumSamples(), 0);
    EXPECT_EQ (p.synthesiser.getNumSounds(), 0);
    EXPECT_FALSE (p.exportKick (folder.file ("kick.wav")));
    EXPECT_FALSE (folder.file ("kick.wav").exists());
}

// Fault 7: an outcome that arrives after another file was loaded is not exported as its kick.
TEST (Faults, ExportWritesOnlyAKickOfTheInputNowOpen)
{
    TempFolder folder;
    BrondalAudioProcessor p;
    p.prepareToPlay (44100.0, 512);
    ChangeCounter finished (p.extractionFinishedBroadcaster);
    ASSERT_TRUE (p.load (writeKickFile (folder.file ("first.wav"), 48000.0, 0.5)));
    ASSERT_TRUE (waitForExtraction (p, finished, 1));
    ASSERT_TRUE (p.exportKick (folder.file ("first kick.wav")));

    const auto staleGeneration = p.extractor.getInputGeneration();
    ASSERT_TRUE (p.load (
        writeWav (folder.file ("second.wav"), 44100.0, 1, 44100, 16, [] (int, int) { return 0.0f; })));
    // The second file's own request (silence: it fails) is over first, so that nothing but the
    // test stamps the next outcome.
    ASSERT_TRUE (waitForExtraction (p, finished, 2));
    ASSERT_TRUE (pumpUntil ([&] { return !p.extractor.isExtracting && !p.extractor.extractionRequested; }));
    EXPECT_FALSE (p.kickExtracted);

    // The first file's kick arrives late, as its change message would have.
    deliverKick (p, rampKick (2, 8000), rampKick (2, 7350), staleGeneration);
    EXPECT_EQ (p.extractionOutput.getNumSamples(), 0);
    EXPECT_FALSE (p.exportKick (folder.file ("second kick.wav")));
    EXPECT_FALSE (folder.file ("second kick.wav").exists());
}

// Fault 1: destroying the plug-in while it extracts, for longer than its stop time-out.
TEST (Faults, DestroyingThePluginDuringALongExtractionEndsTheThreadAtOnce)
{
    TempFolder folder;
    const auto file = writeKickFile (folder.file ("kick.wav"), 96000.0, 2.0);
    for (const int check : { 1, 20 })
    {
        SCOPED_TRACE (check);
        ExtractionHold hold (check);
        auto p = std::make_unique<BrondalAudioProcessor>();
        p->prepareToPlay (48000.0, 512);
        ASSERT_TRUE (p->load (file));
        ASSERT_TRUE (hold.waitUntilHeld());

        const double start = juce::Time::getMillisecondCounterHiRes();
        p.reset();
        const double took = juce::Time::getMillisecondCounterHiRes() - start;
        EXPECT_TRUE (hold.sawExitRequest()) << "the thread must end at its check, not be killed";
        EXPECT_LT (took, 1500.0);
        pumpFor (50);
    }
}

// Fault 4: the host's prepare call leaves the request, which copies the envelopes, to the message
// thread.
TEST (Faults, PrepareToPlayOnAHostThreadLeavesTheRequestToTheMessageThread)
{
    TempFolder folder;
    BrondalAudioProcessor p;
    p.prepareToPlay (44100.0, 512);
    ChangeCounter finished (p.extractionFinishedBroadcaster);
    ASSERT_TRUE (p.load (writeKickFile (folder.file ("kick.wav"), 44100.0)));
    ASSERT_TRUE (waitForExtraction (p, finished, 1));
    ASSERT_TRUE (pumpUntil ([&] { return !p.extractor.isExtracting; }));

    std::thread host ([&] { p.prepareToPlay (48000.0, 512); });
    host.join();
    EXPECT_FALSE (p.extractor.extractionRequested || p.extractor.isExtracting)
        << "the host's thread made the request";

    ASSERT_TRUE (waitForExtraction (p, finished, 2));
    ASSERT_TRUE (p.kickExtracted) << p.extractionMessage;
    EXPECT_NEAR (p.playbackSample.getNumSamples(), p.extractionOutput.getNumSamples() * 48000.0 / 44100.0,
                 2.0);
}

// Fault 6: every program has a name.
TEST (Faults, TheProgramHasAName)
{
    BrondalAudioProcessor p;
    ASSERT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getProgramName (0), "Default");
}

namespace
{
/** Renders `total` samples in one call, or in pieces of `piece` samples as separate calls, MIDI
    split between them. */
juce::AudioBuffer<float> renderBlock (BrondalAudioProcessor& p, int total, int piece, int noteAt,
                                      long long* allocations = nullptr)
{
    juce::AudioBuffer<float> out (2, total);
    out.clear();
    juce::MidiBuffer whole;
    whole.addEvent (juce::MidiMessage::noteOn (1, 36, 1.0f), noteAt);

    std::thread audio (
        [&]
        {
            juce::MidiBuffer part;
            part.ensureSize (256);
            if (allocations != nullptr)
                AllocationCounter::arm();
            for (int start = 0; start < total; start += piece)
            {
                const int count = juce::jmin (piece, total - start);
                juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, start, count);
                part.clear();
                part.addEvents (whole, start, count, -start);
                renderAsHost (p, view, piece == total ? whole : part);
            }
            if (allocations != nullptr)
                *allocations = AllocationCounter::disarm();
        });
    audio.join();
    return out;
}

/** A processor previewing a 44.1 kHz file at a host rate of 48 kHz (through the resampler), with a
    kick ready to play. */
struct PlayingProcessor
{
    explicit PlayingProcessor (int preparedBlock)
    {
        // Prepared first: a rate change after the load would request a second extraction.
        p.prepareToPlay (48000.0, preparedBlock);
        EXPECT_TRUE (p.load (writeKickFile (folder.file ("kick.wav"), 44100.0, 2.0)));
        EXPECT_TRUE (waitForExtraction (p, finished, 1));
        deliverKick (p, rampKick (2, 20000), rampKick (2, 20000));
        p.endSample = 80000;
        p.playInput();
    }

    TempFolder folder;
    BrondalAudioProcessor p;
    ChangeCounter finished { p.extractionFinishedBroadcaster };
};
} // namespace

// Fault 7: what hosts do to the audio callback that it must survive without allocating.
TEST (Faults, ProcessBlockCopesWithBlocksItWasNotPreparedFor)
{
    struct Case
    {
        const char* what;
        int prepared, block;
        bool released;
    };
    const Case cases[] = {
        { "a block after releaseResources while the preview plays", 512, 512, true },
        { "a block four times the prepared size", 256, 1024, false },
        { "a block of 1000 after preparing 256", 256, 1000, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PlayingProcessor big (c.prepared), pieces (c.prepared);
        if (c.released)
            big.p.releaseResources();

        long long allocations = -1;
        const auto out = renderBlock (big.p, c.block, c.block, 700, &allocations);
        EXPECT_EQ (allocations, 0);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < c.block; ++i)
                ASSERT_TRUE (std::isfinite (out.getSample (ch, i)));

        if (c.released)
        {
            EXPECT_EQ (out.getMagnitude (0, c.block), 0.0f);
            continue;
        }

        // The same as prepared-size blocks would have given: the preview throughout, the kick
        // from its note on.
        const auto expected = renderBlock (pieces.p, c.block, c.prepared, 700);
        EXPECT_GT (out.getMagnitude (0, 0, 700), 0.01f);
        EXPECT_FLOAT_EQ (out.getSample (1, 700), rampKick (2, 1).getSample (1, 0));
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < c.block; ++i)
                ASSERT_EQ (out.getSample (ch, i), expected.getSample (ch, i))
                    << "channel " << ch << ", sample " << i;
    }
}

// Fault 7: the save dialog suggests a WAV name for the WAV it writes.
TEST (Faults, TheSaveDialogSuggestsAWavNameBesideTheInput)
{
    TempFolder folder;
    folder.file ("taken-kick.wav").create();

    const std::pair<const char*, const char*> cases[] = {
        { "loop (2).flac", "loop (2)-kick.wav" },
        { "break.aiff", "break-kick.wav" },
        { "kick.wav", "kick-kick.wav" },
        { "no extension", "no extension-kick.wav" },
    };
    for (const auto& [input, suggested] : cases)
    {
        const auto file = KickExport::suggestedFileFor (folder.file (input));
        EXPECT_EQ (file.getFileName(), suggested) << input;
        EXPECT_EQ (file.getParentDirectory(), folder.get()) << input;
    }

    // A name that is taken gets the framework's number instead of being suggested for overwriting.
    const auto numbered = KickExport::suggestedFileFor (folder.file ("taken.ogg"));
    EXPECT_TRUE (numbered.getFileName().startsWith ("taken-kick")) << numbered.getFileName();
    EXPECT_TRUE (numbered.hasFileExtension ("wav")) << numbered.getFileName();
    EXPECT_FALSE (numbered.exists());
}

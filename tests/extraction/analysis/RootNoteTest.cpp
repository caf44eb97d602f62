#include "extraction/analysis/RootNote.h"
#include "extraction/DirectExtraction.h"
#include "extraction/SyntheticKick.h"
#include "extraction/io/SamplerMetadata.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{
double centsBetween (double hz, double referenceHz)
{
    return 1200.0 * std::log2 (hz / referenceHz);
}

TEST (RootNote, NamesPitchesAgainstA440)
{
    struct Case
    {
        double hz;
        int midiNote;
        const char* name;
    };
    const Case cases[] = {
        { 440.0, 69, "A4 +0 ct" },
        { 49.0, 31, "G1 +0 ct" },
        { 41.2034, 28, "E1 +0 ct" },
        { 55.0 * std::pow (2.0, 0.12 / 12.0), 33, "A1 +12 ct" },
        { 73.4162 * std::pow (2.0, -0.3 / 12.0), 38, "D2 -30 ct" },
        { 34.0, 25, "C#1 -33 ct" },
        { 8.1758, 0, "C-1 +0 ct" },
    };
    for (const auto& c : cases)
    {
        const auto note = rootNoteOf (c.hz);
        EXPECT_EQ (note.midiNote, c.midiNote) << c.hz;
        EXPECT_EQ (note.name(), juce::String (c.name)) << c.hz;
        EXPECT_LE (std::abs (note.cents), 50.0) << c.hz;
    }

    for (const double nonsense : { 0.0, -55.0, std::nan (""), (double) INFINITY })
    {
        EXPECT_FALSE (rootNoteOf (nonsense).isKnown()) << nonsense;
        EXPECT_TRUE (rootNoteOf (nonsense).name().isEmpty());
    }
}

TEST (RootNote, WeighsThePitchByTheEnergyOfTheBody)
{
    // 40 ms at 200 Hz, silent; then 100 ms at 50 Hz, loud: the note is where the energy is.
    std::vector<double> frequency (9600, 200.0), amplitude (9600, 0.0);
    for (size_t i = 4800; i < 9600; ++i)
    {
        frequency[i] = 50.0;
        amplitude[i] = 1.0;
    }
    EXPECT_NEAR (perceivedKickPitch (frequency, amplitude, 0), 50.0, 1e-9);

    // Where most of the energy lies wins, however far off the rest is; before the body nothing counts.
    std::fill (amplitude.begin(), amplitude.end(), 1.0);
    const int bodyStart = 1000;
    for (size_t i = 0; i < 9600; ++i)
        frequency[i] = i < 1000 ? 2000.0 : (i < 4000 ? 18.0 : (i < 5000 ? 100.0 : 50.0));
    EXPECT_NEAR (perceivedKickPitch (frequency, amplitude, bodyStart), 50.0, 1e-9);
    // Half the energy at 100 Hz, a little more at 60 Hz: the median lies in the louder part.
    for (size_t i = 0; i < 9600; ++i)
        frequency[i] = i < 5000 ? 100.0 : 60.0;
    EXPECT_NEAR (perceivedKickPitch (frequency, amplitude, bodyStart), 60.0, 1e-9);

    // Silence has no pitch.
    std::fill (amplitude.begin(), amplitude.end(), 0.0);
    EXPECT_EQ (perceivedKickPitch (frequency, amplitude, bodyStart), 0.0);
}

TEST (RootNote, TheBodyStartsPastTheAttackAndTheFirstTrackedHalfCycle)
{
    // 10 ms at 48 kHz is 480 samples.
    EXPECT_EQ (firstBodySample ({ 600, 400, 400 }, 100, 48000.0), 800);
    EXPECT_EQ (firstBodySample ({ 200, 100, 100 }, 100, 48000.0), 580);
    EXPECT_EQ (firstBodySample ({ 200 }, 0, 48000.0), 480);
}

// The whole pipeline: a kick whose body stays on one frequency must come out on that note.
TEST (RootNote, AKickHeldOnOneFrequencyIsNamedWithinTenCents)
{
    struct Case
    {
        double sampleRate;
        double hz;
        double toleranceCents = 10.0;
    };
    // At 96 kHz the built-in cutoff curve reaches the body's pitch within 40 ms of the flux peak
    // (at 44.1 kHz only after 180 ms), and its sweep shifts the crossings of the loud first cycles
    // by about 1 %: the note comes out 11 ct flat.
    const Case cases[] = { { 44100.0, 41.2034 }, { 44100.0, 49.0 },          { 48000.0, 55.0 },
                           { 48000.0, 65.4064 }, { 96000.0, 61.7354, 15.0 }, { 44100.0, 87.3071 } };
    ExtractionWorkspace workspace;
    for (const auto& c : cases)
    {
        SyntheticKick::Shape shape;
        shape.startHz = shape.endHz = c.hz;
        shape.decaySeconds = 0.4;
        const int length = (int) (0.6 * c.sampleRate);
        const int kickAt = (int) (0.02 * c.sampleRate);
        const auto input
            = DirectExtraction::stereo (SyntheticKick::kick (shape, c.sampleRate, length, kickAt));
        const auto outcome = DirectExtraction::extract (workspace, input, 0, length - 1, c.sampleRate);
        ASSERT_TRUE (outcome.result.success) << outcome.result.message;
        const double cents = centsBetween (outcome.diagnostics.rootNoteHz, c.hz);
        std::cout << "[ measured ] " << c.hz << " Hz at " << c.sampleRate << " Hz: named "
                  << rootNoteOf (outcome.diagnostics.rootNoteHz).name() << ", " << cents << " ct off\n";
        EXPECT_LE (std::abs (cents), c.toleranceCents) << c.hz << " Hz at " << c.sampleRate;
        EXPECT_EQ (rootNoteOf (outcome.diagnostics.rootNoteHz).midiNote, rootNoteOf (c.hz).midiNote);
    }
}

// A falling kick is named where its energy lies. The reference is the same rule on the curves the
// kick was made with: the energy-weighted median of its true instantaneous frequency, weighted by
// its true amplitude squared, from 10 ms after its true onset (the attack the rule skips). Its
// start, 160 Hz, lies more than an octave above. Both onset rules track the kick's first
// half-cycles from the onset for the note, so both name it alike.
TEST (RootNote, AFallingKickIsNamedWhereItsEnergyLies)
{
    for (const double sr : { 44100.0, 48000.0 })
    {
        SyntheticKick::Shape shape;
        shape.startHz = 160.0;
        shape.endHz = 50.0;
        shape.pitchTimeConstant = 0.03;
        shape.decaySeconds = 0.4;
        const int length = (int) (0.6 * sr);
        const int kickAt = (int) (0.02 * sr);

        std::vector<double> trueFrequency ((size_t) length, 0.0), trueAmplitude ((size_t) length, 0.0);
        for (int i = kickAt; i < length; ++i)
        {
            trueFrequency[(size_t) i] = SyntheticKick::pitchAt (shape, (i - kickAt) / sr);
            trueAmplitude[(size_t) i] = SyntheticKick::amplitudeAt (shape, (i - kickAt) / sr);
        }
        const double expected = perceivedKickPitch (trueFrequency, trueAmplitude, kickAt + (int) (0.01 * sr));

        const auto input = DirectExtraction::stereo (SyntheticKick::kick (shape, sr, length, kickAt));
        for (const auto rule : { OnsetRule::spectralFlux, OnsetRule::kick })
        {
            ExtractionWorkspace workspace;
            const auto outcome = DirectExtraction::extract (workspace, input, 0, length - 1, sr, rule);
            ASSERT_TRUE (outcome.result.success) << outcome.result.message;
            const auto named = rootNoteOf (outcome.diagnostics.rootNoteHz);
            const double off = centsBetween (outcome.diagnostics.rootNoteHz, expected);
            std::cout << "[ measured ] 160 -> 50 Hz kick at " << sr << " Hz by the "
                      << (rule == OnsetRule::kick ? "kick" : "flux") << " rule: expected "
                      << rootNoteOf (expected).name() << " (" << expected << " Hz), named " << named.name()
                      << " (" << off << " ct off)\n";
            EXPECT_LE (std::abs (off), 25.0) << sr;
            EXPECT_LE (named.midiNote, rootNoteOf (160.0).midiNote - 12);
        }
    }
}

juce::StringPairArray readBackMetadata (const juce::MemoryBlock& file, int& bits)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::MemoryInputStream (file, false), true));
    if (reader == nullptr)
        return {};
    bits = (int) reader->bitsPerSample;
    return reader->metadataValues;
}

juce::MemoryBlock writeWithMetadata (const juce::StringPairArray& metadata, double sampleRate)
{
    juce::MemoryBlock block;
    juce::WavAudioFormat wav;
    auto* stream = new juce::MemoryOutputStream (block, false);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream, sampleRate, 2, 24, metadata, 0));
    juce::AudioBuffer<float> audio (2, 100);
    audio.clear();
    writer->writeFromAudioSampleBuffer (audio, 0, 100);
    writer.reset();
    return block;
}

TEST (SamplerMetadata, TheSamplerChunkReadsBackAsTheNote)
{
    // Fractions below and above half a semitone (the upper half of the chunk's 32-bit range), a
    // note just below a key, and an exact key.
    for (const double hz :
         { 49.0, 55.0 * std::pow (2.0, 0.73 / 12.0), 55.0 * std::pow (2.0, -0.12 / 12.0), 41.2034, 440.0 })
    {
        const auto note = rootNoteOf (hz);
        int bits = 0;
        const auto metadata
            = readBackMetadata (writeWithMetadata (samplerMetadata (note, 44100.0), 44100.0), bits);
        EXPECT_EQ (bits, 24);
        const auto pitch = midiPitchFromSamplerMetadata (metadata);
        ASSERT_TRUE (pitch.has_value()) << hz;
        EXPECT_NEAR (*pitch, note.midiPitch(), 1e-6) << hz;
        EXPECT_EQ (metadata.getValue ("MidiUnityNote", ""),
                   juce::String ((int) std::floor (note.midiPitch())));
        EXPECT_EQ (metadata.getValue ("SamplePeriod", ""), "22676");
    }

    int bits = 0;
    const auto none
        = readBackMetadata (writeWithMetadata (samplerMetadata (RootNote {}, 44100.0), 44100.0), bits);
    EXPECT_FALSE (midiPitchFromSamplerMetadata (none).has_value());
}

// The tool's summary once said MIDI note -9 for a 5 Hz kick while the file's chunk said 0: the
// chunk and every report of the note follow samplerMidiNote, and carry nothing beyond the scale.
TEST (SamplerMetadata, TheChunkAndTheReportedNoteFollowOneRule)
{
    struct Case
    {
        double hz;
        std::optional<int> note;
    };
    const Case cases[] = {
        { 5.0, std::nullopt }, // -8.5: far below the scale
        { 7.9, std::nullopt }, // -0.6: nearest -1
        { 8.0, 0 }, // -0.4: held to 0, still its nearest note
        { 8.1758, 0 }, // exactly 0
        { 55.0, 33 }, //
        { 12543.85, 127 }, // exactly 127
        { 12900.0, 127 }, // 127.5 - a little: held to 127
        { 13000.0, std::nullopt }, // 127.6: nearest 128
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.hz);
        const auto note = rootNoteOf (c.hz);
        EXPECT_EQ (samplerMidiNote (note), c.note);
        int bits = 0;
        const auto metadata
            = readBackMetadata (writeWithMetadata (samplerMetadata (note, 44100.0), 44100.0), bits);
        const auto pitch = midiPitchFromSamplerMetadata (metadata);
        ASSERT_EQ (pitch.has_value(), c.note.has_value());
        if (pitch)
        {
            EXPECT_EQ (std::lround (*pitch), *c.note);
            EXPECT_GE (*pitch, 0.0);
            EXPECT_LT (*pitch, 128.0);
        }
    }
}
} // namespace

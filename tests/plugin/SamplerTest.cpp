/*
 * Checks the processor's sampler: a SampSound accepts every note and channel, and a SampVoice
 * plays only a SampSound. A kick handed to a prepared processor sounds sample for sample from a
 * note-on, stops at a note-off, restarts on a second note-on and maps its channels onto the output
 * channels. SamplerFixture prepares a processor at 44.1 kHz with blocks of up to 512 samples and
 * hands it a kick from rampKick. It renders blocks through renderAsHost into one reused buffer,
 * and kickIndexOf turns a rendered ramp value back into the kick index it came from. The last test
 * drives a SampVoice directly, with and without output channels.
 */
#include "PluginTestSupport.h"

#include "plugin/SampSound.h"
#include "plugin/SampVoice.h"

using namespace PluginTest;

namespace
{
/** A processor at 44.1 kHz holding an 8000-sample ramp kick, rendered in blocks of `blockSize`. */
struct SamplerFixture
{
    explicit SamplerFixture (int outputChannels = 2, int kickChannels = 2, int kickLength = 8000)
        : kick (rampKick (kickChannels, kickLength))
        , buffer (outputChannels, 512)
    {
        p.prepareToPlay (44100.0, 512);
        deliverKick (p, kick, kick);
    }

    /** Renders one block of `size` samples with `midi`; returns it. */
    const juce::AudioBuffer<float>& render (int size, juce::MidiBuffer midi = {})
    {
        // Resizing reuses the existing allocation when the new size fits (the last argument). The
        // clear that follows zeroes the buffer, so samples the voice does not write read as
        // silence rather than as leftovers of the previous block.
        buffer.setSize (buffer.getNumChannels(), size, false, false, true);
        buffer.clear();
        renderAsHost (p, buffer, midi);
        return buffer;
    }

    // Inverts the ramp's scaling: a value of 0.000441 gives roundToInt (441.0) − 1 = 440. Rounding
    // absorbs float error, and a silent sample gives −1.
    static int kickIndexOf (float value) { return juce::roundToInt (value * 1000000.0f) - 1; }

    BrondalAudioProcessor p;
    juce::AudioBuffer<float> kick;
    juce::AudioBuffer<float> buffer;
};

// Builds a buffer holding a single note-on at sample offset `at`, with a fixed velocity of 0.3;
// channel and note default to 1 and 36.
juce::MidiBuffer noteOn (int at, int channel = 1, int note = 36)
{
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (channel, note, 0.3f), at);
    return midi;
}
} // namespace

TEST (Sampler, SoundAndVoiceAcceptOnlyEachOther)
{
    SampSound sound;
    EXPECT_TRUE (sound.appliesToNote (0));
    EXPECT_TRUE (sound.appliesToNote (127));
    EXPECT_TRUE (sound.appliesToChannel (1));
    EXPECT_TRUE (sound.appliesToChannel (16));

    juce::AudioBuffer<float> sample (1, 10);
    SampVoice voice (sample);
    EXPECT_TRUE (voice.canPlaySound (&sound));
    // Null and a foreign SynthesiserSound subclass are both refused, so the voice checks what kind
    // of sound it is given, not only that one is given.
    EXPECT_FALSE (voice.canPlaySound (nullptr));
    struct OtherSound : juce::SynthesiserSound
    {
        bool appliesToNote (int) override { return true; }
        bool appliesToChannel (int) override { return true; }
    } other;
    EXPECT_FALSE (voice.canPlaySound (&other));
}

TEST (Sampler, KickOf8000SamplesSoundsIn16BlocksOf512)
{
    SamplerFixture f;
    int kickSamples = 0;
    // 8000 samples over 512-sample blocks: blocks 0 to 14 are full (7680 samples), block 15 holds
    // the last 320, and blocks 16 and 17 must be silent.
    for (int block = 0; block < 18; ++block)
    {
        const auto& out = f.render (512, block == 0 ? noteOn (0) : juce::MidiBuffer {});
        for (int i = 0; i < 512; ++i)
        {
            const float left = out.getSample (0, i);
            // Silent samples are skipped; every sounding one must match its running position, so
            // the final count tallies exactly the kick's 8000 samples.
            if (left == 0.0f)
                continue;
            // Sample for sample, from the start, each channel from its own kick channel.
            EXPECT_EQ (SamplerFixture::kickIndexOf (left), block * 512 + i);
            EXPECT_EQ (out.getSample (1, i), f.kick.getSample (1, block * 512 + i));
            ++kickSamples;
        }

        if (block == 15)
        {
            // Offset 319 of block 15 is the kick's last sample: 15 × 512 + 319 = 7999.
            EXPECT_NE (out.getSample (0, 319), 0.0f);
            EXPECT_EQ (out.getMagnitude (320, 192), 0.0f); // the rest of the block keeps the (silent) preview
        }
        if (block >= 16)
        {
            EXPECT_EQ (out.getMagnitude (0, 512), 0.0f) << block;
        }
    }
    EXPECT_EQ (kickSamples, 8000);
}

TEST (Sampler, NoteOffCutsTheKickAndANewNoteRestartsIt)
{
    SamplerFixture f;
    juce::MidiBuffer midi = noteOn (0, 3, 40);
    midi.addEvent (juce::MidiMessage::noteOff (3, 40), 441); // 10 ms at 44.1 kHz
    const auto& out = f.render (512, midi);
    // The last sample before the note-off still plays kick index 440. From offset 441 the
    // remaining 71 samples (441 + 71 = 512) are silent, so the cut is immediate, with no tail.
    EXPECT_EQ (SamplerFixture::kickIndexOf (out.getSample (0, 440)), 440);
    EXPECT_EQ (out.getMagnitude (441, 71), 0.0f);

    // Two note-ons: the second restarts from the kick's start, and only one kick sounds.
    juce::MidiBuffer twice = noteOn (0, 1, 36);
    // A note-on on another channel and another note still retriggers the one kick, at offset 300.
    twice.addEvent (juce::MidiMessage::noteOn (16, 50, 1.0f), 300);
    const auto& again = f.render (512, twice);
    EXPECT_EQ (SamplerFixture::kickIndexOf (again.getSample (0, 299)), 299);
    EXPECT_EQ (SamplerFixture::kickIndexOf (again.getSample (0, 300)), 0);
    // Offset 511 is 211 samples after the restart at 300, so the first note's playback did not go
    // on beside the new one.
    EXPECT_EQ (SamplerFixture::kickIndexOf (again.getSample (0, 511)), 211);
}

TEST (Sampler, ChannelsMapFromKickToOutput)
{
    struct Case
    {
        int outputChannels, kickChannels;
        int expectedSourceChannel[2];
    };
    // The second source entry is never read when there is a single output; the −1 only fills the
    // array.
    const Case cases[] = {
        { 1, 2, { 0, -1 } }, // stereo kick, mono output: the left channel
        { 2, 1, { 0, 0 } }, // mono kick, stereo output: on both
        { 2, 2, { 0, 1 } },
    };

    for (const auto& c : cases)
    {
        SamplerFixture f (c.outputChannels, c.kickChannels);
        const auto& out = f.render (64, noteOn (0));
        for (int ch = 0; ch < c.outputChannels; ++ch)
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ (out.getSample (ch, i), f.kick.getSample (c.expectedSourceChannel[ch], i))
                    << c.outputChannels << " outputs, " << c.kickChannels << " kick channels";
    }
}

TEST (Sampler, PlayOutputStartsTheKickInTheNextBlock)
{
    SamplerFixture f;
    EXPECT_EQ (f.render (256).getMagnitude (0, 256), 0.0f);
    // playOutput starts nothing in the block already rendered; the kick's first sample lands at
    // offset 0 of the following block.
    f.p.playOutput();
    const auto& out = f.render (256);
    EXPECT_EQ (SamplerFixture::kickIndexOf (out.getSample (0, 0)), 0);
    EXPECT_EQ (SamplerFixture::kickIndexOf (out.getSample (0, 255)), 255);
}

TEST (Sampler, VoiceWithoutOutputChannelsStillMovesWithTime)
{
    juce::AudioBuffer<float> sample = rampKick (1, 1000);
    SampVoice voice (sample);
    SampSound sound;
    voice.startNote (60, 1.0f, &sound, 0);
    juce::AudioBuffer<float> none (0, 0);
    // With no channels nothing is written, yet these 600 samples still advance the voice, and the
    // next 400 reach the end of the 1000-sample kick and finish it.
    voice.renderNextBlock (none, 0, 600);
    EXPECT_FALSE (voice.isFinished());
    voice.renderNextBlock (none, 0, 400);
    EXPECT_TRUE (voice.isFinished());

    // Starting again after the voice has finished plays from the first sample again.
    voice.startNote (60, 1.0f, &sound, 0);
    juce::AudioBuffer<float> out (1, 10);
    out.clear();
    voice.renderNextBlock (out, 0, 10);
    EXPECT_EQ (out.getSample (0, 0), sample.getSample (0, 0));
    voice.stopNote (0.0f, true); // no tail-off, whatever the caller allows
    EXPECT_TRUE (voice.isFinished());
}

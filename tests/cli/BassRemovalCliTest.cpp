// velmora-extract's --remove-bass, run as a user runs the tool: the same kick as a state with the
// switch on, read from the file around the region.
#include "common/Signals.h"
#include "extraction/SignalMeasures.h"
#include "extraction/SyntheticKick.h"
#include "plugin/StateFormat.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sys/wait.h>

namespace
{
// Rate of the synthetic mix; every length and marker below is derived from it.
constexpr double rate = 48000.0;

// Closes the quote, adds an escaped quote and reopens it, so it's becomes 'it'\''s', one shell
// word whatever the text holds.
juce::String quoted (const juce::String& text)
{
    return "'" + text.replace ("'", "'\\''") + "'";
}

// Runs velmora-extract from inside the folder with its output discarded; returns the exit status,
// or -1 when the shell did not exit normally.
int runTool (const juce::File& folder, const juce::StringArray& arguments)
{
    juce::String command = "cd " + quoted (folder.getFullPathName()) + " && " + quoted (VELMORA_EXTRACT_PATH);
    for (const auto& argument : arguments)
        command << " " << quoted (argument);
    command << " >/dev/null 2>&1";
    const int raw = std::system (command.toRawUTF8());
    return WIFEXITED (raw) ? WEXITSTATUS (raw) : -1;
}

// A missing or unreadable file gives an empty buffer, which the ASSERT_GT on the flag output
// catches.
juce::AudioBuffer<float> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (file.createInputStream().release(), true));
    juce::AudioBuffer<float> audio;
    if (reader == nullptr)
        return audio;
    audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

} // namespace

TEST (BassRemovalTool, TheFlagGivesTheKickOfAStateWithTheSwitchOn)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("velmora-bass-" + juce::Uuid().toString());
    ASSERT_TRUE (folder.createDirectory());

    // A kick 0.8 s into the file, under a 55 Hz note held from before it to the file's end.
    const int length = (int) (1.8 * rate);
    // 1.8 s is 86400 samples, and the onset falls at sample 38400.
    const int onset = (int) (0.8 * rate);
    const auto kick = SyntheticKick::kick ({}, rate, length, onset);
    std::vector<float> mix = kick;
    for (int i = 0; i < length; ++i)
        mix[(size_t) i]
            += (float) (0.45 * std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * i / rate));
    ASSERT_TRUE (SyntheticKick::writeWav (folder.getChildFile ("mix.wav"), { mix, mix }, rate));

    // The region opens 4 ms (192 samples) before the onset, at 38208, and runs 150 ms (7200
    // samples) to 45408.
    const int start = onset - (int) (0.004 * rate);
    const int end = start + (int) (0.15 * rate);
    const juce::StringArray markers { "--start", juce::String (start), "--end", juce::String (end) };

    // Both runs take the same markers, so --remove-bass is the only difference between flag.wav
    // and plain.wav.
    auto arguments = juce::StringArray { "mix.wav", "-o", "flag.wav", "--remove-bass" };
    arguments.addArray (markers);
    ASSERT_EQ (runTool (folder, arguments), 0);
    arguments = { "mix.wav", "-o", "plain.wav" };
    arguments.addArray (markers);
    ASSERT_EQ (runTool (folder, arguments), 0);

    // No input path is stored: the tool reads mix.wav from its command line and takes the markers
    // and the switch from the state.
    StateFormat::SavedState state;
    state.kickExtracted = true;
    state.startSample = start;
    state.endSample = end;
    state.settings.bassRemovalEnabled = true;
    juce::MemoryBlock bytes;
    StateFormat::copyXmlToBinary (*StateFormat::createStateXml (state), bytes);
    ASSERT_TRUE (folder.getChildFile ("state.bin").replaceWithData (bytes.getData(), bytes.getSize()));
    ASSERT_EQ (runTool (folder, { "mix.wav", "--state", "state.bin", "-o", "state.wav" }), 0);

    const auto flag = readWav (folder.getChildFile ("flag.wav"));
    const auto fromState = readWav (folder.getChildFile ("state.wav"));
    const auto plain = readWav (folder.getChildFile ("plain.wav"));
    ASSERT_GT (flag.getNumSamples(), 0);
    // Bit-identical rather than close: the flag and the state must reach the same extraction.
    EXPECT_TRUE (Signals::identical (flag, fromState));

    // The bass was taken out, from what the tool read of the file around the region.
    const int n = std::min (flag.getNumSamples(), end - start);
    // kick.data() + start lines the clean kick up with the region's first sample; n keeps both
    // reads within the shorter of the output and the region.
    const double withRemoval = SignalMeasures::siSdr (flag.getReadPointer (0), kick.data() + start, n);
    const double without = SignalMeasures::siSdr (plain.getReadPointer (0), kick.data() + start, n);
    // SI-SDR against the clean kick must rise by more than 10 dB once the 55 Hz note is taken out.
    EXPECT_GT (withRemoval, without + 10.0) << withRemoval << " dB against " << without << " dB";
    folder.deleteRecursively();
}

/*
 * Renders the demo loop at 44.1 kHz and 120 bpm and writes it as a 24-bit stereo WAV. The data
 * goes first into a temporary file beside the target, which then replaces the target.
 */
#include "tools/demo-loop/DemoLoop.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <iostream>

// velmora-demo-loop [OUT.wav]: writes the demo loop (44.1 kHz, stereo, 24-bit) to OUT.wav, by
// default "demo-loop.wav" in the current folder.
int main (int argc, char* argv[])
{
    const juce::String argument
        = argc > 1 ? juce::String::fromUTF8 (argv[1]) : juce::String ("demo-loop.wav");
    if (argc > 2 || argument.startsWith ("-"))
    {
        std::cerr << "usage: velmora-demo-loop [OUT.wav]" << std::endl;
        return argument == "--help" || argument == "-h" ? 0 : 2;
    }

    constexpr double sampleRate = 44100.0;
    constexpr double tempo = 120.0;
    const auto loop = renderDemoLoop (sampleRate, tempo);

    const auto target = juce::File::getCurrentWorkingDirectory().getChildFile (argument);
    juce::TemporaryFile temporary (target);
    {
        auto stream = temporary.getFile().createOutputStream();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            stream != nullptr ? wav.createWriterFor (stream.get(), sampleRate, 2, 24, {}, 0) : nullptr);
        if (writer == nullptr)
        {
            std::cerr << "velmora-demo-loop: cannot write " << target.getFullPathName() << std::endl;
            return 4;
        }
        // Once created, the writer owns the stream and deletes it, so the unique_ptr must give it
        // up here; if creation fails, the unique_ptr still frees the stream.
        stream.release();
        writer->writeFromAudioSampleBuffer (loop, 0, loop.getNumSamples());
    }
    // The target is replaced only after a complete write, so a failure leaves any earlier file
    // untouched.
    if (!temporary.overwriteTargetFileWithTemporary())
    {
        std::cerr << "velmora-demo-loop: cannot write " << target.getFullPathName() << std::endl;
        return 4;
    }

    std::cout << target.getFullPathName() << std::endl;
    return 0;
}

#include "TestKickFile.h"

#include <cmath>
#include <juce_audio_formats/juce_audio_formats.h>

bool TestKickFile::write (const juce::File& file)
{
    juce::AudioBuffer<float> audio (2, silenceSamples + kickSamples);
    audio.clear();

    // A falling sine from about 160 Hz to 50 Hz under an exponential decay: the shape the
    // extraction is built to find, with the pitch far below anything a click or hiss would give.
    double phase = 0.0;
    for (int i = 0; i < kickSamples; ++i)
    {
        const double t = i / sampleRate;
        const double frequency = 50.0 + 110.0 * std::exp (-t / 0.04);
        const double amplitude = 0.9 * std::exp (-t / 0.3);
        const auto value = (float) (amplitude * std::sin (phase));
        phase += juce::MathConstants<double>::twoPi * frequency / sampleRate;
        audio.setSample (0, silenceSamples + i, value);
        audio.setSample (1, silenceSamples + i, value);
    }

    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (!stream->openedOk())
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, 2, 24, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns the stream now

    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

/*
 * Synthesises drum and bass voices sample by sample and mixes them into a stereo buffer. Each
 * voice writes through a Voice, which pairs the target buffer with the sample rate, pans each
 * sample and drops samples outside the buffer, so a hit near the end is cut off instead of
 * overrunning. renderDemoLoop places a fixed two-bar pattern on a beat grid and normalises the
 * result. renderLoop places hits at the sample positions of a LoopScore and leaves the levels as
 * they are. Both draw all noise, and renderLoop also its kick levels, from one juce::Random in
 * call order, so the order of the loops fixes the output for a given seed.
 */
#include "tools/demo-loop/DemoLoop.h"

#include <cmath>
#include <numbers>

namespace
{
constexpr double twoPi = 2.0 * std::numbers::pi;

struct Voice
{
    juce::AudioBuffer<float>& mix;
    double rate;

    // Adds `value` at `index` with a constant-power pan (-1 left .. 1 right).
    void add (int index, double value, double pan = 0.0) const
    {
        if (index < 0 || index >= mix.getNumSamples())
            return;
        // Pan -1 gives an angle of 0 (left only), and pan 0 gives pi/4 (0.707 on each side, so the
        // summed power stays 1).
        const double angle = (pan + 1.0) * std::numbers::pi / 4.0;
        mix.addSample (0, index, static_cast<float> (value * std::cos (angle)));
        mix.addSample (1, index, static_cast<float> (value * std::sin (angle)));
    }
};

// Pitch falls from about 160 Hz to 48 Hz within the first 100 ms, the way a tuned kick's body does.
void kick (const Voice& v, int start, double gain = 1.0)
{
    double phase = 0.0;
    const int length = static_cast<int> (0.5 * v.rate);
    for (int i = 0; i < length; ++i)
    {
        const double t = i / v.rate;
        const double frequency = 48.0 + 112.0 * std::exp (-t / 0.035);
        // Accumulating phase keeps the wave continuous while the frequency falls; sin(twoPi *
        // frequency * t) would jump.
        phase += twoPi * frequency / v.rate;
        const double attack = juce::jmin (1.0, t / 0.002);
        const double body = std::sin (phase) * attack * std::exp (-t / 0.16);
        const double click = std::sin (twoPi * 1800.0 * t) * std::exp (-t / 0.003) * 0.25;
        v.add (start + i, gain * (0.95 * body + click));
    }
}

void snare (const Voice& v, int start, juce::Random& noise)
{
    double previousNoise = 0.0;
    const int length = static_cast<int> (0.3 * v.rate);
    for (int i = 0; i < length; ++i)
    {
        const double t = i / v.rate;
        const double white = noise.nextDouble() * 2.0 - 1.0;
        const double bright = white - previousNoise; // a first difference: noise without its lows
        previousNoise = white;
        const double tone = std::sin (twoPi * 185.0 * t) * std::exp (-t / 0.06);
        v.add (start + i, 0.45 * tone + 0.35 * bright * std::exp (-t / 0.09));
    }
}

void hat (const Voice& v, int start, double decay, juce::Random& noise)
{
    double a = 0.0;
    double b = 0.0;
    // The voice lasts 8 time constants, capped at 0.4 s. A closed hat (0.025) lasts 0.2 s; an open
    // one (0.12) would last 0.96 s and is cut at 0.4 s.
    const int length = static_cast<int> (juce::jmin (0.4, decay * 8.0) * v.rate);
    for (int i = 0; i < length; ++i)
    {
        const double t = i / v.rate;
        const double white = noise.nextDouble() * 2.0 - 1.0;
        // A second difference leaves mostly the top octaves.
        const double high = white - 2.0 * a + b;
        b = a;
        a = white;
        v.add (start + i, 0.09 * high * std::exp (-t / decay), 0.35);
    }
}

void bassNote (const Voice& v, int start, int length, double frequency)
{
    // An extra 10 ms past `length` lets the release ramp fall from 1 to 0 instead of stopping
    // abruptly.
    for (int i = 0; i < length + static_cast<int> (0.01 * v.rate); ++i)
    {
        const double t = i / v.rate;
        const double attack = juce::jmin (1.0, t / 0.005);
        const double release = i < length ? 1.0 : 1.0 - (i - length) / (0.01 * v.rate);
        // Dividing by tanh(1.8) brings the soft-clipped sine back to a peak of exactly 1.
        const double wave = std::tanh (1.8 * std::sin (twoPi * frequency * t)) / std::tanh (1.8);
        v.add (start + i, 0.28 * wave * attack * release * std::exp (-t / 0.5));
    }
}
} // namespace

juce::AudioBuffer<float> renderDemoLoop (double sampleRate, double tempo)
{
    // A beat measured in samples: at 120 bpm and 44100 Hz it is 22050, so two bars are 176400
    // samples.
    const double beat = 60.0 / tempo * sampleRate;
    const int bars = 2;
    juce::AudioBuffer<float> mix (2, static_cast<int> (bars * 4 * beat));
    mix.clear();

    const Voice v { mix, sampleRate };
    juce::Random noise (20240611);
    const auto at = [beat] (double beats) { return static_cast<int> (std::lround (beats * beat)); };

    for (int bar = 0; bar < bars; ++bar)
    {
        const double barStart = bar * 4.0;
        kick (v, at (barStart));
        kick (v, at (barStart + 2.0));
        snare (v, at (barStart + 1.0), noise);
        snare (v, at (barStart + 3.0), noise);
        for (int eighth = 0; eighth < 8; ++eighth)
        {
            const bool open = bar == bars - 1 && eighth == 7;
            hat (v, at (barStart + eighth * 0.5), open ? 0.12 : 0.025, noise);
        }
    }

    // A minor riff on eighths, silent on the downbeats so that each bar's first kick stands alone.
    const double riff[] = { 0.0, 55.0, 55.0, 65.41, 0.0, 55.0, 49.0, 41.2 };
    for (int bar = 0; bar < bars; ++bar)
        for (int eighth = 0; eighth < 8; ++eighth)
            if (riff[eighth] > 0.0)
                bassNote (v, at (bar * 4.0 + eighth * 0.5), at (0.42), riff[eighth]);

    const float peak = juce::jmax (mix.getMagnitude (0, 0, mix.getNumSamples()),
                                   mix.getMagnitude (1, 0, mix.getNumSamples()));
    // A silent buffer is left as it is, which avoids a division by zero.
    if (peak > 0.0f)
        mix.applyGain (0.9f / peak);
    return mix;
}

juce::AudioBuffer<float> renderLoop (const LoopScore& score)
{
    // A negative length gives an empty buffer, in which every add is dropped.
    juce::AudioBuffer<float> mix (2, juce::jmax (0, score.length));
    mix.clear();
    const Voice v { mix, score.sampleRate };
    juce::Random noise (score.seed);

    for (const int at : score.kicks)
    {
        // A spread of 3 dB gives each kick a gain between about 0.71 and 1.41.
        const double spread = score.kickLevelSpreadDb * (noise.nextDouble() * 2.0 - 1.0);
        kick (v, at, juce::Decibels::decibelsToGain (spread));
    }
    for (const int at : score.snares)
        snare (v, at, noise);
    for (const int at : score.closedHats)
        hat (v, at, 0.025, noise);
    for (const int at : score.openHats)
        hat (v, at, 0.12, noise);
    for (const auto& note : score.bass)
        bassNote (v, note.start, note.length, note.hz);
    return mix;
}

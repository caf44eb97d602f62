#pragma once

#include <juce_core/juce_core.h>

/** A short recording with one synthetic kick drum after a stretch of silence, written as a WAV
    file for a hosted plug-in to load. The silence matters: a marked region at the start of the file
    holds nothing to extract, so a sound after a restore proves that the saved markers were applied. */
struct TestKickFile
{
    static constexpr double sampleRate = 44100.0;
    static constexpr int silenceSamples = 13230; // 0.3 s
    static constexpr int kickSamples = 35280; // 0.8 s

    /** Writes the file; returns false when it cannot be written. Message thread; allocates. */
    static bool write (const juce::File& file);
};

#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

/** A picture of one extraction: the marked region (dim) and the kick (bright) drawn over each
    other from the start marker on, with a zero line and the time in milliseconds along the bottom,
    on black. Both are drawn to one scale, so the kick's level can be read against the source.
    `rootNote`, when given, is written beside the legend. */
juce::Image drawKickPlot (const juce::AudioBuffer<float>& region, const juce::AudioBuffer<float>& kick,
                          double sampleRate, int width = 1200, int height = 400,
                          const juce::String& rootNote = {});

/** Writes `image` as PNG into `file`, replacing it. Returns an empty string or what went wrong. */
juce::String writePng (const juce::Image& image, const juce::File& file);

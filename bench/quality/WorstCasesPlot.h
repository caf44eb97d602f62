#pragma once

#include "QualityRun.h"

#include <juce_dsp/juce_dsp.h>
#include <juce_graphics/juce_graphics.h>

/** One row per case: on the left the clean kick (grey) and velmora's kick (orange) over the first
    150 ms, to one scale; on the right the magnitude spectra of both over the scored 300 ms, in dB on
    a logarithmic frequency axis from 20 Hz to 20 kHz. The first channel is drawn; in a comparison, the
    kick with the switches on, with the SI-SDR they had off in the title. */
juce::Image drawWorstCases (const std::vector<const QualityRun::Outcome*>& outcomes, int width = 1400);

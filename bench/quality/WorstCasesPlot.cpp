/*
 * Renders the worst-cases picture. drawWorstCases gives each outcome one 230-pixel row: a title of
 * its scores, the first channel's waveforms of the clean and extracted kicks on the left, and
 * their spectra on the right. Each panel uses one scale for both curves: the larger peak of the
 * two waveforms on the left, and the clean spectrum's loudest bin on the right. spectrumOf
 * computes a dB spectrum, and drawSpectrum reduces it to one value per pixel column on a
 * logarithmic axis.
 */
#include "WorstCasesPlot.h"

#include <cmath>

namespace
{
const juce::Colour background = juce::Colours::black;
const juce::Colour cleanColour { 0xffc8c8c8 };
const juce::Colour kickColour { 0xffffa030 };
const juce::Colour gridColour { 0xff2c2c2c };
const juce::Colour textColour { 0xffe0e0e0 };
constexpr int rowHeight = 230;
constexpr int titleHeight = 22;

void drawWave (juce::Graphics& g, const float* data, int count, juce::Rectangle<float> area, float scale,
               juce::Colour colour)
{
    juce::Path path;
    for (int i = 0; i < count; ++i)
    {
        // Sample 0 sits at the left edge and sample count - 1 at the right, which needs count of
        // at least 2.
        const float x = area.getX() + area.getWidth() * (float) i / (float) (count - 1);
        // Scaled samples are clipped to ±1, the half-height, so a curve louder than the scale
        // flattens at the edge instead of leaving its panel.
        const float y
            = area.getCentreY() - juce::jlimit (-1.0f, 1.0f, data[i] * scale) * area.getHeight() * 0.5f;
        if (i == 0)
            path.startNewSubPath (x, y);
        else
            path.lineTo (x, y);
    }
    g.setColour (colour);
    g.strokePath (path, juce::PathStrokeType (1.2f));
}

// Magnitude in dB per bin of the whole signal under one Hann window.
std::vector<float> spectrumOf (const float* data, int count, int& size)
{
    // size is the next power of two at or above count and is passed back to the caller for mapping
    // frequency to bin; 7200 samples give size 8192 and order 13.
    size = 1;
    while (size < count)
        size *= 2;
    int order = 0;
    while ((1 << order) < size)
        ++order;
    juce::dsp::FFT fft (order);
    // The frequency-only transform works in place on 2 × size floats and leaves the magnitudes of
    // bins 0 to size / 2 at the front.
    std::vector<float> buffer ((size_t) (2 * size), 0.0f);
    for (int i = 0; i < count; ++i)
        buffer[(size_t) i]
            = data[i] * (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / count));
    fft.performFrequencyOnlyForwardTransform (buffer.data(), true);
    std::vector<float> decibels ((size_t) (size / 2 + 1));
    for (size_t k = 0; k < decibels.size(); ++k)
        decibels[k] = juce::Decibels::gainToDecibels (buffer[k], -200.0f);
    return decibels;
}

void drawSpectrum (juce::Graphics& g, const std::vector<float>& decibels, int size, double sampleRate,
                   float top, juce::Rectangle<float> area, juce::Colour colour)
{
    // The loudest bin under each pixel column, from 20 Hz to 20 kHz on a logarithmic axis, 80 dB tall.
    juce::Path path;
    bool started = false;
    const double lowest = std::log (20.0), highest = std::log (20000.0);
    for (int x = 0; x < (int) area.getWidth(); ++x)
    {
        // Column x covers 20 Hz × 1000^(x / width) up to the next column's start; at 500 pixels,
        // column 0 covers 20 Hz to about 20.3 Hz.
        const double from = std::exp (lowest + (highest - lowest) * x / area.getWidth());
        const double to = std::exp (lowest + (highest - lowest) * (x + 1) / area.getWidth());
        // Frequency f is bin f × size / sampleRate; at 48 kHz and size 16384, 20 Hz is bin 6.8, so
        // first is 6. last is at least first + 1, so each column reads at least one bin even where
        // several columns share it.
        auto first = (size_t) std::floor (from * size / sampleRate);
        auto last = std::max (first + 1, (size_t) std::ceil (to * size / sampleRate));
        // Columns past the last bin end the curve early, as above 16 kHz at a 32 kHz rate.
        if (first >= decibels.size())
            break;
        float value = -200.0f;
        for (size_t k = first; k < std::min (last, decibels.size()); ++k)
            value = std::max (value, decibels[k]);
        // A value at top sits at the area's top edge and top - 80 dB at its bottom; quieter bins
        // clamp to the bottom.
        const float y = area.getY() + juce::jlimit (0.0f, 1.0f, (top - value) / 80.0f) * area.getHeight();
        if (!started)
            path.startNewSubPath (area.getX() + (float) x, y);
        else
            path.lineTo (area.getX() + (float) x, y);
        started = true;
    }
    g.setColour (colour);
    g.strokePath (path, juce::PathStrokeType (1.2f));
}
} // namespace

juce::Image drawWorstCases (const std::vector<const QualityRun::Outcome*>& outcomes, int width)
{
    // At least one row tall, so an empty list still yields an image of nonzero size.
    const int height = std::max (1, (int) outcomes.size()) * rowHeight;
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (background);
    g.setFont (juce::Font (14.0f));

    for (size_t row = 0; row < outcomes.size(); ++row)
    {
        const auto& outcome = *outcomes[row];
        const auto rowArea
            = juce::Rectangle<float> (0.0f, (float) row * rowHeight, (float) width, (float) rowHeight);
        // The title shows the last run's scores and failure; with more than one run, the first
        // run's SI-SDR follows as the switches-off figure. Both velmora and failures must be
        // nonempty.
        const auto& scores = outcome.velmora.back();
        g.setColour (textColour);
        g.drawText (juce::String (outcome.name)
                        + juce::String::formatted ("   velmora SI-SDR %.1f dB, body %.1f dB, "
                                                   "spectral distance %.2f, bleed %.1f dB"
                                                   "   raw region SI-SDR %.1f dB",
                                                   scores.siSdr, scores.body, scores.spectralDistance,
                                                   scores.bleed, outcome.raw.siSdr)
                        + (outcome.velmora.size() > 1 ? juce::String::formatted (
                               "   switches off: SI-SDR %.1f dB", outcome.velmora.front().siSdr)
                                                      : juce::String())
                        + (outcome.failures.back().empty() ? "" : "   failed: " + outcome.failures.back()),
                    rowArea.withHeight ((float) titleHeight).reduced (8.0f, 0.0f),
                    juce::Justification::centredLeft);

        auto plots = rowArea.withTrimmedTop ((float) titleHeight).reduced (10.0f, 6.0f);
        // The waveform panel takes 55 % of the width minus a 10-pixel gap, and the spectrum takes
        // the rest.
        const auto wave = plots.removeFromLeft (plots.getWidth() * 0.55f).withTrimmedRight (10.0f);
        const auto spectrum = plots;
        g.setColour (gridColour);
        g.fillRect (wave);
        g.fillRect (spectrum);

        // At most 150 ms of waveform, fewer when the clean kick is shorter.
        const int shown
            = std::min (outcome.clean.getNumSamples(), (int) std::lround (0.15 * outcome.sampleRate));
        // With fewer than two samples or no extracted channels, the row keeps its empty grey
        // panels.
        if (shown < 2 || outcome.extracted.getNumChannels() == 0)
            continue;
        const float* clean = outcome.clean.getReadPointer (0);
        const float* kick = outcome.extracted.getReadPointer (0);
        // The shared peak starts at 1e-6, so silence divides by a small number rather than zero.
        // Both curves use 0.95 / peak, so the louder one reaches 95 % of the half-height.
        float peak = 1.0e-6f;
        for (int i = 0; i < shown; ++i)
            peak = std::max ({ peak, std::abs (clean[i]), std::abs (kick[i]) });
        drawWave (g, clean, shown, wave, 0.95f / peak, cleanColour);
        drawWave (g, kick, shown, wave, 0.95f / peak, kickColour);
        g.setColour (textColour);
        g.drawText ("0 - 150 ms", wave.reduced (4.0f), juce::Justification::bottomRight);

        int size = 0;
        // Both spectra cover the whole buffers, not only the 150 ms drawn; the size from the
        // second call maps bins for both.
        const auto cleanSpectrum = spectrumOf (clean, outcome.clean.getNumSamples(), size);
        const auto kickSpectrum = spectrumOf (kick, outcome.extracted.getNumSamples(), size);
        // The top sits 5 dB above the clean spectrum's loudest bin, so an extracted bin up to 5 dB
        // louder still shows before clamping.
        const float top = *std::max_element (cleanSpectrum.begin(), cleanSpectrum.end()) + 5.0f;
        g.setColour (juce::Colour (0xff404040));
        for (double frequency : { 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0 })
        {
            // This is the same mapping as drawSpectrum: 20 kHz / 20 Hz is 1000, so 1 kHz lands at
            // log(50) / log(1000), about 57 % of the width.
            const float x = spectrum.getX()
                + spectrum.getWidth() * (float) (std::log (frequency / 20.0) / std::log (1000.0));
            g.drawVerticalLine ((int) x, spectrum.getY(), spectrum.getBottom());
        }
        drawSpectrum (g, cleanSpectrum, size, outcome.sampleRate, top, spectrum, cleanColour);
        drawSpectrum (g, kickSpectrum, size, outcome.sampleRate, top, spectrum, kickColour);
        g.setColour (textColour);
        g.drawText ("20 Hz - 20 kHz (lines 50, 100, 200, 500 Hz, 1, 2, 5, 10 kHz), 80 dB",
                    spectrum.reduced (4.0f), juce::Justification::bottomRight);
    }
    return image;
}

/*
 * Draws an extraction's marked region and kick into an RGB image and saves images as PNG.
 * drawKickPlot places a plot area inside fixed margins and sizes the time axis to the longer of
 * the two buffers. It draws a millisecond grid and picks one amplitude scale from the larger peak.
 * It then draws the region before the kick, so the kick lies on top, and adds the legend last.
 * drawWave reduces each pixel column of the channel-averaged signal to one min/max stroke.
 * writePng replaces the target file and returns an error message or an empty string.
 */
#include "cli/KickPlot.h"

#include <cmath>

namespace
{
const juce::Colour background = juce::Colours::black;
const juce::Colour regionColour { 0xff4a6279 };
const juce::Colour kickColour { 0xffffb54a };
const juce::Colour axisColour { 0xffb0b0b0 };
const juce::Colour gridColour { 0xff262626 };
const juce::Colour zeroColour { 0xff6a6a6a };

// The top margin holds the legend text drawn at y 8 to 26; the bottom margin holds the 5-pixel
// tick marks and the 18-pixel labels placed 8 pixels below the plot.
constexpr int marginLeft = 20;
constexpr int marginRight = 20;
constexpr int marginTop = 34;
constexpr int marginBottom = 40;

// The mean of all channels at one sample: the picture shows the sum the ear hears first.
float monoSample (const juce::AudioBuffer<float>& audio, int index)
{
    float sum = 0.0f;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        sum += audio.getSample (ch, index);
    // A buffer with no channels gives 0 instead of dividing by zero.
    return audio.getNumChannels() > 0 ? sum / static_cast<float> (audio.getNumChannels()) : 0.0f;
}

// The largest absolute sample of any single channel; the channel mean drawn by drawWave can never
// exceed it, so a scale taken from it keeps the drawn wave inside the plot.
float peakOf (const juce::AudioBuffer<float>& audio)
{
    float peak = 0.0f;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        peak = juce::jmax (peak, audio.getMagnitude (ch, 0, audio.getNumSamples()));
    return peak;
}

// One vertical stroke per pixel column from the lowest to the highest sample under it, so that
// a waveform of any length keeps its outline.
void drawWave (juce::Graphics& g, const juce::AudioBuffer<float>& audio, juce::Rectangle<float> area,
               double samplesPerPixel, float scale, juce::Colour colour)
{
    g.setColour (colour);
    const int length = audio.getNumSamples();
    const float middle = area.getCentreY();
    const float halfHeight = area.getHeight() * 0.5f;

    // Columns are whole pixels; a fractional part of the plot width is dropped.
    for (int x = 0; x < static_cast<int> (area.getWidth()); ++x)
    {
        // With 2.5 samples per pixel, column 3 reads samples 7 to 9 (floor 7.5 to floor 10). With
        // 0.5, neighbouring columns share a sample, and last is forced to first + 1 so each column
        // reads at least one.
        const auto first = static_cast<int> (std::floor (x * samplesPerPixel));
        // A buffer shorter than the axis (usually the kick against the region) stops here and
        // leaves the rest of the width empty.
        if (first >= length)
            break;
        const int last = juce::jmin (
            length, juce::jmax (first + 1, static_cast<int> (std::floor ((x + 1) * samplesPerPixel))));

        float low = monoSample (audio, first);
        float high = low;
        // Join with the previous column so that a steep wave drawn sparsely stays continuous.
        if (first > 0)
        {
            const float previous = monoSample (audio, first - 1);
            low = juce::jmin (low, previous);
            high = juce::jmax (high, previous);
        }
        for (int i = first + 1; i < last; ++i)
        {
            const float value = monoSample (audio, i);
            low = juce::jmin (low, value);
            high = juce::jmax (high, value);
        }

        // Screen y grows downwards, so positive values are subtracted from the centre line; the
        // clamp keeps strokes inside the plot area.
        const float top = middle - juce::jlimit (-1.0f, 1.0f, high * scale) * halfHeight;
        const float bottom = middle - juce::jlimit (-1.0f, 1.0f, low * scale) * halfHeight;
        // A height of at least one pixel keeps a flat stretch visible as a line.
        g.fillRect (area.getX() + static_cast<float> (x), top, 1.0f, juce::jmax (1.0f, bottom - top));
    }
}

// The smallest "round" step that puts at most about ten labels along the axis.
double tickStepMilliseconds (double totalMilliseconds)
{
    // 180 ms gives 18 labels at 10 ms but 9 at 20 ms, so 20 ms is chosen; beyond 10 s the fallback
    // of 2000 ms can give more than ten.
    for (double step : { 1.0, 2.0, 5.0, 10.0, 20.0, 25.0, 50.0, 100.0, 200.0, 250.0, 500.0, 1000.0 })
        if (totalMilliseconds / step <= 10.0)
            return step;
    return 2000.0;
}
} // namespace

juce::Image drawKickPlot (const juce::AudioBuffer<float>& region, const juce::AudioBuffer<float>& kick,
                          double sampleRate, int width, int height, const juce::String& rootNote)
{
    // The final argument clears the new image before drawing.
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (background);

    const auto area = juce::Rectangle<int> (marginLeft, marginTop, width - marginLeft - marginRight,
                                            height - marginTop - marginBottom)
                          .toFloat();
    // At least one sample, so two empty buffers still give a non-zero divisor for the pixel and
    // millisecond scales.
    const int totalSamples = juce::jmax (1, juce::jmax (region.getNumSamples(), kick.getNumSamples()));
    const double samplesPerPixel = totalSamples / static_cast<double> (area.getWidth());
    const double totalMilliseconds = totalSamples * 1000.0 / sampleRate;

    // Time grid and axis labels.
    const double step = tickStepMilliseconds (totalMilliseconds);
    g.setFont (juce::Font (14.0f));
    // The small tolerance keeps the last tick when repeated addition lands just above the total;
    // 100 ms with a 10 ms step draws 11 ticks, from 0 to 100.
    for (double ms = 0.0; ms <= totalMilliseconds + 1e-9; ms += step)
    {
        const float x = area.getX() + static_cast<float> (ms / totalMilliseconds * area.getWidth());
        g.setColour (gridColour);
        g.drawVerticalLine (juce::roundToInt (x), area.getY(), area.getBottom());
        g.setColour (axisColour);
        g.drawVerticalLine (juce::roundToInt (x), area.getBottom(), area.getBottom() + 5.0f);
        const auto label = juce::String (juce::roundToInt (ms)) + " ms";
        // An 80-pixel label is centred on its tick; constrainedWithin shifts the first label,
        // which would start at x = -20, back inside the image.
        const auto labelArea = juce::Rectangle<float> (x - 40.0f, area.getBottom() + 8.0f, 80.0f, 18.0f);
        g.drawText (label, labelArea.constrainedWithin (image.getBounds().toFloat()),
                    juce::Justification::centred);
    }

    // One scale for both, so that the larger of the two just fills the height.
    const float peak = juce::jmax (peakOf (region), peakOf (kick), 1.0e-6f);
    // Leaves 5% headroom: a peak of 0.5 gives a scale of 1.9, so the loudest sample reaches 0.95
    // of the half-height.
    const float scale = 0.95f / peak;

    g.setColour (zeroColour);
    g.drawHorizontalLine (juce::roundToInt (area.getCentreY()), area.getX(), area.getRight());

    drawWave (g, region, area, samplesPerPixel, scale, regionColour);
    drawWave (g, kick, area, samplesPerPixel, scale, kickColour);

    // Legend.
    g.setFont (juce::Font (15.0f));
    g.setColour (regionColour);
    g.drawText ("region", marginLeft, 8, 60, 18, juce::Justification::centredLeft);
    g.setColour (kickColour);
    g.drawText ("kick", marginLeft + 64, 8, 50, 18, juce::Justification::centredLeft);
    if (rootNote.isNotEmpty())
        g.drawText ("root " + rootNote, marginLeft + 118, 8, 160, 18, juce::Justification::centredLeft);
    g.setColour (axisColour);
    // The rate is printed without decimals and the peak with three, as in "44100 Hz, scale
    // ±0.812".
    g.drawText (juce::String (sampleRate, 0) + " Hz, scale " + juce::String::fromUTF8 ("\u00b1")
                    + juce::String (peak, 3),
                width - marginRight - 400, 8, 400, 18, juce::Justification::centredRight);

    return image;
}

juce::String writePng (const juce::Image& image, const juce::File& file)
{
    // A juce::FileOutputStream on an existing file appends at its end, so the old file must go
    // first; deleteFile also succeeds when there is no file.
    if (!file.deleteFile())
        return "cannot replace " + file.getFullPathName();

    juce::FileOutputStream stream (file);
    if (stream.failedToOpen())
        return "cannot create " + file.getFullPathName();

    juce::PNGImageFormat png;
    if (!png.writeImageToStream (image, stream))
        return "cannot write " + file.getFullPathName();
    // Flushing first makes buffered write errors show in the status checked next.
    stream.flush();
    if (!stream.getStatus().wasOk())
        return "cannot write " + file.getFullPathName();
    return {};
}

/*
 * Draws the output and input waveforms of the latest extraction over a zero line, with four
 * envelope layers above them that the user can edit. setOutput points the view at buffers and
 * envelopes owned elsewhere, resets the slider's range and zoom, and gives each layer its envelope
 * and value scale. Each slider move then goes through updateViewRange to every layer's view
 * window. paint keeps the waveforms in a cached image keyed by PictureKey and redraws that image
 * only when the key changes. dataLock is held while painting and while adding a breakpoint; it is
 * either the owner's lock or a private one.
 */
#include "editor/OutputComponent.h"

#include <algorithm>
#include <cmath>
#include <iterator>

// Maps a height fraction to a value and back. unscale must undo scale so that a breakpoint sits at
// the height where it was placed: h 0.5 gives 0.25, and sqrt brings 0.25 back to 0.5.
const OutputComponent::Scale OutputComponent::mixScale {
    [] (double h) { return h * h; }, // finer steps near zero, where small mixes differ most
    [] (double v) { return std::sqrt (v); },
};
const OutputComponent::Scale OutputComponent::linearScale {
    [] (double h) { return h; },
    [] (double v) { return v; },
};
// The top of the graph is 0 and the bottom is 1; the noise and tonal layers use this.
const OutputComponent::Scale OutputComponent::invertedScale {
    [] (double h) { return 1.0 - h; },
    [] (double v) { return 1.0 - v; },
};

OutputComponent::OutputComponent (Theme& themeToUse)
    : theme (&themeToUse)
    , mixEnvelopeComponent (themeToUse)
    , sensitivityEnvelopeComponent (themeToUse)
    , noiseEnvelopeComponent (themeToUse)
    , tonalEnvelopeComponent (themeToUse)
    , focusedEnvelopeComponent (&mixEnvelopeComponent)
    , layers { &mixEnvelopeComponent, &sensitivityEnvelopeComponent, &noiseEnvelopeComponent,
               &tonalEnvelopeComponent }
{
    // The slider is added before the layers, so it lies beneath them in z-order.
    addAndMakeVisible (xySlider);
    xySlider.onViewRangeChange = [this] { updateViewRange(); };
    xySlider.onDoubleClick = [this] (const juce::MouseEvent& e) { addBreakpoint (e); };

    const juce::Colour* colours[] = { &themeToUse.mixEnvelopeColor, &themeToUse.sensitivityEnvelopeColor,
                                      &themeToUse.noiseEnvelopeColor, &themeToUse.tonalEnvelopeColor };

    // The colour at index i goes with the layer at index i. Layers stay disabled until setOutput
    // enables them.
    for (int i = 0; i < 4; ++i)
    {
        layers[i]->setEnabled (false);
        layers[i]->breakpointColour = colours[i];
        addAndMakeVisible (*layers[i]);
    }
}

void OutputComponent::setOutput (juce::AudioBuffer<float>* output, juce::AudioBuffer<float>* input,
                                 BreakpointEnvelope* mix, bool mixEnabled, BreakpointEnvelope* sensitivity,
                                 bool sensitivityEnabled, BreakpointEnvelope* noise, bool noiseEnabled,
                                 BreakpointEnvelope* tonal, bool tonalEnabled, int newStartSample,
                                 int newEndSample)
{
    outputWaveformBuffer = output;
    inputWaveformBuffer = input;
    mixEnvelope = mix;
    sensitivityEnvelope = sensitivity;
    noiseEnvelope = noise;
    tonalEnvelope = tonal;

    const int length = output == nullptr ? 0 : output->getNumSamples();
    // The range is 0 to length - 1, and never shorter than 0 to 1: 1000 samples give 0 to 999,
    // while an empty or missing buffer gives 0 to 1.
    xySlider.range = juce::NormalisableRange<double> (0.0, (double) (juce::jmax (length, 2) - 1), 1.0, 0.1);

    // A new result of the same region keeps the user's zoom; a moved end marker means a different
    // kick, which is shown whole.
    xySlider.setZoom (xySlider.zoom);
    ++generation; // the buffers may hold a new result under the same pointers

    // A zoom of zero means no view has been set yet. endSample still holds the previous marker
    // here, so this check must come before the assignment below.
    if (xySlider.zoom == 0 || newEndSample != endSample)
        xySlider.setZoom (length);

    startSample = newStartSample;
    endSample = newEndSample;

    BreakpointEnvelope* envelopes[] = { mix, sensitivity, noise, tonal };
    const bool enabled[] = { mixEnabled, sensitivityEnabled, noiseEnabled, tonalEnabled };
    const Scale* scales[] = { &mixScale, &linearScale, &invertedScale, &invertedScale };

    // The callbacks are set again on every call. onFocus makes the layer touched last the target
    // of a double-click breakpoint.
    for (int i = 0; i < 4; ++i)
    {
        auto* layer = layers[i];
        layer->onChange = [this] { onChange(); };
        layer->onFocus = [this, layer] { focusedEnvelopeComponent = layer; };
        layer->setEnvelopeData (envelopes[i], scales[i]->scale, scales[i]->unscale);
        // The window is centred on position with half the zoom on each side, using integer
        // division: position 500 and zoom 200 give 400 to 600.
        layer->viewStart = xySlider.position - xySlider.zoom / 2;
        layer->viewEnd = xySlider.position + xySlider.zoom / 2;
        layer->updateBreakpointComponentPositions();
        layer->setEnabled (enabled[i]);
    }

    repaint();
}

// Only the pointer is kept, so the lock must outlive this component and its layers.
void OutputComponent::setDataLock (const juce::CriticalSection& lock)
{
    dataLock = &lock;
    for (auto* layer : layers)
        layer->envelopeLock = &lock;
}

void OutputComponent::updateViewRange()
{
    for (auto* layer : layers)
    {
        // The same window as in setOutput; breakpoint positions are recomputed from it.
        layer->viewStart = xySlider.position - xySlider.zoom / 2;
        layer->viewEnd = xySlider.position + xySlider.zoom / 2;
        layer->updateBreakpointComponentPositions();
    }

    repaint();
}

void OutputComponent::addBreakpoint (const juce::MouseEvent& e)
{
    // The lock is held for the whole edit, so the envelope cannot be replaced between the insert
    // and the render.
    const juce::ScopedLock lock (*dataLock);
    auto& layer = *focusedEnvelopeComponent;
    auto* envelope = layer.envelope;

    if (envelope == nullptr)
        return;

    const auto& a = layer.graphArea;
    // The mouse row is clamped into graphArea and flipped so that the top is 1: with a height of
    // 101, py 25 gives h = 1 - 25/100 = 0.75.
    const int py = juce::jlimit (a.getY(), a.getBottom() - 1, juce::roundToInt (e.position.y)) - a.getY();
    const double h = 1.0 - (double) py / (double) juce::jmax (1, a.getHeight() - 1);
    const int px = juce::jlimit (a.getX(), a.getRight() - 1, juce::roundToInt (e.position.x)) - a.getX();
    // The column is scaled by samples per pixel: width 401 over view 0 to 800 gives 2 samples per
    // pixel, so px 100 lands 200 samples after viewStart.
    const float u = (float) px
        * ((float) (int) (layer.viewEnd - layer.viewStart) / (float) juce::jmax (1, a.getWidth() - 1));

    Segment breakpoint;
    breakpoint.x = juce::jlimit<int64_t> (0, (int64_t) envelope->buffer.size() - 1,
                                          (int64_t) (int) (u + (float) layer.viewStart));
    // The height goes through the layer's scale (mixScale turns 0.75 into 0.5625) and is then
    // clamped to the envelope's own limits.
    breakpoint.y = juce::jlimit (envelope->minY, envelope->maxY, layer.yScalingFunction (h));

    auto& segments = envelope->segments;
    // upper_bound keeps the segments sorted by x and puts a new breakpoint after any that share
    // its x.
    const auto at = std::upper_bound (segments.begin(), segments.end(), breakpoint.x,
                                      [] (int64_t x, const Segment& s) { return x < s.x; });
    const auto index = (int) (at - segments.begin());
    segments.insert (at, breakpoint);
    // Only the new segment and its neighbours are rendered again. The breakpoint components, the
    // owner and the layer are updated in that order afterwards.
    envelope->renderSegmentAndAffectedNeighboursInBuffer (index);

    layer.syncBreakpointComponents (envelope);
    layer.onChange();
    layer.repaint();
}

void OutputComponent::resized()
{
    const int g = theme->gridUnitSlider;
    xySlider.setBounds (getLocalBounds());

    for (auto* layer : layers)
    {
        layer->breakpointSize = g + 1;
        layer->setBounds (getLocalBounds());
    }

    // The graph is inset by half a breakpoint's size at the top and bottom: g 11 gives a size of
    // 12 and a half of 6, so y is 6 and the height is getHeight() - 11.
    const int half = (g + 1) / 2;
    graphArea = { 0, half, getWidth(), getHeight() + 1 - 2 * half };
}

bool OutputComponent::PictureKey::operator== (const PictureKey& other) const
{
    // The three theme colours count as well, so a colour change redraws the cached image.
    return output == other.output && input == other.input && zoom == other.zoom && position == other.position
        && width == other.width && height == other.height && generation == other.generation
        && scale == other.scale
        && std::equal (std::begin (colours), std::end (colours), std::begin (other.colours));
}

void OutputComponent::paint (juce::Graphics& g)
{
    const juce::ScopedLock lock (*dataLock);
    // Nothing is drawn while the component is disabled, has no output, or has no size.
    if (!isEnabled() || outputWaveformBuffer == nullptr || getWidth() <= 0 || getHeight() <= 0)
        return;

    // The image is made in device pixels: at scale 2, a 300x100 view gets a 600x200 image, which
    // is drawn back into 300x100.
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const PictureKey key { outputWaveformBuffer,
                           inputWaveformBuffer,
                           xySlider.zoom,
                           xySlider.position,
                           getWidth(),
                           getHeight(),
                           generation,
                           scale,
                           { theme->outputGraphZeroLineColor.getARGB(),
                             theme->extractionInputWaveformColor.getARGB(),
                             theme->extractionOutputWaveformColor.getARGB() } };

    // The default key has generation -1 and no image, so the first paint always draws.
    if (!(key == pictureKey) || !picture.isValid())
    {
        picture
            = juce::Image (juce::Image::ARGB, juce::jmax (1, juce::roundToInt ((float) getWidth() * scale)),
                           juce::jmax (1, juce::roundToInt ((float) getHeight() * scale)), true);
        juce::Graphics pictureGraphics (picture);
        pictureGraphics.addTransform (juce::AffineTransform::scale (scale));
        drawWaveforms (pictureGraphics);
        pictureKey = key;
    }

    g.drawImage (picture, 0, 0, getWidth(), getHeight(), 0, 0, picture.getWidth(), picture.getHeight());
}

void OutputComponent::drawWaveforms (juce::Graphics& g) const
{
    const auto& a = graphArea;
    g.setColour (theme->outputGraphZeroLineColor);
    g.fillRect (a.getX(), a.getY() + a.getHeight() / 2, getWidth(), 1);

    // An empty output shows only the zero line.
    if (outputWaveformBuffer->getNumSamples() < 1)
        return;

    // The input is drawn first, so the output lies on top of it.
    if (inputWaveformBuffer != nullptr)
    {
        g.setColour (theme->extractionInputWaveformColor);
        drawWaveform (g, *inputWaveformBuffer);
    }

    g.setColour (theme->extractionOutputWaveformColor);
    drawWaveform (g, *outputWaveformBuffer);
}

void OutputComponent::drawWaveform (juce::Graphics& g, const juce::AudioBuffer<float>& buffer) const
{
    const auto& a = graphArea;
    const int zoom = xySlider.zoom;
    const int start = (int) (xySlider.position - zoom / 2);
    const int length = buffer.getNumSamples();

    // The first sample b[start] is read before the loops, so start must lie inside the buffer.
    if (start >= length || start < 0 || buffer.getNumChannels() == 0)
        return;

    const float cy = (float) (a.getY() + a.getHeight() / 2);
    // A sample of ±1.0 reaches 2 pixels inside the top or bottom edge of graphArea.
    const float s = (float) (a.getHeight() - 4) * 0.5f;
    const int columns = a.getWidth() - 4;
    // r is samples per column: zoom 2000 over 500 columns gives r = 4.
    const float r = columns > 0 ? (float) zoom / (float) columns : 0.0f;

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        const float* b = buffer.getReadPointer (channel);
        juce::Path path;
        path.preallocateSpace (3 * 2 * juce::jmax (0, columns) + 3);
        path.startNewSubPath (0.0f, cy - b[start] * s);

        if (columns > 0)
        {
            // With more than one sample per column, each column draws the range between its
            // minimum and maximum.
            if (r > 1.0f)
            {
                // ceil lets neighbouring columns overlap rather than skip samples: r 4.5 reads 5
                // samples per column.
                const int span = (int) std::ceil (r);

                for (int j = 0; j < columns; ++j)
                {
                    const int i = (int) ((float) j * r + (float) start);

                    // Columns past the end of the buffer add no points.
                    if (i >= length)
                        continue;

                    const int end = juce::jmin (length, i + span);
                    float low = b[i], high = b[i];
                    bool lowCameLast = false;

                    for (int k = i + 1; k < end; ++k)
                    {
                        if (b[k] > high)
                        {
                            high = b[k];
                            lowCameLast = false;
                        }
                        else if (b[k] < low)
                        {
                            low = b[k];
                            lowCameLast = true;
                        }
                    }

                    // The extreme reached last is drawn on the right, so that the line runs on into
                    // the next column from where the signal went.
                    const float first = lowCameLast ? high : low;
                    const float second = lowCameLast ? low : high;
                    path.lineTo ((float) j - 0.5f, cy - first * s);
                    path.lineTo ((float) j + 0.5f, cy - second * s);
                }
            }
            else
            {
                const float centre = (float) ((double) a.getY() + (double) a.getHeight() * 0.5);
                float previous = 0.0f;

                for (int j = 0; j < columns; ++j)
                {
                    const int i = (int) ((float) j * r + (float) start);

                    if (i >= length)
                        continue;

                    // A point is added only where the value changes, and always at the last
                    // column, so a flat run becomes one straight segment.
                    if (b[i] != previous || j == columns - 1)
                        path.lineTo ((float) j, centre - b[i] * s);

                    previous = b[i];
                }
            }
        }

        g.strokePath (path, juce::PathStrokeType (1.2f));
    }
}

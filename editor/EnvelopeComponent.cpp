#include "editor/EnvelopeComponent.h"

#include <cmath>

EnvelopeComponent::EnvelopeComponent (Theme& themeToUse)
    : theme (themeToUse)
    , breakpointSize (themeToUse.gridUnitSlider + 1)
    , breakpointColour (&themeToUse.fontMainColor)
{
    setInterceptsMouseClicks (false, true);
    setRepaintsOnMouseActivity (true);
    setOpaque (false);
}

juce::Point<int> EnvelopeComponent::positionOf (const Segment& breakpoint) const
{
    const auto& a = graphArea;
    const double span = viewEnd - viewStart;
    // nearbyint rounds halves to even, so that a breakpoint halfway between two pixels goes the
    // same way every time it is placed.
    const int cx = span == 0.0 ? a.getX()
                               : a.getX()
            + (int) std::nearbyint ((float) ((a.getWidth() - 1) * ((double) (int) breakpoint.x - viewStart))
                                    / (float) span);
    const int cy = (int) ((float) a.getY()
                          + (float) (a.getHeight() - 1) * (float) (1.0 - yUnscalingFunction (breakpoint.y)));
    return { cx, cy };
}

int64_t EnvelopeComponent::sampleAt (int cx) const
{
    const auto& a = graphArea;
    const float samplesPerPixel
        = (float) (int) (viewEnd - viewStart) / (float) juce::jmax (1, a.getWidth() - 1);
    return (int64_t) (int) ((float) (cx - a.getX()) * samplesPerPixel + (float) viewStart);
}

double EnvelopeComponent::valueAt (int cy) const
{
    const auto& a = graphArea;
    return yScalingFunction (1.0 - (double) (cy - a.getY()) / (double) juce::jmax (1, a.getHeight() - 1));
}

juce::String EnvelopeComponent::tooltipFor (const Segment& breakpoint) const
{
    return juce::String (yUnscalingFunction (breakpoint.y) * 100.0, 1) + "%";
}

void EnvelopeComponent::setEnvelopeData (BreakpointEnvelope* newEnvelope,
                                         std::function<double (double)> scaling,
                                         std::function<double (double)> unscaling)
{
    envelope = newEnvelope;
    yScalingFunction = std::move (scaling);
    yUnscalingFunction = std::move (unscaling);
    syncBreakpointComponents (newEnvelope);
    repaint();
}

void EnvelopeComponent::syncBreakpointComponents (BreakpointEnvelope* newEnvelope)
{
    const juce::ScopedLock lock (*envelopeLock);
    envelope = newEnvelope;
    const size_t n = envelope == nullptr ? 0 : envelope->segments.size();

    while (breakpointComponents.size() > n)
    {
        removeChildComponent (breakpointComponents.back().get());
        breakpointComponents.pop_back();
    }

    while (breakpointComponents.size() < n)
    {
        auto handle = std::make_unique<BreakpointComponent>();
        handle->setSize (breakpointSize, breakpointSize);
        handle->colour = breakpointColour;
        handle->setAlwaysOnTop (true);
        handle->setMouseCursor (juce::MouseCursor::UpDownLeftRightResizeCursor);
        handle->setRepaintsOnMouseActivity (true);
        addAndMakeVisible (*handle);
        breakpointComponents.push_back (std::move (handle));
    }

    for (size_t i = 0; i < n; ++i)
    {
        auto& handle = *breakpointComponents[i];
        const auto& breakpoint = envelope->segments.at (i);
        handle.setTooltip (tooltipFor (breakpoint));
        handle.setCentrePosition (positionOf (breakpoint));
        handle.onDrag = [this, i] { moveBreakpoint (i); };
        handle.onDelete = [this, i] { deleteBreakpoint (i); };
        handle.onFocus = [this] { onFocus(); };
    }
}

void EnvelopeComponent::updateBreakpointComponentPositions()
{
    const juce::ScopedLock lock (*envelopeLock);
    if (envelope == nullptr)
        return;

    for (size_t i = 0; i < breakpointComponents.size(); ++i)
    {
        const auto& breakpoint = envelope->segments.at (i);
        breakpointComponents[i]->setCentrePosition (positionOf (breakpoint));
        breakpointComponents[i]->setTooltip (tooltipFor (breakpoint));
    }

    repaint();
}

void EnvelopeComponent::resized()
{
    const int half = breakpointSize / 2;
    graphArea = { 0, half, getWidth(), getHeight() + 1 - 2 * half };
    updateBreakpointComponentPositions();
}

juce::Rectangle<int> EnvelopeComponent::areaAffectedByMoving (size_t index) const
{
    // The handle stays between its neighbours, so the strip between them holds its old and its new
    // place and both line pieces that meet there.
    const int left = index > 0 ? breakpointComponents.at (index - 1)->getX() : 0;
    const int right = index + 1 < breakpointComponents.size()
        ? breakpointComponents.at (index + 1)->getRight()
        : getWidth();
    return { left - 1, 0, right - left + 2, getHeight() };
}

void EnvelopeComponent::moveBreakpoint (size_t index)
{
    const juce::ScopedLock lock (*envelopeLock);
    // A restore on another thread may have shortened the envelope before the handles follow it.
    if (index >= envelope->segments.size() || index >= breakpointComponents.size())
        return;

    auto& handle = *breakpointComponents.at (index);
    auto& segments = envelope->segments;
    const auto& a = graphArea;
    const auto centre = handle.getBounds().getCentre();

    int cx = juce::jlimit (a.getX(), a.getX() + a.getWidth() - 1, centre.x);
    const int cy = juce::jlimit (a.getY(), a.getY() + a.getHeight() - 1, centre.y);

    const int leftLimit = index > 0 ? breakpointComponents[index - 1]->getBounds().getCentreX() : a.getX();
    const int rightLimit = index + 1 < breakpointComponents.size()
        ? breakpointComponents[index + 1]->getBounds().getCentreX()
        : a.getX() + a.getWidth() - 1;
    cx = juce::jlimit (juce::jmin (leftLimit, rightLimit), rightLimit, cx);
    handle.setCentrePosition (cx, cy);

    // Handles that share a pixel can stand for different samples (the pixel of a breakpoint is rounded,
    // the sample of a pixel truncated), so the sample is held between the neighbours' samples as well:
    // without that a handle dropped on its left neighbour's pixel could land before it, and the
    // breakpoints would no longer be in order. The envelope's own length bounds it too, for views that
    // reach past its end.
    const int64_t lastSample = (int64_t) envelope->buffer.size() - 1;
    const int64_t lowest = index > 0 ? segments.at (index - 1).x : 0;
    const int64_t highest = index + 1 < segments.size() ? segments.at (index + 1).x : lastSample;
    const int64_t x
        = juce::jlimit<int64_t> (juce::jmax<int64_t> (0, lowest),
                                 juce::jmax<int64_t> (0, juce::jmin (highest, lastSample)), sampleAt (cx));

    auto& breakpoint = segments.at (index);
    breakpoint = { x, valueAt (cy), 0.0 };
    envelope->renderSegmentAndAffectedNeighboursInBuffer ((int) index);

    // Breakpoints that now share this one's sample start spans that begin there; the span just
    // rendered wrote that sample last, where a full render lets the last of them write it.
    for (size_t next = index + 1; next < segments.size() && segments[next].x == x; ++next)
        envelope->renderSegmentInBuffer ((int) next);

    handle.setTooltip (tooltipFor (breakpoint));
    onChange();
    // Only the strip that changed: the waveform under this transparent layer is redrawn with it,
    // and on a long kick most of its cost lies outside the strip.
    repaint (areaAffectedByMoving (index));
}

void EnvelopeComponent::deleteBreakpoint (size_t index)
{
    const juce::ScopedLock lock (*envelopeLock);
    if (envelope->segments.size() > 1 && index < envelope->segments.size())
    {
        envelope->segments.erase (envelope->segments.begin() + (std::ptrdiff_t) index);
        envelope->renderEnvelopeInBuffer();
    }

    syncBreakpointComponents (envelope);
    onChange();
    repaint();
}

void EnvelopeComponent::paint (juce::Graphics& g)
{
    const juce::ScopedLock lock (*envelopeLock);
    if (!isEnabled() || envelope == nullptr || viewEnd == viewStart || envelope->segments.empty())
        return;

    const auto& segments = envelope->segments;
    const auto first = positionOf ({ 0, segments.front().y, 0.0 });
    const auto last = positionOf ({ (int64_t) envelope->buffer.size() - 1, segments.back().y, 0.0 });

    juce::Path line;
    line.startNewSubPath ((float) first.x + 0.5f, (float) first.y + 0.5f);

    for (const auto& handle : breakpointComponents)
    {
        const auto centre = handle->getBounds().getCentre();
        line.lineTo ((float) centre.x + 0.5f, (float) centre.y + 0.5f);
    }

    line.lineTo ((float) last.x + 0.5f, (float) last.y + 0.5f);
    g.setColour (theme.envelopeLineColor);
    g.strokePath (line, juce::PathStrokeType (1.0f));
}

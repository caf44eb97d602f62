#include "editor/XYSlider.h"

XYSlider::XYSlider()
{
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
}

juce::Range<double> XYSlider::legalCentres (int zoomValue) const
{
    const int half = zoomValue / 2;
    const double lo = range.start + half;
    const double hi = juce::jmax (juce::jmax (range.end, range.start) - half, lo);
    return { lo, hi };
}

float XYSlider::samplesPerPixel (int zoomValue) const
{
    // A surface laid out with no width gets no mouse events; the guard only keeps the arithmetic finite.
    return (float) zoomValue / (float) juce::jmax (1, getWidth());
}

void XYSlider::setZoom (int newZoom)
{
    zoom = (int) range.snapToLegalValue ((double) newZoom);
    position = (int) legalCentres (zoom).clipValue ((double) position);
}

void XYSlider::mouseDown (const juce::MouseEvent& e)
{
    mouseDownPosition = e.getPosition();
    zoomProportionAtMouseDown = range.convertTo0to1 ((double) zoom);
    positionAtMouseDown = position;
    anchorSample = (int) ((float) (position - zoom / 2) + (float) e.x * samplesPerPixel (zoom));
}

void XYSlider::mouseDrag (const juce::MouseEvent& e)
{
    const int pan
        = (int) ((mouseDownPosition.x - e.x) * ((double) zoom / (double) juce::jmax (1, getWidth())));

    const double proportion
        = juce::jlimit (0.0, 1.0, (mouseDownPosition.y - e.y) / 800.0 + zoomProportionAtMouseDown);
    // Rounded, not truncated: the round trip through the skewed proportion lands a hair below many
    // whole zooms (441 comes back as 440.99999999999994), and truncating would shrink the view by one
    // sample with every sideways drag.
    zoom = juce::roundToInt (range.convertFrom0to1 (proportion));

    // The view scrolled by the drag, kept inside the range, then shifted so that the sample grabbed at
    // the press is under the mouse again. The shift starts from the kept-inside centre: starting from
    // the unclamped one would move the grabbed sample away by as much as the clamping did, which is
    // what zooming out near either end of the file would otherwise do.
    const auto centres = legalCentres (zoom);
    const int centre = (int) centres.clipValue ((double) (positionAtMouseDown + pan));
    const int underMouse = (int) ((float) (centre - zoom / 2) + (float) e.x * samplesPerPixel (zoom));

    position = (int) centres.clipValue ((double) (centre + (int) (anchorSample - underMouse)));
    onViewRangeChange();
}

void XYSlider::mouseDoubleClick (const juce::MouseEvent& e)
{
    onDoubleClick (e);
}

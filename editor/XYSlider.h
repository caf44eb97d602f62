#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The invisible surface over a waveform that turns mouse drags into zoom and scroll.

    zoom is the number of samples in view and position the sample at the view's centre. Dragging
    sideways scrolls the content with the mouse; dragging up zooms out and down zooms in (800 pixels
    sweep the whole range), keeping the sample that was under the mouse at the press under it. */
class XYSlider : public juce::Component
{
public:
    XYSlider();

    /** Called after every drag step that changed the view; not called by setZoom. */
    std::function<void()> onViewRangeChange = [] {};
    std::function<void (const juce::MouseEvent&)> onDoubleClick = [] (const juce::MouseEvent&) {};

    /** The allowed zoom values; the owner sets it. */
    juce::NormalisableRange<double> range { 0.0, 1.0 };
    int zoom = 0;
    int position = 0;

    /** Sets the zoom to the nearest allowed value and keeps the view inside the range. */
    void setZoom (int newZoom);

    void paint (juce::Graphics&) override { }
    void resized() override { }
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

private:
    double zoomProportionAtMouseDown = 0.0;
    int positionAtMouseDown = 0;
    double anchorSample = 0.0;
    juce::Point<int> mouseDownPosition;

    // The centre positions that keep a view of this zoom inside the range.
    juce::Range<double> legalCentres (int zoomValue) const;
    float samplesPerPixel (int zoomValue) const;
};

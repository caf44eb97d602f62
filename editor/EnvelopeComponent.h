#pragma once

#include "editor/BreakpointComponent.h"
#include "editor/Theme.h"
#include "extraction/dsp/BreakpointEnvelope.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

/** One envelope as an editable layer: a handle per breakpoint over a thin line through them.

    Edits go straight into the envelope it is pointed at (not owned) and re-render only the spans a
    move touches; onChange follows every edit. The layer lets clicks on its empty space through to
    whatever lies below it. Message thread only. */
class EnvelopeComponent : public juce::Component
{
public:
    explicit EnvelopeComponent (Theme& theme);

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Points the layer at an envelope and its value scale, and makes the handles match it. */
    void setEnvelopeData (BreakpointEnvelope* envelope, std::function<double (double)> yScalingFunction,
                          std::function<double (double)> yUnscalingFunction);

    /** Creates or removes handles until there is one per breakpoint, then places and rebinds them all. */
    void syncBreakpointComponents (BreakpointEnvelope* envelope);

    /** Moves every handle onto its breakpoint; the owner calls it after changing the view or the size. */
    void updateBreakpointComponentPositions();

    /** Where a breakpoint's handle is centred, and the breakpoint a handle centred there stands for. */
    juce::Point<int> positionOf (const Segment& breakpoint) const;
    int64_t sampleAt (int cx) const;
    double valueAt (int cy) const;

    juce::String tooltipFor (const Segment& breakpoint) const;

    /** The strip of the layer that a move of breakpoint `index` can change: from its left neighbour's
        handle to its right neighbour's (the edges for the first and the last), full height. */
    juce::Rectangle<int> areaAffectedByMoving (size_t index) const;

    std::vector<std::unique_ptr<BreakpointComponent>> breakpointComponents;
    std::function<void()> onChange = [] {};
    std::function<void()> onFocus = [] {};
    Theme& theme;
    juce::Rectangle<int> graphArea;
    int breakpointSize;
    const juce::Colour* breakpointColour;
    BreakpointEnvelope* envelope = nullptr;
    /** From the height fraction (0 at the bottom of the area, 1 at the top) to the value, and back. */
    std::function<double (double)> yScalingFunction = [] (double h) { return h; };
    std::function<double (double)> yUnscalingFunction = [] (double v) { return v; };
    /** The sample positions at the left and right edges of the area. */
    double viewStart = 0.0;
    double viewEnd = 0.0;

    /** Held around every read and every edit of the envelope. An owner whose envelope another thread
        may replace (a host restoring a saved state) points it at the lock that thread takes. */
    const juce::CriticalSection* envelopeLock = &unsharedLock;

private:
    juce::CriticalSection unsharedLock;

    void moveBreakpoint (size_t index);
    void deleteBreakpoint (size_t index);
};

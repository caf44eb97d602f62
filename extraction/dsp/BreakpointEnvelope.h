#pragma once

#include <cstdint>
#include <vector>

/** One breakpoint of a drawn curve: a sample position, a value and a curvature that is kept
    and saved but not yet drawn. */
struct Segment
{
    int64_t x = 0;
    double y = 0.0;
    double slope = 0.0;
};

/** A piecewise-linear curve drawn by the user, rendered into one double per sample.

    A value type: copies are deep. Not thread-safe; each instance belongs to one thread at a time
    (the extraction thread only ever works on its own copies). Rendering allocates only when the
    length changes. */
class BreakpointEnvelope
{
public:
    BreakpointEnvelope() = default;

    /** Replaces length, bounds and breakpoints, then clamps, sorts and renders. */
    void setData (long length, double minY, double maxY, const std::vector<Segment>& segments);

    /** Changes only the length; breakpoints past the new end are pulled onto the last sample. */
    void setLength (long length);

    void renderEnvelopeInBuffer();
    void renderSegmentInBuffer (int index);

    /** Renders just the spans a move of breakpoint `index` can change: cheap enough per drag step. */
    void renderSegmentAndAffectedNeighboursInBuffer (int index);

    void sortSegments();

    std::vector<Segment> segments;
    std::vector<double> buffer;
    double minY = 0.0;
    double maxY = 1.0;

private:
    void normalise();
    void renderLeadIn();
};

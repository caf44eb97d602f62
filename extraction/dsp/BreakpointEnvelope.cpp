#include "extraction/dsp/BreakpointEnvelope.h"

#include <algorithm>
#include <stdexcept>

namespace
{
// A span is written through a raw pointer for speed, so its whole index range is tested once up
// front: an edit that broke the invariants throws instead of writing outside the buffer.
void requireSampleRange (const std::vector<double>& buffer, int64_t first, int64_t last)
{
    if (first < 0 || last >= static_cast<int64_t> (buffer.size()))
        throw std::out_of_range ("BreakpointEnvelope: sample index outside the buffer");
}
} // namespace

void BreakpointEnvelope::setData (long length, double newMinY, double newMaxY,
                                  const std::vector<Segment>& newSegments)
{
    buffer.resize (static_cast<size_t> (std::max (length, 1L)), 0.0);
    minY = newMinY;
    maxY = newMaxY;
    segments = newSegments;
    normalise();
}

void BreakpointEnvelope::setLength (long length)
{
    buffer.resize (static_cast<size_t> (std::max (length, 1L)), 0.0);
    normalise();
}

void BreakpointEnvelope::normalise()
{
    if (segments.empty())
        segments.emplace_back();

    const auto lastSample = static_cast<int64_t> (buffer.size()) - 1;

    for (auto& segment : segments)
    {
        // Clamped one bound after the other rather than with std::clamp, which is undefined when a
        // caller hands over minY > maxY; here the upper bound simply wins.
        segment.x = std::min (std::max (segment.x, int64_t { 0 }), lastSample);
        segment.y = std::min (std::max (segment.y, minY), maxY);
        segment.slope = std::min (std::max (segment.slope, 0.0), 1.0);
    }

    sortSegments();
    renderEnvelopeInBuffer();
}

void BreakpointEnvelope::sortSegments()
{
    std::stable_sort (segments.begin(), segments.end(),
                      [] (const Segment& a, const Segment& b) { return a.x < b.x; });
}

void BreakpointEnvelope::renderEnvelopeInBuffer()
{
    if (segments.empty())
    {
        std::fill (buffer.begin(), buffer.end(), 0.0);
        return;
    }

    renderLeadIn();

    for (size_t i = 0; i < segments.size(); ++i)
        renderSegmentInBuffer (static_cast<int> (i));
}

void BreakpointEnvelope::renderLeadIn()
{
    const auto& first = segments.at (0);

    if (first.x < 0)
        return;

    requireSampleRange (buffer, 0, first.x);
    std::fill (buffer.begin(), buffer.begin() + first.x + 1, first.y);
}

void BreakpointEnvelope::renderSegmentInBuffer (int index)
{
    const auto& start = segments.at (static_cast<size_t> (index));
    const bool isLast = static_cast<size_t> (index) + 1 == segments.size();

    const int64_t endX
        = isLast ? static_cast<int64_t> (buffer.size()) - 1 : segments[static_cast<size_t> (index) + 1].x;
    const double endY = isLast ? start.y : segments[static_cast<size_t> (index) + 1].y;

    const auto n = static_cast<int32_t> (endX - start.x);

    if (n < 0)
        return;

    const double step = n > 0 ? (endY - start.y) / static_cast<double> (n) : 0.0;

    requireSampleRange (buffer, start.x, start.x + n);

    double* out = buffer.data() + start.x;
    const double y0 = start.y;

    for (int32_t k = 0; k < n; ++k)
        out[k] = static_cast<double> (k) * step + y0;

    // The end sample takes the end value itself: n * step + y0 can miss it by a rounding step, and
    // the next span starts by writing exactly that value, so a local re-render after a drag would
    // otherwise leave a sample that differs from a full render.
    out[n] = n > 0 ? endY : y0;
}

void BreakpointEnvelope::renderSegmentAndAffectedNeighboursInBuffer (int index)
{
    if (index > 0)
    {
        renderSegmentInBuffer (index - 1);
        renderSegmentInBuffer (index);
        return;
    }

    if (index < 0)
        throw std::out_of_range ("BreakpointEnvelope: breakpoint index outside the list");

    renderLeadIn();
    renderSegmentInBuffer (0);
}

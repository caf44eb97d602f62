#include "extraction/dsp/CutoffCurve.h"

#include "extraction/job/ExtractionCancellation.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace
{
struct BuiltInPoint
{
    int drawnPosition;
    double value;
};

// Drawn on a grid of 48000 steps a second; each value is close to an integer over 183, the curve's
// drawing grid.
constexpr BuiltInPoint builtInPoints[] = {
    { 7, 0.8852459016393444 },
    { 9, 0.7377049180327868 },
    { 32, 0.715846994535519 },
    { 72, 0.5300546448087431 },
    { 152, 0.5191256830601093 },
    { 418, 0.48087431693989074 },
    { 593, 0.3278688524590165 },
    { 2176, 0.30054644808743164 },
    { 2780, 0.19125683060109294 },
    { 7279, 0.03825136612021864 },
    { 24391, 0.0 },
};

// Every kick made so far at 44.1 kHz, the rate most material comes at, had the drawn positions
// stretched by 48000 / 44100 into samples: 0.6 s from the flux peak to the bottom, not the 0.51 s the
// drawing grid suggests. That timing in seconds is what the curve keeps at every rate, so 44.1 kHz
// kicks stay as they were, while a 96 kHz session gets the kick of a 48 kHz one instead of a curve
// that falls in half the time (or, at 192 kHz, in a quarter).
constexpr double drawnStepsPerSampleAt44k = 48000.0 / 44100.0;
constexpr double referenceRate = 44100.0;

// v in 0 .. 1 maps to 10^(v log10(400) + log10(50)) = 50 x 400^v Hz.
constexpr double curveDecades = 2.6020599913279625;
constexpr double curveBottomDecades = 1.6989700043360187;

std::vector<Segment> builtInBreakpoints (int fluxPeakIndex, double sampleRate)
{
    // The factor is formed so that at 44.1 kHz it is exactly the one the curve has always used.
    const double stepsToSamples = drawnStepsPerSampleAt44k * (sampleRate / referenceRate);
    std::vector<Segment> segments;
    for (const auto& point : builtInPoints)
        segments.push_back ({ (int64_t) std::floor (point.drawnPosition * stepsToSamples) + fluxPeakIndex,
                              point.value, 0.0 });
    return segments;
}
} // namespace

BreakpointEnvelope builtInSensitivityCurve (long length, int fluxPeakIndex, double sampleRate)
{
    const auto segments = builtInBreakpoints (fluxPeakIndex, sampleRate);
    // Never shorter than the whole drawing: cut short, its last breakpoints would be pulled in and
    // the fall steepened, so that the curve would depend on how long the envelope happens to be.
    const auto wholeDrawing = (long) segments.back().x + 1;
    BreakpointEnvelope curve;
    curve.setData (juce::jmax (length, wholeDrawing), 0.0, 1.0, segments);
    return curve;
}

std::vector<double> buildCutoffCurve (bool sensitivityEnvelopeEnabled,
                                      const BreakpointEnvelope& sensitivityEnvelope, int fluxPeakIndex,
                                      double sampleRate, size_t valuesRead)
{
    // Drawn only as far as it is read: the envelope can be far longer than the region, and past its
    // last breakpoint the drawing holds, so a shorter one has the same values.
    const auto drawn = (long) std::min (sensitivityEnvelope.buffer.size(), std::max<size_t> (1, valuesRead));
    auto builtIn = builtInSensitivityCurve (drawn, fluxPeakIndex, sampleRate);
    // The shape, its bent form and the frequencies share the shape's buffer: each step reads a
    // sample before writing it, and the curve is a long one (fresh pages on every request).
    const double shapeMin = builtIn.minY, shapeMax = builtIn.maxY;
    std::vector<double> v = std::move (builtIn.buffer);
    if (v.size() > std::max<size_t> (1, valuesRead))
        v.resize (std::max<size_t> (1, valuesRead));

    if (sensitivityEnvelopeEnabled)
    {
        const auto& user = sensitivityEnvelope.buffer;
        if (user.empty())
            throw std::invalid_argument ("The sensitivity envelope holds no values");

        // Past the envelope's end its last value holds, as it does for the filter past the curve's.
        const double range = sensitivityEnvelope.maxY - sensitivityEnvelope.minY;
        for (size_t i = 0; i < v.size(); ++i)
        {
            const double d = juce::jlimit (shapeMin, shapeMax, v[i]);
            // An envelope without a value range has no direction to bend in: leave the built-in value.
            const double u = range > 0.0
                ? (user[juce::jmin (i, user.size() - 1)] - sensitivityEnvelope.minY) / range * 2.0 - 1.0
                : 0.0;
            v[i] = u < 0.0 ? d + u * (d - 0.0) : d + u * (1.0 - d);
        }
    }

    ExtractionCancellation::throwIfCancelled();
    // The curve holds its last value from half a second after the flux peak to the end of the
    // envelope, often most of it: a value equal to the one before needs no power worked out again.
    double previousValue = 0.0, previousHz = 0.0;
    ExtractionCancellation::forEachSample (v.size(),
                                           [&] (size_t i)
                                           {
                                               const double value = v[i];
                                               if (i == 0 || value != previousValue)
                                               {
                                                   previousValue = value;
                                                   previousHz = std::pow (
                                                       10.0, value * curveDecades + curveBottomDecades);
                                               }
                                               v[i] = previousHz;
                                           });
    return v;
}

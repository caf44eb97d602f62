#include "extraction/CutoffCurve.h"

#include "extraction/ExtractionCancellation.h"
#include "extraction/SignalFunctions.h"

#include <cmath>
#include <stdexcept>

namespace
{
struct BuiltInPoint
{
    int samplesAt48k;
    double value;
};

// Drawn at 48 kHz; each value is close to an integer over 183, the curve's drawing grid.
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

// v in 0 .. 1 maps to 10^(v log10(400) + log10(50)) = 50 x 400^v Hz.
constexpr double curveDecades = 2.6020599913279625;
constexpr double curveBottomDecades = 1.6989700043360187;
} // namespace

BreakpointEnvelope builtInSensitivityCurve (long length, int fluxPeakIndex, double sampleRate)
{
    const double r = 48000.0 / sampleRate;
    std::vector<Segment> segments;
    for (const auto& point : builtInPoints)
        segments.push_back (
            { (int64_t) std::floor (point.samplesAt48k * r) + fluxPeakIndex, point.value, 0.0 });

    BreakpointEnvelope curve;
    curve.setData (length, 0.0, 1.0, segments);
    return curve;
}

std::vector<double> buildCutoffCurve (bool sensitivityEnvelopeEnabled,
                                      const BreakpointEnvelope& sensitivityEnvelope, int fluxPeakIndex,
                                      double sampleRate)
{
    const auto builtIn
        = builtInSensitivityCurve ((long) sensitivityEnvelope.buffer.size(), fluxPeakIndex, sampleRate);
    std::vector<double> v = builtIn.buffer;

    if (sensitivityEnvelopeEnabled)
    {
        if (builtIn.buffer.size() != sensitivityEnvelope.buffer.size())
            throw std::invalid_argument ("Envelopes must have the same length");

        const double range = sensitivityEnvelope.maxY - sensitivityEnvelope.minY;
        for (size_t i = 0; i < v.size(); ++i)
        {
            const double d = juce::jlimit (builtIn.minY, builtIn.maxY, builtIn.buffer[i]);
            // An envelope without a value range has no direction to bend in: leave the built-in value.
            const double u = range > 0.0
                ? (sensitivityEnvelope.buffer[i] - sensitivityEnvelope.minY) / range * 2.0 - 1.0
                : 0.0;
            v[i] = u < 0.0 ? d + u * (d - 0.0) : d + u * (1.0 - d);
        }
    }

    ExtractionCancellation::throwIfCancelled();
    // The curve holds its last value from half a second after the flux peak to the end of the
    // envelope, often most of it: a value equal to the one before needs no power worked out again.
    std::vector<double> curve (v.size());
    double previousValue = 0.0, previousHz = 0.0;
    ExtractionCancellation::forEachSample (v.size(),
                                           [&] (size_t i)
                                           {
                                               if (i == 0 || v[i] != previousValue)
                                               {
                                                   previousValue = v[i];
                                                   previousHz = std::pow (
                                                       10.0, v[i] * curveDecades + curveBottomDecades);
                                               }
                                               curve[i] = previousHz;
                                           });
    return curve;
}

juce::AudioBuffer<float> lowpassAlongCutoffCurve (const juce::AudioBuffer<float>& region,
                                                  const std::vector<double>& cutoffCurve, double sampleRate)
{
    // The two channels run side by side in one pass (SignalFunctions), so mono material, which gives
    // two identical channels, costs no more than one would.
    juce::AudioBuffer<float> lowpass;
    SignalFunctions::applyLowPassEnvelopeFilteringMultiPass (region, lowpass, cutoffCurve, sampleRate);
    return lowpass;
}

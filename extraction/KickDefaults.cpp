/*
 * Builds the default extraction request: four breakpoint envelopes, each with envelopeLength
 * samples and a 0..1 value range, and the default switches. request() rescales each envelope from
 * envelopeSampleRate to the input's rate, and initialEndSample picks where the first selection
 * ends.
 */
#include "extraction/KickDefaults.h"

namespace KickDefaults
{
namespace
{
BreakpointEnvelope makeEnvelope (std::vector<Segment> points)
{
    BreakpointEnvelope envelope;
    envelope.setData (envelopeLength, 0.0, 1.0, points);
    return envelope;
}
} // namespace

BreakpointEnvelope mixEnvelope()
{
    return makeEnvelope ({ { 0, 1.0, 0.0 }, { 1014, 1.0, 0.0 }, { 2072, 0.0, 0.0 }, { 3087, 0.0, 0.0 } });
}

BreakpointEnvelope sensitivityEnvelope()
{
    return makeEnvelope ({ { 30, 0.5, 0.0 },
                           { 88, 0.5, 0.0 },
                           { 220, 0.5, 0.0 },
                           { 529, 0.5, 0.0 },
                           { 1014, 0.5, 0.0 },
                           { 2072, 0.5, 0.0 },
                           { 4851, 0.5, 0.0 } });
}

BreakpointEnvelope noiseEnvelope()
{
    return makeEnvelope ({ { 99, 1.0, 0.0 }, { 543, 0.54, 0.0 }, { 4760, 0.96, 0.0 } });
}

BreakpointEnvelope tonalEnvelope()
{
    return makeEnvelope ({ { 18, 1.0, 0.0 }, { 733, 0.62, 0.0 }, { 5985, 1.0, 0.0 } });
}

void rescaleEnvelope (BreakpointEnvelope& envelope, double ratio)
{
    // At the drawing rate nothing moves, so positions stay exactly as drawn.
    if (ratio == 1.0)
        return;

    // Positions are truncated, not rounded: at ratio 0.5, a breakpoint at 529 lands on 264.
    for (auto& segment : envelope.segments)
        segment.x = static_cast<int64_t> (static_cast<double> (segment.x) * ratio);

    // The rendered length is scaled by the same ratio, so breakpoints keep their place relative to
    // the envelope's end.
    envelope.setLength (static_cast<long> (static_cast<double> (envelope.buffer.size()) * ratio));
}

int initialEndSample (juce::int64 lengthInSamples, double sampleRate)
{
    // The section's length in samples, truncated toward zero.
    const auto section = static_cast<juce::int64> (sampleRate * initialSectionMilliseconds / 1000.0);
    // Capped at the last sample index, so a file shorter than the section ends the selection on
    // its final sample.
    return static_cast<int> (juce::jmin (lengthInSamples - 1, section));
}

ExtractionParameters request (int startSample, int endSample, double sampleRate)
{
    ExtractionParameters p;
    p.startSample = startSample;
    p.endSample = endSample;
    p.exactStart = true;
    p.smoothReleaseEnabled = smoothReleaseEnabled;
    p.stereoOutputEnabled = stereoOutputEnabled;
    p.mixEnvelopeEnabled = mixEnvelopeEnabled;
    p.sensitivityEnvelopeEnabled = sensitivityEnvelopeEnabled;
    p.noiseEnvelopeEnabled = noiseEnvelopeEnabled;
    p.tonalEnvelopeEnabled = tonalEnvelopeEnabled;
    p.mixEnvelope = mixEnvelope();
    p.sensitivityEnvelope = sensitivityEnvelope();
    p.noiseEnvelope = noiseEnvelope();
    p.tonalEnvelope = tonalEnvelope();

    // At twice envelopeSampleRate, for example, the ratio is 2, and the mix breakpoint at 1014
    // moves to 2028.
    const double ratio = sampleRate / envelopeSampleRate;
    for (auto* envelope : { &p.mixEnvelope, &p.sensitivityEnvelope, &p.noiseEnvelope, &p.tonalEnvelope })
        rescaleEnvelope (*envelope, ratio);

    return p;
}
} // namespace KickDefaults

#include "extraction/CutoffCurve.h"
#include "extraction/ExtractionCancellation.h"
#include "extraction/Extractor.h"
#include "extraction/MixAndResidual.h"
#include "extraction/OnsetDetection.h"
#include "extraction/OutputShaping.h"
#include "extraction/PitchTailSmoothing.h"
#include "extraction/PitchTracking.h"
#include "extraction/RegionPreparation.h"
#include "extraction/ToneSynthesis.h"

void Extractor::extract (long long startOffset, long long endOffset, bool exactStart,
                         bool smoothReleaseEnabled, bool stereoOutputEnabled, bool mixEnvelopeEnabled,
                         BreakpointEnvelope mixEnvelope, bool sensitivityEnvelopeEnabled,
                         BreakpointEnvelope sensitivityEnvelope, bool noiseEnvelopeEnabled,
                         BreakpointEnvelope noiseEnvelope, bool tonalEnvelopeEnabled,
                         BreakpointEnvelope tonalEnvelope)
{
    const double sampleRate = inputSampleRate;

    // Each stage below is followed by a look at whether the thread should exit; the long stages
    // also look inside their loops.
    const auto cancellationPoint = [] { ExtractionCancellation::throwIfCancelled(); };

    const auto prepared = prepareRegion (inputBuffer, startOffset, endOffset, exactStart, sampleRate);
    cancellationPoint();
    if (!prepared.longEnough)
    {
        setSafeExtractionResult ({ false, "the selected area is too short" });
        return;
    }

    const auto onset = detectOnset (prepared.region, sampleRate);
    cancellationPoint();
    {
        const juce::ScopedLock lock (resultLock);
        diagnostics.onsetIndex = onset.onsetIndex;
        diagnostics.fluxPeakIndex = onset.fluxPeakIndex;
    }

    const auto cutoffCurve
        = buildCutoffCurve (sensitivityEnvelopeEnabled, sensitivityEnvelope, onset.fluxPeakIndex, sampleRate);
    const auto lowpassRegion = lowpassAlongCutoffCurve (*this, prepared.region, cutoffCurve);
    cancellationPoint();

    auto pitch = trackPitch (*this, prepared.monoInput, prepared.start, prepared.kickLength, onset.onsetIndex,
                             cutoffCurve, smoothReleaseEnabled, sampleRate);
    cancellationPoint();
    if (!pitch.enoughInformation)
    {
        setSafeExtractionResult ({ false, "not enough information to generate kick drum" });
        return;
    }

    const auto frequencyCurve = smoothPitchTail (*this, pitch.peakWidths, onset.onsetIndex, sampleRate);
    if (!frequencyCurve.empty())
    {
        const juce::ScopedLock lock (resultLock);
        // Samples before the onset carry whatever half-cycles the lead-in happened to have; the
        // kick's own pitch starts at the onset.
        const auto onsetPosition = juce::jlimit<size_t> (
            0, frequencyCurve.size() - 1, static_cast<size_t> (juce::jmax (0, onset.onsetIndex)));
        diagnostics.firstFrequency = frequencyCurve[onsetPosition];
        diagnostics.lastFrequency = frequencyCurve.back();
    }

    cancellationPoint();
    synthesiseTone (synthesisBuffer, pitch.bandpassTail, pitch.peakWidths, frequencyCurve,
                    pitch.extraDecayCount, pitch.rateFactor, lowpassRegion, sampleRate);
    cancellationPoint();

    MixSettings mix;
    mix.stereoOutputEnabled = stereoOutputEnabled;
    mix.mixEnvelopeEnabled = mixEnvelopeEnabled;
    mix.mixEnvelope = std::move (mixEnvelope);
    mix.noiseEnvelopeEnabled = noiseEnvelopeEnabled;
    mix.noiseEnvelope = std::move (noiseEnvelope);
    mix.tonalEnvelopeEnabled = tonalEnvelopeEnabled;
    mix.tonalEnvelope = std::move (tonalEnvelope);
    auto kick = mixKick (synthesisBuffer, lowpassRegion, prepared.region, std::move (mix), sampleRate);
    cancellationPoint();

    shapeAndPublish (*this, kick, prepared.region, onset.onsetIndex);
}

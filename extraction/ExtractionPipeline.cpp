#include "extraction/CutoffCurve.h"
#include "extraction/ExtractionCancellation.h"
#include "extraction/Extractor.h"
#include "extraction/KickOnset.h"
#include "extraction/MixAndResidual.h"
#include "extraction/OnsetDetection.h"
#include "extraction/OutputShaping.h"
#include "extraction/PitchTailSmoothing.h"
#include "extraction/PitchTracking.h"
#include "extraction/RegionPreparation.h"
#include "extraction/RootNote.h"
#include "extraction/ToneSynthesis.h"

void Extractor::extract (long long startOffset, long long endOffset, bool exactStart,
                         bool smoothReleaseEnabled, bool stereoOutputEnabled, bool mixEnvelopeEnabled,
                         BreakpointEnvelope mixEnvelope, bool sensitivityEnvelopeEnabled,
                         BreakpointEnvelope sensitivityEnvelope, bool noiseEnvelopeEnabled,
                         BreakpointEnvelope noiseEnvelope, bool tonalEnvelopeEnabled,
                         BreakpointEnvelope tonalEnvelope)
{
    KickSettings settings;
    settings.smoothReleaseEnabled = smoothReleaseEnabled;
    settings.stereoOutputEnabled = stereoOutputEnabled;
    settings.mixEnvelope = std::move (mixEnvelope);
    settings.mixEnvelopeEnabled = mixEnvelopeEnabled;
    settings.sensitivityEnvelope = std::move (sensitivityEnvelope);
    settings.sensitivityEnvelopeEnabled = sensitivityEnvelopeEnabled;
    settings.noiseEnvelope = std::move (noiseEnvelope);
    settings.noiseEnvelopeEnabled = noiseEnvelopeEnabled;
    settings.tonalEnvelope = std::move (tonalEnvelope);
    settings.tonalEnvelopeEnabled = tonalEnvelopeEnabled;
    extract (startOffset, endOffset, exactStart, std::move (settings));
}

void Extractor::extract (long long startOffset, long long endOffset, bool exactStart, KickSettings settings)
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

    const auto onset = detectOnsetBy (settings.kickOnsetEnabled ? OnsetRule::kick : OnsetRule::spectralFlux,
                                      prepared.region, sampleRate);
    cancellationPoint();
    {
        const juce::ScopedLock lock (resultLock);
        diagnostics.onsetIndex = onset.onsetIndex;
        diagnostics.fluxPeakIndex = onset.fluxPeakIndex;
    }

    const auto cutoffCurve = buildCutoffCurve (settings.sensitivityEnvelopeEnabled,
                                               settings.sensitivityEnvelope, onset.fluxPeakIndex, sampleRate);
    const auto lowpassRegion = lowpassAlongCutoffCurve (prepared.region, cutoffCurve, sampleRate);
    cancellationPoint();

    // The kick rule puts the onset on the kick's first half-cycle, so the glitch rejection can
    // measure from there; the flux rule's onset is looser, and its results stay as they always were.
    const auto glitchReference = settings.kickOnsetEnabled ? SignalFunctions::GlitchReference::firstAfterStart
                                                           : SignalFunctions::GlitchReference::firstHalfCycle;
    auto pitch = trackPitch (prepared.monoInput, prepared.start, prepared.kickLength, onset.onsetIndex,
                             cutoffCurve, settings.smoothReleaseEnabled, sampleRate, glitchReference);
    cancellationPoint();
    if (!pitch.enoughInformation)
    {
        setSafeExtractionResult ({ false, "not enough information to generate kick drum" });
        return;
    }

    const auto frequencyCurve = smoothPitchTail (pitch.peakWidths, onset.onsetIndex, sampleRate);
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
    {
        // The tone stage keeps its amplitude curve to itself; rebuilding it costs little against the
        // whole pass and leaves that stage untouched.
        const auto amplitudeCurve
            = buildAmplitudeCurve (measureHalfCycleAmplitudes (pitch.bandpassTail, pitch.peakWidths,
                                                               pitch.extraDecayCount, pitch.rateFactor),
                                   pitch.peakWidths, pitch.extraDecayCount);
        double rootNoteHz = perceivedKickPitch (
            frequencyCurve, amplitudeCurve, firstBodySample (pitch.peakWidths, onset.onsetIndex, sampleRate));
        // Judged from the region's start, the glitch rejection can merge the kick's first
        // half-cycles into the lead-in, and with them the pitch and energy of its attack. The
        // kick is rebuilt as tracked, but its note is read from the kick tracked from its onset.
        if (auto fromOnset = trackPitchFromOnset (pitch, onset.onsetIndex, sampleRate))
            rootNoteHz = perceivedKickPitch (std::move (*fromOnset), onset.onsetIndex, sampleRate);
        const juce::ScopedLock lock (resultLock);
        diagnostics.rootNoteHz = rootNoteHz;
    }

    cancellationPoint();

    auto kick = mixKick (synthesisBuffer, lowpassRegion, prepared.region, std::move (settings), sampleRate);
    cancellationPoint();

    auto hostRateKick = shapeKick (kick, onset.onsetIndex, sampleRate, hostSampleRate.load());
    publishOutputs (prepared.region, std::move (kick), std::move (hostRateKick));
}

#include "extraction/job/ExtractionPipeline.h"
#include "extraction/analysis/BassRemoval.h"
#include "extraction/analysis/RootNote.h"
#include "extraction/dsp/CutoffCurve.h"
#include "extraction/job/ExtractionCancellation.h"
#include "extraction/job/ExtractionWorkspace.h"
#include "extraction/job/SideTask.h"
#include "extraction/stages/KickOnset.h"
#include "extraction/stages/MixAndResidual.h"
#include "extraction/stages/OnsetDetection.h"
#include "extraction/stages/OutputShaping.h"
#include "extraction/stages/PartialBody.h"
#include "extraction/stages/PitchTailSmoothing.h"
#include "extraction/stages/PitchTracking.h"
#include "extraction/stages/RegionPreparation.h"
#include "extraction/stages/RepeatRemoval.h"
#include "extraction/stages/ToneSynthesis.h"

#include <algorithm>
#include <functional>
#include <optional>

namespace
{
// The file read around the region for the bass removal: what it looks at on each side, and a little
// more for its filter.
constexpr double bassMaterialSeconds = 0.62;

// Takes what repeats elsewhere in the file out of `region`, which starts at the material's sample
// `regionStart`: the file around it is read again, wider, from the reader the request read
// (the material itself when the stages are called without one).
void removeRepeats (const ExtractionInput& job, double sampleRate, ExtractionWorkspace& workspace,
                    juce::AudioBuffer<float>& region, int regionStart)
{
    const juce::int64 readStart = job.materialFileStart;
    const juce::AudioBuffer<float>* surroundings = &job.material;
    int start = regionStart;
    if (readStart >= 0)
    {
        if (job.reader != nullptr)
        {
            const auto span = static_cast<juce::int64> (
                (RepeatRemoval::searchSeconds + RepeatRemoval::longestTemplateSeconds) * sampleRate);
            const juce::int64 fileStart = readStart + regionStart;
            const juce::int64 from = std::max<juce::int64> (0, fileStart - span);
            const juce::int64 to = std::min<juce::int64> (job.reader->lengthInSamples,
                                                          fileStart + region.getNumSamples() + span);
            auto& around = workspace.repeatSurroundings;
            around.setSize (static_cast<int> (job.reader->numChannels), static_cast<int> (to - from), false,
                            false, true);
            job.reader->read (&around, 0, static_cast<int> (to - from), from, true, true);
            surroundings = &around;
            start = static_cast<int> (fileStart - from);
        }
    }
    ExtractionCancellation::throwIfCancelled();
    RepeatRemoval::remove (region, *surroundings, start, sampleRate, workspace.repeatRemoval);
}

// Takes the bass around the region startOffset .. endOffset of the material out of a copy of it in
// the workspace, looking at up to 0.6 s on each side in the file (or in the material when no file
// was read); returns that copy when something was bass, else the material itself, untouched.
const juce::AudioBuffer<float>& inputWithoutBass (const ExtractionInput& source, double inputSampleRate,
                                                  ExtractionWorkspace* workspace,
                                                  ExtractionDiagnostics& diagnostics)
{
    const auto& inputBuffer = source.material;
    const auto startOffset = source.startOffset;
    const auto endOffset = source.endOffset;
    const juce::AudioBuffer<float>* material = &inputBuffer;
    long long inputStart = 0;
    {
        auto* const inputReader = source.reader;
        const juce::int64 inputBufferFileStart = source.materialFileStart;
        if (inputReader != nullptr && inputBufferFileStart >= 0)
        {
            const auto margin = static_cast<juce::int64> (bassMaterialSeconds * inputSampleRate);
            const juce::int64 first = std::max<juce::int64> (0, inputBufferFileStart + startOffset - margin);
            const juce::int64 last = std::min<juce::int64> (inputReader->lengthInSamples,
                                                            inputBufferFileStart + endOffset + margin);
            if (last > first)
            {
                auto& around = workspace->bassMaterial;
                around.setSize (static_cast<int> (inputReader->numChannels), static_cast<int> (last - first),
                                false, false, true);
                inputReader->read (&around, 0, around.getNumSamples(), first, true, true);
                material = &around;
                inputStart = inputBufferFileStart - first;
            }
        }
    }

    auto& withoutBass = workspace->bassFreeInput;
    withoutBass.makeCopyOf (inputBuffer, true);
    auto report = removeBass (*material, static_cast<int> (startOffset + inputStart),
                              static_cast<int> (endOffset + inputStart), inputSampleRate, withoutBass,
                              inputStart, workspace->bass);
    const bool changed = report.changedAnything();
    diagnostics.bass = std::move (report);
    return changed ? withoutBass : inputBuffer;
}
} // namespace

ExtractionResult ExtractionPipeline::run (const ExtractionInput& source, KickSettings settings,
                                          double inputRate, double hostSampleRate, ExtractionWorkspace& kept,
                                          ExtractionDiagnostics figures)
{
    const double sampleRate = inputRate;
    auto* const workspace = &kept;
    const auto& inputBuffer = source.material;
    const auto startOffset = source.startOffset;
    const auto endOffset = source.endOffset;
    auto& synthesisBuffer = workspace->tone;
    ExtractionResult result;
    result.diagnostics = std::move (figures);
    auto& diagnostics = result.diagnostics;
    // Side tasks below run on the workspace's kept thread, which a short region can afford to wake.
    const SideThread::Use sideThread (workspace->sideThread);

    // Each stage below is followed by a look at whether the request should stop; the long stages
    // also look inside their loops.
    const auto cancellationPoint = [] { ExtractionCancellation::throwIfCancelled(); };

    // A bass playing on under the kick would be tracked in its place: it is modelled outside the
    // region and taken out of it first.
    const juce::AudioBuffer<float>* input = &inputBuffer;
    if (settings.bassRemovalEnabled)
    {
        input = &inputWithoutBass (source, sampleRate, workspace, diagnostics);
        cancellationPoint();
    }

    auto prepared = prepareRegionStart (*input, startOffset, endOffset, true, sampleRate);
    cancellationPoint();
    if (prepared.refusal.isNotEmpty())
    {
        result.message = prepared.refusal;
        return result;
    }
    // Neither the end's snapping nor the filters of the tail the pitch is tracked on (before its
    // fade, which alone waits for the onset) read the region. With repeats to take out of the
    // region before its onset is found, both run on a side task meanwhile, reading only the mono
    // input, and those two stages then work on a region the snapping may still refuse as too short,
    // whose refusal is what the request gets however they end. Without, the onset alone is shorter
    // than the snapping: the end is snapped here and only the tail's filters run beside the onset.
    std::optional<FilteredKickTail> filteredTail;
    std::optional<SideTask> endTask, tailTask;
    const auto regionLength = (long long) prepared.region.getNumSamples();
    if (settings.repeatRemovalEnabled && regionLength >= minimumKickLength (sampleRate)
        && SideTask::worthStarting (regionLength, sampleRate))
        endTask.emplace (
            [&]
            {
                snapRegionEnd (prepared, endOffset, sampleRate);
                if (prepared.refusal.isEmpty())
                    filteredTail = filterKickTail (prepared.monoInput, prepared.start, prepared.kickLength,
                                                   sampleRate);
            });
    else
        snapRegionEnd (prepared, endOffset, sampleRate);
    const auto refused = [&]
    {
        if (endTask)
            endTask->join();
        if (prepared.refusal.isEmpty())
            return false;
        result.message = prepared.refusal;
        return true;
    };
    if (!endTask && refused())
        return result;
    if (!endTask && SideTask::worthStarting (prepared.kickLength, sampleRate))
        tailTask.emplace (
            [&] {
                filteredTail
                    = filterKickTail (prepared.monoInput, prepared.start, prepared.kickLength, sampleRate);
            });

    std::optional<Onset> foundOnset;
    try
    {
        if (settings.repeatRemovalEnabled)
        {
            removeRepeats (source, sampleRate, *workspace, prepared.region, prepared.start);
            cancellationPoint();
        }
        foundOnset = detectOnsetBy (settings.kickOnsetEnabled ? OnsetRule::kick : OnsetRule::spectralFlux,
                                    prepared.region, sampleRate);
    }
    catch (const std::exception&)
    {
        if (refused())
            return result;
        throw;
    }
    if (endTask && refused())
        return result;
    const auto onset = *foundOnset;
    cancellationPoint();
    {
        diagnostics.onsetIndex = onset.onsetIndex;
        diagnostics.fluxPeakIndex = onset.fluxPeakIndex;
    }

    // The low-pass below reads it as far as the longer of the kick's tail and the region.
    auto cutoffCurve = buildCutoffCurve (
        settings.sensitivityEnvelopeEnabled, settings.sensitivityEnvelope, onset.fluxPeakIndex, sampleRate,
        (size_t) juce::jmax (prepared.kickLength, prepared.region.getNumSamples()));
    // The region's low-pass estimate and the low-passed tail the pitch is tracked on follow the same
    // curve: filtered together, they share each sample's tuning and run side by side. The tail is
    // low-passed in place and dropped once the note is read, as is the mono input it came from:
    // what a request holds at its fullest, in the residual separation, stays below what it was.
    juce::AudioBuffer<float> lowpassRegion;
    TrackedPitch pitch;

    // Judged from the region's start, the glitch rejection can merge the kick's first half-cycles
    // into the lead-in, and with them the pitch and energy of its attack. The kick is rebuilt as
    // tracked, but its note is read from the kick tracked from its onset. That second tracking reads
    // only the low-passed tail and the tracking's settings, so on a long kick it runs on a side task
    // from the moment the tail is low-passed, beside the tracking itself and the tone; the region's
    // low-pass estimate, which nothing reads before the tone is aligned to it, is finished there
    // first.
    double noteFromOnsetHz = 0.0;
    bool noteFromOnsetMeasured = false;
    const auto measureNoteFromOnset = [&]
    {
        if (auto fromOnset = trackUnmeasuredFromOnset (pitch, onset.onsetIndex, sampleRate))
        {
            noteFromOnsetHz = perceivedKickPitch (std::move (*fromOnset), onset.onsetIndex, sampleRate);
            noteFromOnsetMeasured = true;
        }
    };
    std::function<void()> finishLowpassRegion;
    // The kick's converters to the host's rate are designed on the side thread while the tail is
    // low-passed here, which it has no other work beside; the kick has as many channels as the
    // low-pass estimate.
    HostRateConverters hostRateConverters;
    const int kickChannels = settings.stereoOutputEnabled ? prepared.region.getNumChannels() : 2;
    std::optional<SideTask> noteTask;
    {
        if (tailTask)
            tailTask->join();
        std::optional<SideTask> designTask;
        if (sampleRate != hostSampleRate && SideThread::available() != nullptr)
            designTask.emplace ([&]
                                { hostRateConverters.design (sampleRate, hostSampleRate, kickChannels); });
        auto tail = filteredTail
            ? tailFilteredKick (std::move (*filteredTail), prepared.monoInput, onset.onsetIndex, sampleRate)
            : tailFilteredKick (prepared.monoInput, prepared.start, prepared.kickLength, onset.onsetIndex,
                                sampleRate);
        filteredTail.reset();
        prepared.monoInput = juce::AudioBuffer<float>();
        finishLowpassRegion = SignalFunctions::applyLowPassEnvelopeFilteringMultiPass (
            { &tail, &prepared.region }, { &tail, &lowpassRegion }, cutoffCurve, sampleRate,
            workspace->lowPass, 1);
        std::vector<double>().swap (cutoffCurve);
        cancellationPoint();

        // The kick rule puts the onset on the kick's first half-cycle, so the glitch rejection can
        // measure from there; the flux rule's onset is looser, and its results stay as they always were.
        const auto glitchReference = settings.kickOnsetEnabled
            ? SignalFunctions::GlitchReference::firstAfterStart
            : SignalFunctions::GlitchReference::firstHalfCycle;
        pitch = unmeasuredTracking (std::move (tail), settings.smoothReleaseEnabled, sampleRate,
                                    glitchReference);
        if (designTask)
            designTask->join();
        if (SideTask::worthStarting (pitch.tailLowpass.getNumSamples(), sampleRate))
            noteTask.emplace (
                [&]
                {
                    finishLowpassRegion();
                    measureNoteFromOnset();
                });
        else
            finishLowpassRegion();
        measureTracking (pitch, onset.onsetIndex, sampleRate);
    }
    cancellationPoint();
    if (!pitch.enoughInformation)
    {
        result.message = "not enough information to generate kick drum";
        return result;
    }

    auto frequencyCurve = smoothPitchTail (pitch.peakWidths, onset.onsetIndex, sampleRate);
    if (!frequencyCurve.empty())
    {
        // Samples before the onset carry whatever half-cycles the lead-in happened to have; the
        // kick's own pitch starts at the onset.
        const auto onsetPosition = juce::jlimit<size_t> (
            0, frequencyCurve.size() - 1, static_cast<size_t> (juce::jmax (0, onset.onsetIndex)));
        diagnostics.firstFrequency = frequencyCurve[onsetPosition];
        diagnostics.lastFrequency = frequencyCurve.back();
    }

    cancellationPoint();
    // The tone stage's steps one by one, so that the amplitude curve it builds also names the root
    // note instead of being built a second time.
    auto amplitudeCurve
        = buildAmplitudeCurve (measureHalfCycleAmplitudes (pitch.bandpassTail, pitch.peakWidths,
                                                           pitch.extraDecayCount, pitch.rateFactor),
                               pitch.peakWidths, pitch.extraDecayCount);
    // The band-passed tail has given its levels: it goes before the tone is made, while the note from
    // the onset may still hold curves of its own.
    pitch.bandpassTail = juce::AudioBuffer<float>();
    renderTone (synthesisBuffer, frequencyCurve, amplitudeCurve, sampleRate);
    if (noteTask.has_value())
        noteTask->join();
    else
        measureNoteFromOnset();
    alignTonePolarity (synthesisBuffer, lowpassRegion, sampleRate);
    // The full body goes into the tone, so that the mix envelope, the residual parts and the output
    // shaping treat it as the tone. A kick whose energy begins before the onset rule's onset begins
    // there: the fade-in would otherwise take its first cycles, often its loudest.
    int kickStart = onset.onsetIndex;
    if (settings.partialBodyEnabled)
    {
        kickStart
            = juce::jmin (kickStart, kickEnergyOnset (prepared.region, sampleRate, workspace->partialBody));
        addPartialBody (synthesisBuffer, prepared.region, frequencyCurve, kickStart, sampleRate, *workspace);
        cancellationPoint();
    }
    diagnostics.rootNoteHz = noteFromOnsetMeasured
        ? noteFromOnsetHz
        : perceivedKickPitch (frequencyCurve, amplitudeCurve,
                              firstBodySample (pitch.peakWidths, onset.onsetIndex, sampleRate));

    // The curves only the tone needed go before the mix, where a request holds the most at once.
    std::vector<double>().swap (frequencyCurve);
    std::vector<double>().swap (amplitudeCurve);
    pitch.tailLowpass = juce::AudioBuffer<float>();
    cancellationPoint();

    const bool repeatsRemoved = settings.repeatRemovalEnabled;
    auto kick = mixKick (synthesisBuffer, lowpassRegion, prepared.region, std::move (settings), sampleRate,
                         *workspace);
    cancellationPoint();
    if (repeatsRemoved)
    {
        RepeatRemoval::keepHighBand (kick, prepared.region, sampleRate, workspace->repeatRemoval);
        cancellationPoint();
    }

    auto hostRateKick = shapeKick (kick, kickStart, sampleRate, hostSampleRate, &hostRateConverters);
    // The last chance to drop the request: from here on it is published.
    cancellationPoint();
    result.success = true;
    result.region = std::move (prepared.region);
    result.kick = std::move (kick);
    result.hostRateKick = std::move (hostRateKick);
    return result;
}

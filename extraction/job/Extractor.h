#pragma once

#include "extraction/analysis/BassRemoval.h"
#include "extraction/job/KickSettings.h"
#include "extraction/dsp/SignalFunctions.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <vector>

struct ExtractionWorkspace;

/** A request for one extraction: the markers, and the processor's switches and envelopes. */
struct ExtractionParameters
{
    int startSample = 0;
    int endSample = 0;
    bool exactStart = false;
    KickSettings settings;
};

/** The outcome of the latest request; `message` is empty on success. */
struct ExtractionResult
{
    bool success = false;
    juce::String message;
    /** Which input the request read (Extractor::getInputGeneration() at the time): an outcome whose
        generation is no longer the current one belongs to an input that has since been replaced. */
    juce::uint64 inputGeneration = 0;
};

/** Figures of the latest request, for the command-line tool and for tests: where the region was
    read and what the pipeline found in it. A figure that the request did not get far enough to
    produce stays at -1 (positions) or 0.0 (frequencies). */
struct ExtractionDiagnostics
{
    /** The markers as used: limited to the file, the end also to 1.5 s after the start. */
    juce::int64 startSample = -1;
    juce::int64 endSample = -1;
    /** The part of the file read into inputBuffer, and the offsets handed to extract. */
    juce::int64 readStart = -1;
    juce::int64 readCount = -1;
    long long startOffset = -1;
    long long endOffset = -1;
    /** Filled by the pipeline: onset and flux peak as region samples, and the tracked pitch in Hz
        at the onset and at the end of the kick. */
    int onsetIndex = -1;
    int fluxPeakIndex = -1;
    double firstFrequency = 0.0;
    double lastFrequency = 0.0;
    /** The pitch a listener hears in the rebuilt kick (see perceivedKickPitch), in Hz. */
    double rootNoteHz = 0.0;
    /** With bass removal on: what it took out of the region and what it left as the kick's. */
    BassRemovalReport bass;
};

/** Runs the extraction pipeline on its own thread ("Extractor") and publishes the region, the kick
    at the file's rate and the kick at the host's rate, then one change message per request.

    Four locks guard what other threads may touch, and no two are ever held at once:
    parametersLock (the pending request), readerLock (inputReader, the file's sample rate and the
    input generation), outputLock (the three published buffers) and resultLock (result).

    Stopping: the destructor asks the thread to exit; a running request notices it between stages
    and inside the long loops (ExtractionCancellation.h), within milliseconds, and is dropped
    without publishing anything, so the thread always ends of its own accord, and the destructor
    waits for that. */
class Extractor : public juce::Thread, public juce::ChangeBroadcaster, public SignalFunctions
{
public:
    /** Message thread. Registers the basic formats and starts the thread. */
    Extractor();

    /** Message thread. Asks the thread to exit and waits for it without a time-out: a running
        extraction stops at its next cancellation check, which comes within milliseconds of work,
        however long a loaded machine takes to give it those. The thread is never killed. */
    ~Extractor() override;

    void run() override;

    /** Any thread but the extraction thread. Copies the request under parametersLock and wakes the
        thread; does nothing while no input file is loaded. Allocates (envelope copies). */
    void requestExtraction (const ExtractionParameters& request);

    /** Message thread. Opens `file` with InputFile::open (which refuses files the pipeline cannot
        use), waits for a running extraction to finish, then swaps the input reader and takes over
        the file's sample rate. Returns false (and leaves no reader) when the file is refused. */
    bool replaceInput (const juce::File& file);

    /** Message thread. The same with a reader opened by the caller (null: no input). Waits for a
        running extraction to finish; the reader and its rate change together under readerLock, so a
        request never sees one without the other. Never throws. Returns whether a reader is present. */
    bool replaceInput (std::unique_ptr<juce::AudioFormatReader> reader);

    /** Any thread. True while an input reader is present. */
    bool hasInput();

    /** Any thread. The sample rate of the current input file (44100 until one is loaded). */
    double getInputSampleRate();

    /** Any thread. Counts the calls of replaceInput: each new input (or none) gets the next number,
        which the outcome of every request carries (ExtractionResult::inputGeneration). */
    juce::uint64 getInputGeneration();

    /** Any thread. The length in samples of the current input file, 0 with none loaded. */
    juce::int64 getInputLength();

    /** Any thread. Takes resultLock. */
    void setSafeExtractionResult (ExtractionResult newResult);

    /** Any thread. Copies the result under resultLock. */
    ExtractionResult getResult();

    /** Any thread. Copies the figures of the latest request under resultLock. */
    ExtractionDiagnostics getDiagnostics();

    /** Any thread. Each buffer is copied whole under outputLock. Allocates. */
    void copyExtractionInput (juce::AudioBuffer<float>& destination);
    void copyExtractionOutput (juce::AudioBuffer<float>& destination);
    void copyResampledOutput (juce::AudioBuffer<float>& destination);

    /** Extraction thread only: the pipeline, at the rate in inputSampleRate. May throw; run() turns
        std::exceptions into "extraction failed" and drops the request on ExtractionCancelled. */
    void extract (long long startOffset, long long endOffset, bool exactStart, KickSettings settings);

    /** The same with each setting as its own argument, and the onset found by the flux rule. */
    void extract (long long startOffset, long long endOffset, bool exactStart, bool smoothReleaseEnabled,
                  bool stereoOutputEnabled, bool mixEnvelopeEnabled, BreakpointEnvelope mixEnvelope,
                  bool sensitivityEnvelopeEnabled, BreakpointEnvelope sensitivityEnvelope,
                  bool noiseEnvelopeEnabled, BreakpointEnvelope noiseEnvelope, bool tonalEnvelopeEnabled,
                  BreakpointEnvelope tonalEnvelope);

    //==============================================================================
    // The signal functions that work at the input's sample rate, in the forms that read it from
    // inputSampleRate. Extraction thread (or any thread for tests); they allocate only their results.
    using SignalFunctions::applyLowPassEnvelopeFiltering;
    using SignalFunctions::applyLowPassEnvelopeFilteringMultiPass;
    using SignalFunctions::generateFrequencyEnvelopeFromPeakWidths;

    std::vector<double> generateFrequencyEnvelopeFromPeakWidths (const std::vector<int>& widths);
    void applyLowPassEnvelopeFiltering (const juce::AudioBuffer<float>& input,
                                        juce::AudioBuffer<float>& output,
                                        const std::vector<double>& cutoffCurve);
    void applyLowPassEnvelopeFilteringMultiPass (const juce::AudioBuffer<float>& input,
                                                 juce::AudioBuffer<float>& output,
                                                 const std::vector<double>& cutoffCurve);

    //==============================================================================
    std::atomic<bool> extractionRequested { false };
    /** The rate the pipeline works at. Extraction thread only: each request copies the file's rate
        into it under readerLock when it reads its region, so a request sees one rate from start to
        end whatever happens to the input meanwhile. Tests and benchmarks that call the stages
        directly (no request running) set it themselves. Other threads use getInputSampleRate(). */
    double inputSampleRate = 44100.0;
    std::atomic<double> hostSampleRate { 44100.0 };
    ExtractionParameters parameters;
    juce::AudioBuffer<float> inputBuffer;
    /** Extraction thread only: where inputBuffer's first sample lies in the input file, while a
        request the job read from it runs; -1 otherwise (the stages called directly on material in
        inputBuffer, which is then all there is). */
    juce::int64 inputBufferFileStart = -1;
    juce::AudioBuffer<float> synthesisBuffer;
    juce::AudioBuffer<float> extractionInputBuffer;
    juce::AudioBuffer<float> extractionOutputBuffer;
    juce::AudioBuffer<float> resampledOutputBuffer;
    ExtractionResult result;
    /** Guarded by resultLock; reset by run() at each request, then written by run() and the pipeline. */
    ExtractionDiagnostics diagnostics;
    /** Guarded by resultLock: the input generation the latest request read, stamped on every result
        that setSafeExtractionResult publishes. */
    juce::uint64 requestGeneration = 0;
    juce::AudioFormatManager formatManager;
    std::unique_ptr<juce::AudioFormatReader> inputReader;
    juce::CriticalSection readerLock;
    juce::CriticalSection outputLock;
    juce::CriticalSection parametersLock;
    juce::CriticalSection resultLock;
    std::atomic<bool> isExtracting { false };

protected:
    /** Extraction thread. Hands the region, the kick and its host-rate copy to the published
        buffers (each under outputLock), then publishes a success result. */
    void publishOutputs (juce::AudioBuffer<float> region, juce::AudioBuffer<float> kick,
                         juce::AudioBuffer<float> hostRateKick);

    /** For subclasses (tests that override regionRead): builds everything but starts no thread.
        The subclass starts it (startThread (juce::Thread::Priority::normal)) at the end of its own
        constructor: a thread started by this base's constructor would call run() through the
        object while the subclass's constructor is still setting it up, a data race. */
    struct DeferredStart
    {
    };
    explicit Extractor (DeferredStart);

    /** Extraction thread. Called by run() after the region is read and before extract(), inside the
        same exception guard, with the offsets extract() is about to receive. Does nothing here; a
        test can override it to hold an extraction or make it fail. A subclass that overrides it
        must stop the thread in its own destructor. */
    virtual void regionRead (long long startOffset, long long endOffset);

private:
    /** Extraction thread. Takes the bass around the region startOffset .. endOffset - 1 of
        inputBuffer out of a copy of it in the workspace, looking at up to 0.6 s on each side in the
        file (or in inputBuffer when no file was read); returns that copy when something was bass,
        else inputBuffer itself, untouched. */
    const juce::AudioBuffer<float>& inputWithoutBass (long long startOffset, long long endOffset);

    /** Extraction thread only: the pipeline's working buffers, made by the first request and kept
    from one request to the next. */
    struct WorkspaceDeleter
    {
        void operator() (ExtractionWorkspace*) const noexcept;
    };
    std::unique_ptr<ExtractionWorkspace, WorkspaceDeleter> workspace;

    /** Guarded by readerLock, written only by replaceInput once no request is running. */
    double fileSampleRate = 44100.0;
    juce::uint64 inputGeneration = 0;

    JUCE_DECLARE_NON_COPYABLE (Extractor)
};

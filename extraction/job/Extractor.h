#pragma once

#include "extraction/job/ExtractionRequest.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <mutex>

struct ExtractionWorkspace;

/** Runs the extraction pipeline (ExtractionPipeline) on its own thread ("Extractor"), one request at
    a time, and publishes each request's result once, whole, then sends one change message.

    Two locks, never held together: requestLock guards the pending request and the input (its
    reader, rate and generation, and the running request's stop flag); resultLock guards the pointer
    to the latest result, which is immutable once published. Neither is held during a read of the
    file or any of the pipeline's work, so no caller waits for an extraction.

    Stopping: replacing the input asks the running request to stop, and the destructor asks the
    thread to exit; a running request notices either between stages and inside the long loops
    (ExtractionCancellation.h), within milliseconds, and is dropped without publishing anything,
    and without a change message. The thread always ends of its own accord, and the destructor
    waits for that. */
class Extractor : public juce::Thread, public juce::ChangeBroadcaster
{
public:
    /** Message thread. Registers the basic formats and starts the thread. */
    Extractor();

    /** Message thread. Asks the thread to exit and waits for it without a time-out: a running
        extraction stops at its next cancellation check, which comes within milliseconds of work,
        however long a loaded machine takes to give it those. The thread is never killed. */
    ~Extractor() override;

    void run() override;

    /** Any thread but the extraction thread. Copies the request under requestLock and wakes the
        thread; does nothing while no input is present. A request not yet taken is replaced.
        Allocates (envelope copies). */
    void requestExtraction (const ExtractionParameters& request);

    /** Opens `file` with InputFile::open (which refuses files the pipeline cannot use) and hands
        the reader to the other replaceInput. Returns false (and leaves no reader) when the file is
        refused. */
    bool replaceInput (const juce::File& file);

    /** Any thread. Takes `reader` (null: no input) and its rate as the input, as the next
        generation, without waiting: a request made for the previous input, pending or running, is
        dropped (the running one is asked to stop and goes on reading the previous reader until it
        notices, within milliseconds; that reader goes with it). Never throws. Returns whether a
        reader is present. */
    bool replaceInput (std::unique_ptr<juce::AudioFormatReader> reader);

    /** Any thread. True while an input reader is present. */
    bool hasInput();

    /** Any thread. The sample rate of the current input file (44100 until one is loaded). */
    double getInputSampleRate();

    /** Any thread. Counts the calls of replaceInput: each new input (or none) gets the next number,
        which the result of every request carries (ExtractionResult::inputGeneration). */
    juce::uint64 getInputGeneration();

    /** Any thread. The length in samples of the current input file, 0 with none loaded. */
    juce::int64 getInputLength();

    /** Any thread. The latest request as handed to requestExtraction (whether taken yet or not). */
    ExtractionParameters getLastRequest();

    /** Any thread. How many requests requestExtraction has accepted so far. */
    juce::uint64 getRequestCount();

    /** Any thread. Drops what was asked so far without waiting: a request not yet taken goes, and
        the running one is asked to stop. The input stays. */
    void dropRequests();

    /** Any thread. The result of the latest request that finished (null before the first): one
        object, never changed after it was published. Takes resultLock for the pointer's copy. */
    std::shared_ptr<const ExtractionResult> getLatestResult() const;

    /** Any thread. Makes `result` the latest, as a finished request does, and sends the change
        message. For tests, which hand the processor outcomes of their own. */
    void publishResult (ExtractionResult result);

    //==============================================================================
    std::atomic<bool> extractionRequested { false };
    /** The host's rate, for the kick the sampler plays: each request reads it once. */
    std::atomic<double> hostSampleRate { 44100.0 };
    /** True from the moment the thread takes a request until it has published (or dropped) it. */
    std::atomic<bool> isExtracting { false };
    juce::AudioFormatManager formatManager;

protected:
    /** For subclasses (tests that override regionRead): builds everything but starts no thread.
        The subclass starts it (startThread (juce::Thread::Priority::normal)) at the end of its own
        constructor: a thread started by this base's constructor would call run() through the
        object while the subclass's constructor is still setting it up, a data race. */
    struct DeferredStart
    {
    };
    explicit Extractor (DeferredStart);

    /** Extraction thread. Called after a request's region is read and before the pipeline runs on
        it, inside the same exception guard, with what was read and where. Does nothing here; a test
        can override it to hold an extraction or make it fail. A subclass that overrides it must
        stop the thread in its own destructor. */
    virtual void regionRead (const juce::AudioBuffer<float>& material, const ExtractionDiagnostics& figures);

private:
    /** Extraction thread only: the pipeline's working buffers, made by the first request and kept
        from one request to the next. */
    struct WorkspaceDeleter
    {
        void operator() (ExtractionWorkspace*) const noexcept;
    };
    std::unique_ptr<ExtractionWorkspace, WorkspaceDeleter> workspace;

    /** Guarded by requestLock. The reader is shared with the request that reads it, so that a
        replacement need not wait for that request to end. */
    juce::CriticalSection requestLock;
    ExtractionParameters parameters;
    juce::uint64 requestCount = 0;
    std::shared_ptr<juce::AudioFormatReader> inputReader;
    double fileSampleRate = 44100.0;
    juce::uint64 inputGeneration = 0;
    /** Raised (under requestLock) when the input is replaced; lowered as the thread takes a
        request. The running request answers to it (ExtractionCancellation::StopScope). */
    std::atomic<bool> requestStopped { false };

    /** Raises the stop and drops the waiting request; requestLock held. */
    void dropRequestsLocked();

    mutable std::mutex resultLock;
    std::shared_ptr<const ExtractionResult> latestResult;

    JUCE_DECLARE_NON_COPYABLE (Extractor)
};

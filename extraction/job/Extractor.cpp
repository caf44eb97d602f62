#include "extraction/job/Extractor.h"

#include "extraction/io/InputFile.h"
#include "extraction/job/ExtractionCancellation.h"
#include "extraction/job/ExtractionPipeline.h"
#include "extraction/job/ExtractionWorkspace.h"

namespace
{
// How long the idle thread sleeps between looks at the request flag; notify() cuts it short, so
// this only bounds how late the thread notices that it should exit.
constexpr int idleWaitMilliseconds = 100;
} // namespace

Extractor::Extractor()
    : Extractor (DeferredStart {})
{
    startThread (juce::Thread::Priority::normal);
}

Extractor::Extractor (DeferredStart)
    : juce::Thread ("Extractor")
{
    formatManager.registerBasicFormats();
}

Extractor::~Extractor()
{
    // A running request answers at its next cancellation check, which a loaded machine may delay
    // by any amount: the thread is waited for as long as that takes, never killed (a thread killed
    // inside the pipeline leaves its locks held and its memory half-written).
    signalThreadShouldExit();
    notify();
    waitForThreadToExit (-1);
}

void Extractor::WorkspaceDeleter::operator() (ExtractionWorkspace* w) const noexcept
{
    delete w;
}

void Extractor::requestExtraction (const ExtractionParameters& request)
{
    {
        const juce::ScopedLock lock (requestLock);
        if (inputReader == nullptr)
            return;

        parameters.startSample = request.startSample;
        parameters.endSample = request.endSample;

        // Each envelope is rendered afresh from its breakpoints rather than copied sample by sample.
        forEachSetting (SettingHandlers { [] (const SwitchRow&, bool& target, const bool& source)
                                          { target = source; },
                                          [] (const EnvelopeRow&, BreakpointEnvelope& target,
                                              const BreakpointEnvelope& source) {
                                              target.setData (static_cast<long> (source.buffer.size()),
                                                              source.minY, source.maxY, source.segments);
                                          } },
                        parameters.settings, request.settings);
        ++requestCount;

        // The flag goes up before the wake-up so that the woken thread is sure to find it.
        extractionRequested = true;
    }
    notify();
}

bool Extractor::replaceInput (const juce::File& file)
{
    return replaceInput (InputFile::open (formatManager, file).reader);
}

bool Extractor::replaceInput (std::unique_ptr<juce::AudioFormatReader> reader)
{
    const bool readable = reader != nullptr;
    std::shared_ptr<juce::AudioFormatReader> previous;
    {
        const juce::ScopedLock lock (requestLock);
        if (readable)
            fileSampleRate = reader->sampleRate;
        previous = std::exchange (inputReader, std::shared_ptr<juce::AudioFormatReader> (std::move (reader)));
        ++inputGeneration;

        // What was asked of the previous input, waiting or under way, has nothing to give the new
        // one.
        dropRequestsLocked();
    }
    // The previous reader is closed here, or by the running request once it lets go of it.
    previous.reset();
    return readable;
}

void Extractor::dropRequests()
{
    const juce::ScopedLock lock (requestLock);
    dropRequestsLocked();
}

void Extractor::dropRequestsLocked()
{
    extractionRequested = false;
    requestStopped = true;
}

bool Extractor::hasInput()
{
    const juce::ScopedLock lock (requestLock);
    return inputReader != nullptr;
}

double Extractor::getInputSampleRate()
{
    const juce::ScopedLock lock (requestLock);
    return fileSampleRate;
}

juce::uint64 Extractor::getInputGeneration()
{
    const juce::ScopedLock lock (requestLock);
    return inputGeneration;
}

juce::int64 Extractor::getInputLength()
{
    const juce::ScopedLock lock (requestLock);
    return inputReader != nullptr ? inputReader->lengthInSamples : 0;
}

ExtractionParameters Extractor::getLastRequest()
{
    const juce::ScopedLock lock (requestLock);
    return parameters;
}

juce::uint64 Extractor::getRequestCount()
{
    const juce::ScopedLock lock (requestLock);
    return requestCount;
}

std::shared_ptr<const ExtractionResult> Extractor::getLatestResult() const
{
    const std::lock_guard<std::mutex> lock (resultLock);
    return latestResult;
}

void Extractor::publishResult (ExtractionResult result)
{
    auto published = std::make_shared<const ExtractionResult> (std::move (result));
    {
        const std::lock_guard<std::mutex> lock (resultLock);
        std::swap (latestResult, published);
    }
    // The previous result is freed here, unless a taker still holds it.
    published.reset();
    sendChangeMessage();
}

void Extractor::regionRead (const juce::AudioBuffer<float>&, const ExtractionDiagnostics&) { }

void Extractor::run()
{
    while (!threadShouldExit())
    {
        if (!extractionRequested)
        {
            wait (idleWaitMilliseconds);
            continue;
        }

        isExtracting = true;

        // The request, its input and that input's generation are taken together: a replacement
        // comes wholly before or wholly after.
        ExtractionParameters request;
        std::shared_ptr<juce::AudioFormatReader> reader;
        juce::uint64 generation = 0, number = 0;
        {
            const juce::ScopedLock lock (requestLock);
            if (!extractionRequested)
            {
                isExtracting = false;
                continue;
            }
            extractionRequested = false;
            request = parameters;
            reader = inputReader;
            generation = inputGeneration;
            number = requestCount;
            requestStopped = false;
        }

        if (reader == nullptr)
        {
            isExtracting = false;
            continue;
        }

        if (workspace == nullptr)
            workspace.reset (new ExtractionWorkspace());

        try
        {
            const ExtractionCancellation::StopScope stop (&requestStopped);
            // The request is this thread's own copy: its envelopes move into the pipeline rather
            // than being copied again (megabytes at high rates).
            auto result = ExtractionPipeline::extract (
                *reader, std::move (request), hostSampleRate.load(), *workspace,
                [this] (const juce::AudioBuffer<float>& material, const ExtractionDiagnostics& figures)
                { regionRead (material, figures); });
            result.inputGeneration = generation;
            result.requestNumber = number;
            reader.reset();
            isExtracting = false;
            publishResult (std::move (result));
        }
        catch (const ExtractionCancelled&)
        {
            // Stopped: the request is dropped unfinished, nothing is published and no change
            // message follows. A thread asked to exit ends here; otherwise the next request
            // (the new input's) is taken.
            reader.reset();
            isExtracting = false;
            if (threadShouldExit())
                return;
            continue;
        }
    }
}

#include "extraction/job/Extractor.h"

#include "extraction/job/ExtractionCancellation.h"
#include "extraction/io/InputFile.h"

namespace
{
// How long the idle thread sleeps between looks at the request flag; notify() cuts it short, so
// this only bounds how late the thread notices that it should exit.
constexpr int idleWaitMilliseconds = 100;
// Input replacement looks again at this interval while an extraction runs: the reader and its rate
// must not change under a request in progress.
constexpr int replacementPollMilliseconds = 10;
constexpr double maximumRegionSeconds = 1.5;
constexpr double contextSeconds = 0.05;

struct RegionWindow
{
    bool read = false;
    bool tooShort = false;
    bool unreadable = false;
    long long startOffset = 0;
    long long endOffset = 0;
};

// Extraction thread. Limits the markers to the file, reads the region with its context into
// inputBuffer under the reader lock and records where it came from. The file's rate and the input
// generation are taken under the same lock as the reader: the request works at that rate to the end.
RegionWindow readRegion (Extractor& extractor, const ExtractionParameters& request)
{
    RegionWindow window;
    ExtractionDiagnostics figures;
    juce::uint64 generation = 0;
    {
        const juce::ScopedLock lock (extractor.readerLock);
        if (extractor.inputReader == nullptr)
            return window;

        const double rate = extractor.getInputSampleRate();
        generation = extractor.getInputGeneration();
        extractor.inputSampleRate = rate;
        const juce::int64 length = extractor.inputReader->lengthInSamples;

        // Markers may lie beyond the file (a restored state, an end handle dragged past a short
        // file): limit them to it so that the pipeline never reads past what was read.
        const juce::int64 lastSample = juce::jmax<juce::int64> (0, length - 1);
        const juce::int64 startSample = juce::jlimit<juce::int64> (0, lastSample, request.startSample);
        const juce::int64 endSample = juce::jlimit<juce::int64> (0, lastSample, request.endSample);

        const auto cap = static_cast<juce::int64> (maximumRegionSeconds * rate);
        const juce::int64 regionEnd = endSample - startSample > cap ? startSample + cap : endSample;
        const auto margin = static_cast<juce::int64> (contextSeconds * rate);
        const juce::int64 readStart = juce::jmax<juce::int64> (0, startSample - margin);
        const juce::int64 readEnd = juce::jmin (regionEnd + margin, lastSample);
        const juce::int64 count = readEnd - readStart;

        figures.startSample = startSample;
        figures.endSample = regionEnd;
        if (regionEnd <= startSample || count <= 0)
        {
            window.tooShort = true;
        }
        else
        {
            const int channels = static_cast<int> (extractor.inputReader->numChannels);
            if (extractor.inputBuffer.getNumChannels() != channels
                || extractor.inputBuffer.getNumSamples() != count)
                extractor.inputBuffer.setSize (channels, static_cast<int> (count));

            // A reader that fills less than asked (a sample layout it cannot decode, a file gone
            // short since it was opened) must leave silence, not the previous request's samples.
            extractor.inputBuffer.clear();
            window.unreadable = !extractor.inputReader->read (
                &extractor.inputBuffer, 0, static_cast<int> (count), readStart, true, true);

            window.read = !window.unreadable;
            extractor.inputBufferFileStart = readStart;
            window.startOffset = startSample - readStart;
            window.endOffset = regionEnd - readStart - 1;
            figures.readStart = readStart;
            figures.readCount = count;
            figures.startOffset = window.startOffset;
            figures.endOffset = window.endOffset;
        }
    }

    // Published after the reader lock is released: no two of the locks are ever held together.
    const juce::ScopedLock lock (extractor.resultLock);
    extractor.diagnostics = figures;
    extractor.requestGeneration = generation;
    return window;
}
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

void Extractor::requestExtraction (const ExtractionParameters& request)
{
    if (!hasInput())
        return;

    {
        const juce::ScopedLock lock (parametersLock);
        parameters.startSample = request.startSample;
        parameters.endSample = request.endSample;
        parameters.exactStart = true;

        // Each envelope is rendered afresh from its breakpoints rather than copied sample by sample.
        forEachSetting (SettingHandlers { [] (const SwitchRow&, bool& target, const bool& source)
                                          { target = source; },
                                          [] (const EnvelopeRow&, BreakpointEnvelope& target,
                                              const BreakpointEnvelope& source) {
                                              target.setData (static_cast<long> (source.buffer.size()),
                                                              source.minY, source.maxY, source.segments);
                                          } },
                        parameters.settings, request.settings);
    }

    // The flag goes up before the wake-up so that the woken thread is sure to find it.
    extractionRequested = true;
    notify();
}

bool Extractor::replaceInput (const juce::File& file)
{
    return replaceInput (InputFile::open (formatManager, file).reader);
}

bool Extractor::replaceInput (std::unique_ptr<juce::AudioFormatReader> reader)
{
    const bool readable = reader != nullptr;

    // The running flag is tested under the reader lock: the thread raises it before it takes that
    // lock, so once the lock is ours with the flag down, the thread cannot reach the old reader
    // until the new one is in place, and it never sees the rate change in the middle of a request.
    for (;;)
    {
        {
            const juce::ScopedLock lock (readerLock);
            if (!isExtracting)
            {
                if (readable)
                    fileSampleRate = reader->sampleRate;
                inputReader = std::move (reader);
                ++inputGeneration;
                return readable;
            }
        }
        juce::Thread::sleep (replacementPollMilliseconds);
    }
}

bool Extractor::hasInput()
{
    const juce::ScopedLock lock (readerLock);
    return inputReader != nullptr;
}

double Extractor::getInputSampleRate()
{
    const juce::ScopedLock lock (readerLock);
    return fileSampleRate;
}

juce::uint64 Extractor::getInputGeneration()
{
    const juce::ScopedLock lock (readerLock);
    return inputGeneration;
}

juce::int64 Extractor::getInputLength()
{
    const juce::ScopedLock lock (readerLock);
    return inputReader != nullptr ? inputReader->lengthInSamples : 0;
}

void Extractor::setSafeExtractionResult (ExtractionResult newResult)
{
    const juce::ScopedLock lock (resultLock);
    result.success = newResult.success;
    result.message = newResult.message;
    result.inputGeneration = requestGeneration;
}

ExtractionResult Extractor::getResult()
{
    const juce::ScopedLock lock (resultLock);
    return result;
}

void Extractor::copyExtractionInput (juce::AudioBuffer<float>& destination)
{
    const juce::ScopedLock lock (outputLock);
    destination.makeCopyOf (extractionInputBuffer);
}

void Extractor::copyExtractionOutput (juce::AudioBuffer<float>& destination)
{
    const juce::ScopedLock lock (outputLock);
    destination.makeCopyOf (extractionOutputBuffer);
}

void Extractor::copyResampledOutput (juce::AudioBuffer<float>& destination)
{
    const juce::ScopedLock lock (outputLock);
    destination.makeCopyOf (resampledOutputBuffer);
}

ExtractionDiagnostics Extractor::getDiagnostics()
{
    const juce::ScopedLock lock (resultLock);
    return diagnostics;
}

void Extractor::regionRead (long long, long long) { }

void Extractor::publishOutputs (juce::AudioBuffer<float> region, juce::AudioBuffer<float> kick,
                                juce::AudioBuffer<float> hostRateKick)
{
    // The last chance to drop the request: from here on it is published.
    ExtractionCancellation::throwIfCancelled();

    // Each buffer is swapped in under the lock; the old one is freed after the lock is released.
    const auto publish = [this] (juce::AudioBuffer<float>& published, juce::AudioBuffer<float>& fresh)
    {
        const juce::ScopedLock lock (outputLock);
        std::swap (published, fresh);
    };
    publish (extractionInputBuffer, region);
    publish (extractionOutputBuffer, kick);
    publish (resampledOutputBuffer, hostRateKick);
    setSafeExtractionResult ({ true, {} });
}

std::vector<double> Extractor::generateFrequencyEnvelopeFromPeakWidths (const std::vector<int>& widths)
{
    return SignalFunctions::generateFrequencyEnvelopeFromPeakWidths (widths, inputSampleRate);
}

void Extractor::applyLowPassEnvelopeFiltering (const juce::AudioBuffer<float>& input,
                                               juce::AudioBuffer<float>& output,
                                               const std::vector<double>& cutoffCurve)
{
    SignalFunctions::applyLowPassEnvelopeFiltering (input, output, cutoffCurve, inputSampleRate);
}

void Extractor::applyLowPassEnvelopeFilteringMultiPass (const juce::AudioBuffer<float>& input,
                                                        juce::AudioBuffer<float>& output,
                                                        const std::vector<double>& cutoffCurve)
{
    SignalFunctions::applyLowPassEnvelopeFilteringMultiPass (input, output, cutoffCurve, inputSampleRate);
}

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

        ExtractionParameters request;
        {
            const juce::ScopedLock lock (parametersLock);
            extractionRequested = false;
            request = parameters;
        }

        {
            const juce::ScopedLock lock (resultLock);
            diagnostics = {};
        }

        try
        {
            const auto window = readRegion (*this, request);
            if (window.tooShort)
            {
                setSafeExtractionResult ({ false, "the selected area is too short" });
            }
            else if (window.unreadable)
            {
                setSafeExtractionResult ({ false, "the file cannot be read" });
            }
            else if (window.read)
            {
                regionRead (window.startOffset, window.endOffset);
                ExtractionCancellation::throwIfCancelled();
                // The request is this thread's own copy: its envelopes move into the pipeline
                // rather than being copied again (megabytes at high rates).
                extract (window.startOffset, window.endOffset, request.exactStart,
                         std::move (request.settings));
            }
        }
        catch (const ExtractionCancelled&)
        {
            inputBufferFileStart = -1;
            // The thread is being stopped: the request is dropped unfinished, nothing more is
            // published and no change message follows.
            isExtracting = false;
            return;
        }
        catch (const std::exception&)
        {
            setSafeExtractionResult ({ false, "extraction failed" });
        }

        inputBufferFileStart = -1;
        isExtracting = false;
        sendChangeMessage();
    }
}

#pragma once

#include "extraction/job/ExtractionRequest.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>

struct ExtractionWorkspace;

/** The material one pass of the pipeline works on. */
struct ExtractionInput
{
    /** The region with whatever context was read around it. */
    const juce::AudioBuffer<float>& material;
    /** The start marker's index in `material` and the index of the sample just before the end
        marker. */
    long long startOffset = 0;
    long long endOffset = 0;
    /** The file `material` was read from, and where its first sample lies there: the bass and
        repeat removals read the file wider around the region. Null (and -1) when `material` is
        all there is. */
    juce::AudioFormatReader* reader = nullptr;
    juce::int64 materialFileStart = -1;
};

/** The extraction as a function of its inputs, on the calling thread: the job runs it on its own
    thread, the command-line tool, the tests and the benchmarks call it directly. Each call checks
    for cancellation (ExtractionCancellation) between its stages and inside the long loops, and
    throws ExtractionCancelled when its request is asked to stop; on a thread that nothing can stop
    it runs to the end. */
namespace ExtractionPipeline
{
/** The stages in their order on `input`, at the input's rate; the host-rate kick at `hostRate`.
    `figures` are where the region was read; the result adds what the pipeline found. A region the
    pipeline refuses gives success false with the reason as message. Throws std::exception on a
    fault (bounds, allocation). Leaves inputGeneration at 0. */
ExtractionResult run (const ExtractionInput& input, KickSettings settings, double inputRate, double hostRate,
                      ExtractionWorkspace& workspace, ExtractionDiagnostics figures = {});

/** Where readRegion put a request's region. */
struct RegionRead
{
    enum class Outcome
    {
        read,
        tooShort,
        unreadable,
    };
    Outcome outcome = Outcome::tooShort;
    /** The markers as used and what was read (ExtractionDiagnostics' first six figures). */
    ExtractionDiagnostics figures;
};

/** Limits the request's markers to the file, cuts the region to the longest one, and reads it with
    its context into workspace.material. Reads nothing for a region that comes out empty. */
RegionRead readRegion (juce::AudioFormatReader& reader, const ExtractionParameters& request,
                       ExtractionWorkspace& workspace);

/** The message a refused read carries ("the selected area is too short", "the file cannot be read"),
    empty for a region that was read. */
juce::String refusalOf (const RegionRead& read);

/** Called between reading a region and running the pipeline on it, with what was read: a test can
    hold the request there, look at what it read, or throw as a fault would. */
using AfterRead
    = std::function<void (const juce::AudioBuffer<float>& material, const ExtractionDiagnostics&)>;

/** readRegion, then run on what was read, at the reader's rate: what the job does with one request.
    Any std::exception (also one from afterRead) becomes success false, "extraction failed", with the
    figures of the read; ExtractionCancelled passes through. */
ExtractionResult extract (juce::AudioFormatReader& reader, ExtractionParameters request, double hostRate,
                          ExtractionWorkspace& workspace, const AfterRead& afterRead = {});
} // namespace ExtractionPipeline

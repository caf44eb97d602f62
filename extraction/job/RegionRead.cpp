#include "extraction/job/ExtractionPipeline.h"

#include "extraction/job/ExtractionCancellation.h"
#include "extraction/job/ExtractionWorkspace.h"

#include <utility>

namespace ExtractionPipeline
{
RegionRead readRegion (juce::AudioFormatReader& reader, const ExtractionParameters& request,
                       ExtractionWorkspace& workspace)
{
    RegionRead read;
    auto& figures = read.figures;
    auto& inputBuffer = workspace.material;
    const double rate = reader.sampleRate;
    const juce::int64 length = reader.lengthInSamples;

    // Markers may lie beyond the file (a restored state, an end handle dragged past a short
    // file): limit them to it so that the pipeline never reads past what was read.
    const juce::int64 lastSample = juce::jmax (juce::int64 { 0 }, length - 1);
    // (Plain arguments of one type: juce::dsp's register overloads of jlimit cannot take an int64.)
    const juce::int64 startSample
        = juce::jlimit (juce::int64 { 0 }, lastSample, juce::int64 { request.startSample });
    const juce::int64 endSample
        = juce::jlimit (juce::int64 { 0 }, lastSample, juce::int64 { request.endSample });

    const auto cap = static_cast<juce::int64> (ExtractionRegion::longestSeconds * rate);
    const juce::int64 regionEnd = endSample - startSample > cap ? startSample + cap : endSample;
    const auto margin = static_cast<juce::int64> (ExtractionRegion::contextSeconds * rate);
    const juce::int64 readStart = juce::jmax (juce::int64 { 0 }, startSample - margin);
    const juce::int64 readEnd = juce::jmin (regionEnd + margin, lastSample);
    const juce::int64 count = readEnd - readStart;

    figures.startSample = startSample;
    figures.endSample = regionEnd;
    if (regionEnd <= startSample || count <= 0)
        return read;

    const int channels = static_cast<int> (reader.numChannels);
    if (inputBuffer.getNumChannels() != channels || inputBuffer.getNumSamples() != count)
        inputBuffer.setSize (channels, static_cast<int> (count));

    // A reader that fills less than asked (a sample layout it cannot decode, a file gone short
    // since it was opened) must leave silence, not the previous request's samples.
    inputBuffer.clear();
    const bool unreadable = !reader.read (&inputBuffer, 0, static_cast<int> (count), readStart, true, true);

    read.outcome = unreadable ? RegionRead::Outcome::unreadable : RegionRead::Outcome::read;
    figures.readStart = readStart;
    figures.readCount = count;
    figures.startOffset = startSample - readStart;
    figures.endOffset = regionEnd - readStart - 1;
    return read;
}

juce::String refusalOf (const RegionRead& read)
{
    switch (read.outcome)
    {
    case RegionRead::Outcome::tooShort:
        return "the selected area is too short";
    case RegionRead::Outcome::unreadable:
        return "the file cannot be read";
    case RegionRead::Outcome::read:
        break;
    }
    return {};
}

ExtractionResult extract (juce::AudioFormatReader& reader, ExtractionParameters request, double hostRate,
                          ExtractionWorkspace& workspace, const AfterRead& afterRead)
{
    ExtractionDiagnostics figures;
    try
    {
        auto read = readRegion (reader, request, workspace);
        figures = read.figures;
        if (read.outcome != RegionRead::Outcome::read)
        {
            ExtractionResult refused;
            refused.message = refusalOf (read);
            refused.diagnostics = std::move (read.figures);
            return refused;
        }
        if (afterRead)
            afterRead (workspace.material, read.figures);
        ExtractionCancellation::throwIfCancelled();
        const ExtractionInput input { workspace.material, figures.startOffset, figures.endOffset, &reader,
                                      figures.readStart };
        return run (input, std::move (request.settings), reader.sampleRate, hostRate, workspace,
                    std::move (read.figures));
    }
    catch (const std::exception&)
    {
        ExtractionResult failed;
        failed.message = "extraction failed";
        failed.diagnostics = std::move (figures);
        return failed;
    }
}
} // namespace ExtractionPipeline

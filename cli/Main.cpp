#include "cli/CommandLine.h"
#include "cli/ExitStatus.h"
#include "cli/ExtractionRun.h"
#include "cli/KickFinding.h"
#include "cli/KickPlot.h"
#include "cli/NoteFigures.h"
#include "cli/OutputPaths.h"
#include "cli/StateFile.h"
#include "extraction/io/InputFile.h"
#include "extraction/io/SamplerMetadata.h"
#include "extraction/job/ExtractionPipeline.h"
#include "extraction/job/ExtractionWorkspace.h"
#include "extraction/job/KickDefaults.h"
#include "plugin/KickExport.h"

#include <juce_events/juce_events.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

namespace
{
using ExtractionRun::fail;

float peakOf (const juce::AudioBuffer<float>& audio)
{
    float peak = 0.0f;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        peak = juce::jmax (peak, audio.getMagnitude (ch, 0, audio.getNumSamples()));
    return peak;
}

// -1 marks a figure the pipeline did not produce; JSON says so with null.
juce::var figure (juce::int64 value)
{
    return value < 0 ? juce::var() : juce::var (value);
}
juce::var frequency (double hz)
{
    return hz > 0.0 ? juce::var (hz) : juce::var();
}

// An output written beside its target under a temporary name, moved over it only when every output
// of the run is complete.
struct PendingOutput
{
    explicit PendingOutput (const juce::File& targetFile)
        : target (targetFile)
        , temporary (targetFile)
    {
    }

    /** A writer's message about the temporary file, naming the target the user asked for. */
    juce::String aboutTarget (const juce::String& message) const
    {
        return OutputPaths::namingTarget (message, temporary.getFile(), target);
    }

    juce::File target;
    juce::TemporaryFile temporary;
};

struct Run
{
    const CommandLineOptions& options;
    std::optional<StateFormat::SavedState> savedState;
    ExtractionResult outcome;
    double inputRate = 0.0;
    int startSample = 0;
    int endSample = 0;
    KickSettings settings; // what the extraction ran with, for the saved state

    explicit Run (const CommandLineOptions& commandLine)
        : options (commandLine)
    {
    }

    ExtractionParameters makeRequest (juce::int64 length)
    {
        // A marker comes from the command line, else from the state; each on its own, so that
        // "--start" alone moves only the start of a state's section.
        const auto savedMarker = [this] (std::optional<int> StateFormat::SavedState::*member)
        { return savedState ? (*savedState).*member : std::nullopt; };

        const juce::int64 start = options.start
            ? options.start->toSample (inputRate)
            : savedMarker (&StateFormat::SavedState::startSample).value_or (0);
        // Without an end marker the section is the one loading a file marks, counted from the start.
        juce::int64 end = start + KickDefaults::initialEndSample (length - start, inputRate);
        if (options.end)
            end = options.end->toSample (inputRate);
        else if (const auto saved = savedMarker (&StateFormat::SavedState::endSample))
            end = *saved;
        startSample
            = static_cast<int> (juce::jlimit<juce::int64> (0, std::numeric_limits<int>::max(), start));
        endSample = static_cast<int> (juce::jlimit<juce::int64> (0, std::numeric_limits<int>::max(), end));

        // The state's envelopes are taken as saved (no stretch to the file's rate), as the plug-in
        // restores them; then the command line's switches win.
        auto request = KickDefaults::request (startSample, endSample, inputRate);
        if (savedState)
            savedState->settings.applyTo (request.settings);
        options.switches.applyTo (request.settings);
        settings = request.settings;
        return request;
    }

    juce::String summary (const juce::AudioBuffer<float>& kick)
    {
        const auto& figures = outcome.diagnostics;
        auto* object = new juce::DynamicObject();
        object->setProperty ("input", options.input.getFullPathName());
        object->setProperty ("sampleRate", inputRate);
        object->setProperty ("startSample", figures.startSample >= 0 ? figures.startSample : startSample);
        object->setProperty ("endSample", figures.endSample >= 0 ? figures.endSample : endSample);
        object->setProperty ("onsetIndex", figure (figures.onsetIndex));
        object->setProperty ("fluxPeakIndex", figure (figures.fluxPeakIndex));
        object->setProperty ("kickLength", outcome.success ? kick.getNumSamples() : 0);
        object->setProperty ("firstFrequencyHz", frequency (figures.firstFrequency));
        object->setProperty ("lastFrequencyHz", frequency (figures.lastFrequency));
        addRootNoteFigures (*object, figures.rootNoteHz);
        object->setProperty ("peak", outcome.success ? static_cast<double> (peakOf (kick)) : 0.0);
        object->setProperty ("success", outcome.success);
        object->setProperty ("message", outcome.message);
        if (outcome.success)
        {
            object->setProperty ("output", options.output.getFullPathName());
            if (options.hostRate)
                object->setProperty ("hostRateOutput",
                                     hostRateSibling (options.output, *options.hostRate).getFullPathName());
            if (options.plot)
                object->setProperty ("plot", options.plot->getFullPathName());
            if (options.saveState)
                object->setProperty ("state", options.saveState->getFullPathName());
        }
        return juce::JSON::toString (juce::var (object), true);
    }

    int execute()
    {
        // The state is read before the input so that a wrong one costs no decoding.
        if (options.state)
        {
            auto stateFile = readStateFile (*options.state);
            if (stateFile.error.isNotEmpty())
                return fail (stateFile.error, exitBadInput);
            savedState = std::move (stateFile.state);
        }

        if (!options.input.existsAsFile())
            return fail ("cannot find the input file " + options.input.getFullPathName(), exitBadInput);
        // A pipe would block the reader on opening and a device like /dev/zero never ends.
        std::error_code error;
        if (!std::filesystem::is_regular_file (options.input.getFullPathName().toStdString(), error))
            return fail (options.input.getFullPathName() + " is not a regular file", exitBadInput);

        // The plug-in's load refuses the same files with the same words: an unreadable file, a rate
        // outside 8 kHz to 768 kHz, no audio, or a file cut short (its header promising more
        // samples than it holds), which would otherwise be read as if silence followed.
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        auto opened = InputFile::open (formats, options.input);
        if (opened.reader == nullptr)
            return fail ("cannot read audio from " + options.input.getFullPathName() + ": " + opened.problem,
                         exitBadInput);

        // The pipeline runs here, on this thread, as the plug-in's job runs it on its own.
        inputRate = opened.reader->sampleRate;
        ExtractionWorkspace workspace;
        outcome = ExtractionPipeline::extract (*opened.reader, makeRequest (opened.reader->lengthInSamples),
                                               options.hostRate.value_or (inputRate), workspace);

        if (options.json)
            std::cout << summary (outcome.kick) << std::endl;
        if (!outcome.success)
            return fail (outcome.message.isNotEmpty() ? outcome.message : juce::String ("extraction failed"),
                         exitExtractionFailed);

        return writeOutputs (outcome.region, outcome.kick, outcome.hostRateKick);
    }

    int writeOutputs (const juce::AudioBuffer<float>& region, const juce::AudioBuffer<float>& kick,
                      const juce::AudioBuffer<float>& hostKick)
    {
        // A folder where a file should go would refuse the last move after the first ones are
        // done; refusing it up front keeps the all-or-nothing promise.
        for (const auto& target : { std::optional<juce::File> (options.output), options.plot,
                                    options.hostRate ? std::optional<juce::File> (
                                        hostRateSibling (options.output, *options.hostRate))
                                                     : std::nullopt,
                                    options.saveState })
            if (target && target->isDirectory())
                return fail (target->getFullPathName() + " is a folder", exitOutputFailed);

        std::vector<std::unique_ptr<PendingOutput>> outputs;
        const auto add = [&outputs] (const juce::File& target) -> PendingOutput&
        {
            outputs.push_back (std::make_unique<PendingOutput> (target));
            return *outputs.back();
        };

        auto& kickFile = add (options.output);
        const auto note = rootNoteOf (outcome.diagnostics.rootNoteHz);
        if (const auto error = KickExport::writeWav (kickFile.temporary.getFile(), kick, inputRate,
                                                     samplerMetadata (note, inputRate));
            error.isNotEmpty())
            return fail (kickFile.aboutTarget (error), exitOutputFailed);

        if (options.hostRate)
        {
            auto& hostFile = add (hostRateSibling (options.output, *options.hostRate));
            if (const auto error
                = KickExport::writeWav (hostFile.temporary.getFile(), hostKick, *options.hostRate,
                                        samplerMetadata (note, *options.hostRate));
                error.isNotEmpty())
                return fail (hostFile.aboutTarget (error), exitOutputFailed);
        }

        if (options.plot)
        {
            auto& plotFile = add (*options.plot);
            const auto picture = drawKickPlot (region, kick, inputRate, 1200, 400, note.name());
            if (const auto error = writePng (picture, plotFile.temporary.getFile()); error.isNotEmpty())
                return fail (plotFile.aboutTarget (error), exitOutputFailed);
        }

        if (options.saveState)
        {
            auto& stateFile = add (*options.saveState);
            juce::MemoryBlock bytes;
            StateFormat::copyXmlToBinary (
                *StateFormat::createStateXml (savedStateOfThisRun (kick.getNumSamples())), bytes);
            if (!stateFile.temporary.getFile().replaceWithData (bytes.getData(), bytes.getSize()))
                return fail ("cannot write " + stateFile.target.getFullPathName(), exitOutputFailed);
        }

        for (auto& output : outputs)
            if (!output->temporary.overwriteTargetFileWithTemporary())
                return fail ("cannot move the finished file onto " + output->target.getFullPathName(),
                             exitOutputFailed);

        if (!options.json)
        {
            std::cout << "kick: " << options.output.getFullPathName() << " (" << kick.getNumSamples()
                      << " samples at " << inputRate << " Hz"
                      << (note.isKnown() ? ", root " + note.name() : juce::String()) << ")" << std::endl;
            if (options.hostRate)
                std::cout << "host-rate kick: "
                          << hostRateSibling (options.output, *options.hostRate).getFullPathName() << " ("
                          << hostKick.getNumSamples() << " samples at " << *options.hostRate << " Hz)"
                          << std::endl;
            if (options.plot)
                std::cout << "plot: " << options.plot->getFullPathName() << std::endl;
            if (options.saveState)
                std::cout << "state: " << options.saveState->getFullPathName() << std::endl;
        }
        return exitSuccess;
    }

    /** What the plug-in saves once this input is loaded, these markers set and the kick extracted.
        The envelopes are fitted to the kick as the plug-in fits them to each result. The host's
        rate is the one asked for, else the input's; whether to play each new kick is
        not the tool's to say, so it is carried over from a given state and otherwise left out, and
        a plug-in restoring it keeps its own. */
    StateFormat::SavedState savedStateOfThisRun (int kickLength) const
    {
        auto fitted = settings;
        fitted.setEnvelopeLengths (static_cast<long> (kickLength));

        StateFormat::SavedState state;
        state.inputFilePath = options.input.getFullPathName();
        state.lastSampleRate = options.hostRate.value_or (inputRate);
        state.kickExtracted = true;
        state.startSample = startSample;
        state.endSample = endSample;
        state.settings = PartialKickSettings::of (fitted);
        if (savedState)
            state.playOutputOnChange = savedState->playOutputOnChange;
        return state;
    }
};
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    const auto parsed = parseCommandLine (arguments, juce::File::getCurrentWorkingDirectory());
    if (parsed.error.isNotEmpty())
        return fail (parsed.error, exitBadInput);
    if (parsed.options.help)
    {
        std::cout << usageText();
        return exitSuccess;
    }

    // Before any mode reads or writes a thing: a run that would overwrite its own input, or write
    // two outputs onto one file, is refused whole.
    if (const auto refused = OutputPaths::check (parsed.options); refused.isNotEmpty())
        return fail (refused, exitBadInput);

    // The plot draws its text with the framework's typefaces, which its GUI runtime provides; the
    // extraction runs straight on this thread and needs no message loop.
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    if (parsed.options.findKicks)
        return runKickFinding (parsed.options);
    Run run (parsed.options);
    return run.execute();
}

/*
 * Runs the whole-file modes: listing the kicks of an input, extracting each one into numbered
 * files, or extracting one kick from their consensus. runKickFinding turns a memory shortage into
 * an exit status. findAndExtract checks the options, reads any state file and then the input, and
 * searches between the markers. It then gives each onset a region that stops short of the next
 * hit, and either hands the hits to runConsensus or extracts them one by one. Every output file is
 * first written to a temporary file, and the targets are replaced only after all the writes have
 * succeeded. Results are printed as JSON or as one text line per kick.
 */
#include "cli/KickFinding.h"

#include "cli/ExitStatus.h"
#include "cli/ExtractionRun.h"
#include "cli/NoteFigures.h"
#include "cli/OutputPaths.h"
#include "cli/StateFile.h"
#include "extraction/analysis/ConsensusKick.h"
#include "extraction/analysis/KickFinder.h"
#include "extraction/analysis/RootNote.h"
#include "extraction/io/InputFile.h"
#include "extraction/io/SamplerMetadata.h"
#include "extraction/job/ExtractionPipeline.h"
#include "extraction/job/ExtractionWorkspace.h"
#include "extraction/job/KickDefaults.h"
#include "plugin/KickExport.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <iostream>
#include <memory>
#include <new>
#include <optional>

namespace
{
// Each kick is marked from a little before its onset, so the onset stage sees it arrive, to a
// little before the next, so that the next one's attack stays out.
constexpr double leadSeconds = 0.005;
using ExtractionRun::fail;

// One hit found by the search. Its fields are filled in stages: the onset during the search, the
// region afterwards, and the audio, root or error only when --all extracts it.
struct FoundKick
{
    // An absolute sample index in the input, not an offset into the searched section.
    int onset = 0;
    // startSample and endSample are both inclusive and are passed to the extraction as its start
    // and end markers.
    int startSample = 0;
    int endSample = 0;
    // Stays 0 when the kick is not extracted or its extraction fails.
    double rootNoteHz = 0.0;
    juce::AudioBuffer<float> kick;
    // Non-empty only when this kick's extraction failed; such a kick is listed but gets no file.
    juce::String error;
};

// The whole-file modes read the same files as a single extraction, and what they take from a
// saved state is its switches and envelopes: its markers mark one kick, and these modes find their
// own.
struct Input
{
    // Holds the only decoder of the input; the search, the consensus windows and every extraction
    // read through it.
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::optional<StateFormat::SavedState> state;
};

// Settings are layered in order: the defaults, then the saved state, then the command-line
// switches. A later layer overwrites what the one before set, so a switch beats the state.
ExtractionParameters requestFor (const CommandLineOptions& options, const Input& input, int start, int end,
                                 double rate)
{
    auto request = KickDefaults::request (start, end, rate);
    if (input.state)
        input.state->settings.applyTo (request.settings);
    options.switches.applyTo (request.settings);
    return request;
}

// An option the mode has no use for is refused rather than silently dropped: a user who asked for
// a plot or a saved state would otherwise find none and not know why.
juce::String unusableOption (const CommandLineOptions& options)
{
    // The name the refusal messages give to the mode; --consensus is checked first, so it wins
    // when several flags are set.
    const auto mode = options.consensus ? juce::String ("--consensus")
        : options.extractAll            ? juce::String ("--all")
                                        : juce::String ("--find");
    // This check comes before the others, so the conflict between the two modes is reported before
    // any option the mode cannot use.
    if (options.consensus && options.extractAll)
        return "--all and --consensus cannot be combined";
    const auto refuse = [&mode] (const char* option, const char* why)
    { return juce::String (option) + " cannot be used with " + mode + ": " + why; };
    if (options.plot)
        return refuse ("--plot", "it draws a single extraction");
    if (options.hostRate)
        return refuse ("--host-rate", "it converts a single extraction");
    if (options.saveState)
        return refuse ("--save-state", "a state holds the markers of a single kick");
    // --all and --consensus take their switches and envelopes from the state, so --state is
    // refused only when kicks are just listed.
    if (options.state && !options.extractAll && !options.consensus)
        return refuse ("--state", "listing kicks extracts nothing");
    return {};
}

// Writes the consensus region with silent context around it as a float WAV, so the extraction job
// reads it exactly, the way it reads any input.
bool writeFloatWav (const juce::AudioBuffer<float>& audio, double rate, const juce::File& file)
{
    juce::WavAudioFormat wav;
    // The stream is held in a unique_ptr so that it is deleted when no writer can be made for it.
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
    std::unique_ptr<juce::AudioFormatWriter> writer (
        stream != nullptr
            ? wav.createWriterFor (stream.get(), rate, (unsigned) audio.getNumChannels(), 32, {}, 0)
            : nullptr);
    if (writer == nullptr)
        return false;
    // A writer made by createWriterFor owns its stream from then on, so ownership is handed over
    // only after that call has succeeded.
    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

// Builds one kick from the aligned median of all the hits. The median region is padded with
// silence, written to a temporary WAV, and read back through the normal extraction path.
int runConsensus (const CommandLineOptions& options, const Input& input, double rate,
                  const std::vector<FoundKick>& kicks, int searchEnd)
{
    if (kicks.empty())
        return fail ("no kick found to build a consensus from", exitExtractionFailed);

    // As long as the closest two hits allow, so that no hit brings the next one's attack along.
    const auto lead = static_cast<int> (leadSeconds * rate);
    // The window is capped by the longest region and by the smallest gap between neighbouring
    // onsets. For example, onsets 1000, 25000 and 40000 give gaps of 24000 and 15000, so the
    // length is at most 15000 samples.
    int length = static_cast<int> (ExtractionRegion::longestSeconds * rate);
    for (size_t i = 0; i + 1 < kicks.size(); ++i)
        length = juce::jmin (length, kicks[i + 1].onset - kicks[i].onset);
    // With a single hit there is no gap to bound the window, so it is cut to end at the end of the
    // searched section.
    if (kicks.size() == 1)
        length = juce::jmin (length, searchEnd - kicks.front().startSample);

    std::vector<int> onsets;
    for (const auto& kick : kicks)
        onsets.push_back (kick.onset);
    // Only the hits' windows are read: the file itself is never held.
    auto& reader = *input.reader;
    // Fills a two-channel buffer from `start`. Samples that the reader cannot supply stay at zero
    // because of the clear.
    const auto read = [&reader] (juce::int64 start, juce::AudioBuffer<float>& destination)
    {
        destination.clear();
        if (reader.numChannels == 1)
        {
            reader.read (destination.getArrayOfWritePointers(), 1, start, destination.getNumSamples());
            // A mono input is read into channel 0 and copied to channel 1, so the median always
            // sees two equal channels.
            destination.copyFrom (1, 0, destination, 0, 0, destination.getNumSamples());
        }
        else
            reader.read (&destination, 0, destination.getNumSamples(), start, true, true);
    };
    // The same lead applies to every window, so each window begins a little before its hit.
    const auto consensus = ConsensusKick::build (read, onsets, lead, length, rate);

    // The context the extraction reads around a region.
    const auto margin = static_cast<int> (ExtractionRegion::contextSeconds * rate);
    // Silence of `margin` samples on each side gives the extraction its usual context. The region
    // then sits at samples margin to margin + length - 1.
    juce::AudioBuffer<float> padded (2, length + 2 * margin);
    padded.clear();
    for (int c = 0; c < 2; ++c)
        padded.copyFrom (c, margin, consensus.region, c, 0, length);
    // The temporary file is deleted when this goes out of scope, after the extraction has read it.
    juce::TemporaryFile regionFile (".wav");
    if (!writeFloatWav (padded, rate, regionFile.getFile()))
        return fail ("cannot write a temporary file in "
                         + regionFile.getFile().getParentDirectory().getFullPathName(),
                     exitOutputFailed);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto readBack = InputFile::open (formats, regionFile.getFile());
    if (readBack.reader == nullptr)
        return fail ("cannot read back the consensus region", exitExtractionFailed);
    // The markers span exactly the median region inside the padding; both ends are inclusive.
    auto request = requestFor (options, input, margin, margin + length - 1, rate);
    // A median of hits keeps the kick's attack but loses whatever made the flux jump in each hit.
    request.settings.kickOnsetEnabled = options.switches.kickOnsetEnabled.value_or (true);
    ExtractionWorkspace workspace;
    const auto outcome = ExtractionPipeline::extract (*readBack.reader, std::move (request), rate, workspace);
    const auto& figures = outcome.diagnostics;
    const auto& kick = outcome.kick;

    // The summary is printed before success is checked, so a failed extraction still reports its
    // hits and message in JSON before the error line.
    if (options.json)
    {
        // Each DynamicObject is owned by the var it is wrapped in and is freed with it.
        auto* summary = new juce::DynamicObject();
        summary->setProperty ("input", options.input.getFullPathName());
        summary->setProperty ("sampleRate", rate);
        juce::Array<juce::var> hits;
        for (size_t i = 0; i < kicks.size(); ++i)
        {
            auto* hit = new juce::DynamicObject();
            hit->setProperty ("sample", kicks[i].onset);
            hit->setProperty ("time", kicks[i].onset / rate);
            hit->setProperty ("shift", consensus.shifts[i]);
            hits.add (juce::var (hit));
        }
        summary->setProperty ("hits", hits);
        summary->setProperty ("regionLength", length);
        // An index into the consensus region, whose kick was placed 5 ms in.
        summary->setProperty ("onsetIndex",
                              figures.onsetIndex >= 0 ? juce::var (figures.onsetIndex) : juce::var());
        addRootNoteFigures (*summary, figures.rootNoteHz);
        summary->setProperty ("kickLength", outcome.success ? kick.getNumSamples() : 0);
        summary->setProperty ("success", outcome.success);
        summary->setProperty ("message", outcome.message);
        if (outcome.success)
            summary->setProperty ("output", options.output.getFullPathName());
        std::cout << juce::JSON::toString (juce::var (summary), true) << std::endl;
    }
    // An empty message from the pipeline is replaced so that the error line is never blank.
    if (!outcome.success)
        return fail (outcome.message.isNotEmpty() ? outcome.message : juce::String ("extraction failed"),
                     exitExtractionFailed);

    if (options.output.isDirectory())
        return fail (options.output.getFullPathName() + " is a folder", exitOutputFailed);
    // The kick is written beside the target first, so an existing file is replaced only by a
    // complete one.
    juce::TemporaryFile output (options.output);
    const auto note = rootNoteOf (figures.rootNoteHz);
    if (const auto problem
        = KickExport::writeWav (output.getFile(), kick, rate, samplerMetadata (note, rate));
        problem.isNotEmpty())
        return fail (OutputPaths::namingTarget (problem, output.getFile(), options.output), exitOutputFailed);
    if (!output.overwriteTargetFileWithTemporary())
        return fail ("cannot move the finished file onto " + options.output.getFullPathName(),
                     exitOutputFailed);

    if (!options.json)
        std::cout << "consensus of " << kicks.size() << " kicks: " << options.output.getFullPathName() << " ("
                  << kick.getNumSamples() << " samples at " << rate << " Hz"
                  << (note.isKnown() ? ", root " + note.name() : juce::String()) << ")" << std::endl;
    return exitSuccess;
}

// Seconds with six decimals; for example, sample 72000 at 48000 Hz gives "1.500000".
juce::String timeText (int sample, double rate)
{
    return juce::String (sample / rate, 6);
}
} // namespace

// Builds "<output name>-NN.wav" next to the output, padded to at least two digits. For example,
// out.wav with 3 gives out-03.wav, and with 123 gives out-123.wav.
juce::File numberedKickFile (const juce::File& output, int number)
{
    return output.getSiblingFile (output.getFileNameWithoutExtension() + "-"
                                  + juce::String (number).paddedLeft ('0', 2) + ".wav");
}

namespace
{
// Does the work of runKickFinding. Each failure returns its exit status at once, and this happens
// before any output file is replaced.
int findAndExtract (const CommandLineOptions& options)
{
    if (const auto refusal = unusableOption (options); refusal.isNotEmpty())
        return fail (refusal, exitBadInput);

    // The state is read before the input so that a wrong one costs no decoding.
    Input input;
    if (options.state)
    {
        auto stateFile = readStateFile (*options.state);
        if (stateFile.error.isNotEmpty())
            return fail (stateFile.error, exitBadInput);
        input.state = std::move (stateFile.state);
    }

    // The same checks as a single extraction and the plug-in's load, with the same words.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto opened = InputFile::open (formats, options.input);
    if (opened.reader == nullptr)
        return fail ("cannot read audio from " + options.input.getFullPathName() + ": " + opened.problem,
                     exitBadInput);
    input.reader = std::move (opened.reader);
    // The extraction's markers are 32-bit sample indices, like the plug-in's.
    if (input.reader->lengthInSamples > std::numeric_limits<int>::max())
        return fail ("cannot read audio from " + options.input.getFullPathName()
                         + ": the file is longer than the " + juce::String (std::numeric_limits<int>::max())
                         + " samples a kick can be marked in",
                     exitBadInput);

    const double rate = input.reader->sampleRate;
    // The length check above guarantees that this narrowing cast keeps the value.
    const auto fileLength = static_cast<int> (input.reader->lengthInSamples);

    // The markers, when given, limit the search to the part of the file between them.
    const auto marker = [&] (const std::optional<MarkerPosition>& position, int otherwise)
    {
        // A marker outside the file is clamped to [0, fileLength] instead of being refused.
        return position
            ? static_cast<int> (juce::jlimit<juce::int64> (0, fileLength, position->toSample (rate)))
            : otherwise;
    };
    const int searchStart = marker (options.start, 0);
    const int searchEnd = marker (options.end, fileLength);
    // Equal markers are refused too, since they leave no samples to search.
    if (searchEnd <= searchStart)
        return fail ("the end marker lies before the start marker: there is nothing to search", exitBadInput);

    std::vector<FoundKick> kicks;
    {
        KickFinder::ReaderSource file (*input.reader);
        // The finder sees only the section between the markers, so the onsets it returns count
        // from searchStart.
        KickFinder::SectionSource section (file, searchStart, searchEnd - searchStart);
        const auto found = KickFinder::findKicks (section, {});
        if (!found)
            return fail ("the search for kicks did not finish", exitExtractionFailed);
        for (const auto onset : *found)
        {
            FoundKick kick;
            // Turns the section offset into a file position; for example, searchStart 48000 plus
            // offset 1200 gives 49200.
            kick.onset = searchStart + static_cast<int> (onset);
            kicks.push_back (std::move (kick));
        }
    }

    const auto lead = static_cast<int> (leadSeconds * rate);
    const auto longest = static_cast<int> (ExtractionRegion::longestSeconds * rate);
    for (size_t i = 0; i < kicks.size(); ++i)
    {
        auto& kick = kicks[i];
        // At 48000 Hz the lead is 240 samples. An onset at 10000 with the next at 30000 gives
        // start 9760 and end min(29760, 9760 + longest, searchEnd - 1).
        kick.startSample = juce::jmax (0, kick.onset - lead);
        // The last kick may run to the final sample of the section.
        const int next = i + 1 < kicks.size() ? kicks[i + 1].onset - lead : searchEnd - 1;
        kick.endSample = juce::jmin (next, kick.startSample + longest, searchEnd - 1);
    }

    if (options.consensus)
        return runConsensus (options, input, rate, kicks, searchEnd);

    // A kick whose extraction fails does not stop the others; its message is kept and the loop
    // moves on.
    if (options.extractAll && !kicks.empty())
    {
        // Each kick's region is read through the same reader, with the working buffers of the last.
        ExtractionWorkspace workspace;
        for (auto& kick : kicks)
        {
            auto outcome = ExtractionPipeline::extract (
                *input.reader, requestFor (options, input, kick.startSample, kick.endSample, rate), rate,
                workspace);
            if (!outcome.success)
            {
                kick.error
                    = outcome.message.isNotEmpty() ? outcome.message : juce::String ("extraction failed");
                continue;
            }
            kick.kick = std::move (outcome.kick);
            kick.rootNoteHz = outcome.diagnostics.rootNoteHz;
        }
    }

    juce::Array<juce::var> list;
    // The list is built before any file is written, so it names the paths the files are about to
    // be given.
    for (size_t i = 0; i < kicks.size(); ++i)
    {
        const auto& kick = kicks[i];
        auto* item = new juce::DynamicObject();
        item->setProperty ("time", kick.onset / rate);
        item->setProperty ("sample", kick.onset);
        if (options.extractAll)
        {
            item->setProperty ("startSample", kick.startSample);
            item->setProperty ("endSample", kick.endSample);
            addRootNoteFigures (*item, kick.rootNoteHz);
            if (kick.error.isNotEmpty())
                item->setProperty ("message", kick.error);
            else
                item->setProperty ("output",
                                   numberedKickFile (options.output, (int) i + 1).getFullPathName());
        }
        list.add (juce::var (item));
    }

    if (options.extractAll)
    {
        // All files or none, as for a single extraction.
        std::vector<std::unique_ptr<juce::TemporaryFile>> pending;
        std::vector<juce::File> targets;
        // Kicks that failed to extract are skipped here, so they leave no temporary file.
        for (size_t i = 0; i < kicks.size(); ++i)
        {
            if (kicks[i].error.isNotEmpty())
                continue;
            const auto target = numberedKickFile (options.output, (int) i + 1);
            // A refused name stops the whole run before any target has been touched.
            if (const auto refused = OutputPaths::checkNumberedKick (options, target); refused.isNotEmpty())
                return fail (refused, exitBadInput);
            if (target.isDirectory())
                return fail (target.getFullPathName() + " is a folder", exitOutputFailed);
            // If an early return happens, the temporaries written so far are deleted when
            // `pending` goes out of scope, and no target changes.
            pending.push_back (std::make_unique<juce::TemporaryFile> (target));
            targets.push_back (target);
            const auto note = rootNoteOf (kicks[i].rootNoteHz);
            if (const auto problem = KickExport::writeWav (pending.back()->getFile(), kicks[i].kick, rate,
                                                           samplerMetadata (note, rate));
                problem.isNotEmpty())
                return fail (OutputPaths::namingTarget (problem, pending.back()->getFile(), target),
                             exitOutputFailed);
        }
        // The targets are replaced only once every kick has been written.
        for (size_t i = 0; i < pending.size(); ++i)
            if (!pending[i]->overwriteTargetFileWithTemporary())
                return fail ("cannot move the finished file onto " + targets[i].getFullPathName(),
                             exitOutputFailed);
    }

    // In JSON mode the list is the only output, and the text lines below are not printed.
    if (options.json)
    {
        std::cout << juce::JSON::toString (juce::var (list), true) << std::endl;
        return exitSuccess;
    }

    for (size_t i = 0; i < kicks.size(); ++i)
    {
        const auto& kick = kicks[i];
        std::cout << "kick " << (i + 1) << ": " << timeText (kick.onset, rate) << " s (sample " << kick.onset
                  << ")";
        if (options.extractAll)
        {
            if (kick.error.isNotEmpty())
                std::cout << ", not extracted: " << kick.error;
            else
            {
                const auto note = rootNoteOf (kick.rootNoteHz);
                if (note.isKnown())
                    std::cout << ", root " << note.name();
                std::cout << " -> " << numberedKickFile (options.output, (int) i + 1).getFullPathName();
            }
        }
        std::cout << std::endl;
    }
    return exitSuccess;
}
} // namespace

// Only std::bad_alloc is caught and turned into an exit status; any other exception passes through
// to the caller.
int runKickFinding (const CommandLineOptions& options)
{
    try
    {
        return findAndExtract (options);
    }
    catch (const std::bad_alloc&)
    {
        return fail ("not enough memory to analyse " + options.input.getFullPathName(), exitExtractionFailed);
    }
}

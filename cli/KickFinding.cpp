#include "cli/KickFinding.h"

#include "cli/ExtractionRun.h"
#include "extraction/ConsensusKick.h"
#include "extraction/Extractor.h"
#include "extraction/KickDefaults.h"
#include "extraction/KickFinder.h"
#include "extraction/RootNote.h"
#include "extraction/SamplerMetadata.h"
#include "plugin/KickExport.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <filesystem>
#include <iostream>
#include <memory>

namespace
{
// The same statuses as a single extraction.
constexpr int exitSuccess = 0;
constexpr int exitBadInput = 2;
constexpr int exitExtractionFailed = 3;
constexpr int exitOutputFailed = 4;

// Each kick is marked from a little before its onset, so the onset stage sees it arrive, to a
// little before the next, so that the next one's attack stays out.
constexpr double leadSeconds = 0.005;
constexpr double longestKickSeconds = 1.5;
// The context the extraction job reads around a region.
constexpr double contextSeconds = 0.05;
using ExtractionRun::extractOne;
using ExtractionRun::fail;

struct FoundKick
{
    int onset = 0;
    int startSample = 0;
    int endSample = 0;
    double rootNoteHz = 0.0;
    juce::AudioBuffer<float> kick;
    juce::String error;
};

ExtractionParameters requestFor (const CommandLineOptions& options, int start, int end, double rate)
{
    auto request = KickDefaults::request (start, end, rate);
    options.switches.applyTo (request.settings);
    return request;
}

// Writes the consensus region with silent context around it as a float WAV, so the extraction job
// reads it exactly, the way it reads any input.
bool writeFloatWav (const juce::AudioBuffer<float>& audio, double rate, const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
    std::unique_ptr<juce::AudioFormatWriter> writer (
        stream != nullptr
            ? wav.createWriterFor (stream.get(), rate, (unsigned) audio.getNumChannels(), 32, {}, 0)
            : nullptr);
    if (writer == nullptr)
        return false;
    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

int runConsensus (const CommandLineOptions& options, const juce::AudioBuffer<float>& audio, double rate,
                  const std::vector<FoundKick>& kicks)
{
    if (kicks.empty())
        return fail ("no kick found to build a consensus from", exitExtractionFailed);

    // As long as the closest two hits allow, so that no hit brings the next one's attack along.
    const auto lead = static_cast<int> (leadSeconds * rate);
    int length = static_cast<int> (longestKickSeconds * rate);
    for (size_t i = 0; i + 1 < kicks.size(); ++i)
        length = juce::jmin (length, kicks[i + 1].onset - kicks[i].onset);
    if (kicks.size() == 1)
        length = juce::jmin (length, audio.getNumSamples() - kicks.front().startSample);

    std::vector<int> onsets;
    for (const auto& kick : kicks)
        onsets.push_back (kick.onset);
    const auto consensus = ConsensusKick::build (audio, onsets, lead, length, rate);

    const auto margin = static_cast<int> (contextSeconds * rate);
    juce::AudioBuffer<float> padded (2, length + 2 * margin);
    padded.clear();
    for (int c = 0; c < 2; ++c)
        padded.copyFrom (c, margin, consensus.region, c, 0, length);
    juce::TemporaryFile regionFile (".wav");
    if (!writeFloatWav (padded, rate, regionFile.getFile()))
        return fail ("cannot write a temporary file in "
                         + regionFile.getFile().getParentDirectory().getFullPathName(),
                     exitOutputFailed);

    Extractor extractor;
    if (!extractor.replaceInput (regionFile.getFile()))
        return fail ("cannot read back the consensus region", exitExtractionFailed);
    extractor.hostSampleRate = rate;
    auto request = requestFor (options, margin, margin + length - 1, rate);
    // A median of hits keeps the kick's attack but loses whatever made the flux jump in each hit.
    request.settings.kickOnsetEnabled = options.switches.kickOnsetEnabled.value_or (true);
    if (!extractOne (extractor, request))
        return fail ("the extraction did not finish", exitExtractionFailed);
    const auto outcome = extractor.getResult();
    const auto figures = extractor.getDiagnostics();
    juce::AudioBuffer<float> kick;
    extractor.copyExtractionOutput (kick);

    if (options.json)
    {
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
        addRootNote (*summary, figures.rootNoteHz);
        summary->setProperty ("kickLength", outcome.success ? kick.getNumSamples() : 0);
        summary->setProperty ("success", outcome.success);
        summary->setProperty ("message", outcome.message);
        if (outcome.success)
            summary->setProperty ("output", options.output.getFullPathName());
        std::cout << juce::JSON::toString (juce::var (summary), true) << std::endl;
    }
    if (!outcome.success)
        return fail (outcome.message.isNotEmpty() ? outcome.message : juce::String ("extraction failed"),
                     exitExtractionFailed);

    if (options.output.isDirectory())
        return fail (options.output.getFullPathName() + " is a folder", exitOutputFailed);
    juce::TemporaryFile output (options.output);
    const auto note = rootNoteOf (figures.rootNoteHz);
    if (const auto problem
        = KickExport::writeWav (output.getFile(), kick, rate, samplerMetadata (note, rate));
        problem.isNotEmpty())
        return fail (problem, exitOutputFailed);
    if (!output.overwriteTargetFileWithTemporary())
        return fail ("cannot move the finished file onto " + options.output.getFullPathName(),
                     exitOutputFailed);

    if (!options.json)
        std::cout << "consensus of " << kicks.size() << " kicks: " << options.output.getFullPathName() << " ("
                  << kick.getNumSamples() << " samples at " << rate << " Hz"
                  << (note.isKnown() ? ", root " + note.name() : juce::String()) << ")" << std::endl;
    return exitSuccess;
}

juce::String timeText (int sample, double rate)
{
    return juce::String (sample / rate, 6);
}
} // namespace

void addRootNote (juce::DynamicObject& summary, double rootNoteHz)
{
    const auto note = rootNoteOf (rootNoteHz);
    summary.setProperty ("rootNoteHz", note.isKnown() ? juce::var (note.hz) : juce::var());
    summary.setProperty ("rootNote", note.isKnown() ? juce::var (note.name()) : juce::var());
    summary.setProperty ("midiNote", note.isKnown() ? juce::var (note.midiNote) : juce::var());
}

juce::File numberedKickFile (const juce::File& output, int number)
{
    return output.getSiblingFile (output.getFileNameWithoutExtension() + "-"
                                  + juce::String (number).paddedLeft ('0', 2) + ".wav");
}

int runKickFinding (const CommandLineOptions& options)
{
    if (!options.input.existsAsFile())
        return fail ("cannot find the input file " + options.input.getFullPathName(), exitBadInput);
    std::error_code error;
    if (!std::filesystem::is_regular_file (options.input.getFullPathName().toStdString(), error))
        return fail (options.input.getFullPathName() + " is not a regular file", exitBadInput);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (options.input));
    if (reader == nullptr || reader->lengthInSamples > std::numeric_limits<int>::max())
        return fail ("cannot read audio from " + options.input.getFullPathName(), exitBadInput);

    const double rate = reader->sampleRate;
    const auto length = static_cast<int> (reader->lengthInSamples);
    juce::AudioBuffer<float> audio (static_cast<int> (reader->numChannels), length);
    reader->read (&audio, 0, length, 0, true, true);
    reader.reset();

    std::vector<FoundKick> kicks;
    for (const int onset : KickFinder::findKicks (audio, rate))
    {
        FoundKick found;
        found.onset = onset;
        kicks.push_back (std::move (found));
    }

    const auto lead = static_cast<int> (leadSeconds * rate);
    const auto longest = static_cast<int> (longestKickSeconds * rate);
    for (size_t i = 0; i < kicks.size(); ++i)
    {
        auto& kick = kicks[i];
        kick.startSample = juce::jmax (0, kick.onset - lead);
        const int next = i + 1 < kicks.size() ? kicks[i + 1].onset - lead : length - 1;
        kick.endSample = juce::jmin (next, kick.startSample + longest, length - 1);
    }

    if (options.consensus)
        return runConsensus (options, audio, rate, kicks);
    audio.setSize (0, 0);

    if (options.extractAll && !kicks.empty())
    {
        Extractor extractor;
        if (!extractor.replaceInput (options.input))
            return fail ("cannot read audio from " + options.input.getFullPathName(), exitBadInput);
        extractor.hostSampleRate = rate;
        for (auto& kick : kicks)
        {
            if (!extractOne (extractor, requestFor (options, kick.startSample, kick.endSample, rate)))
                return fail ("the extraction did not finish", exitExtractionFailed);
            const auto outcome = extractor.getResult();
            if (!outcome.success)
            {
                kick.error
                    = outcome.message.isNotEmpty() ? outcome.message : juce::String ("extraction failed");
                continue;
            }
            extractor.copyExtractionOutput (kick.kick);
            kick.rootNoteHz = extractor.getDiagnostics().rootNoteHz;
        }
    }

    juce::Array<juce::var> list;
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
            addRootNote (*item, kick.rootNoteHz);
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
        for (size_t i = 0; i < kicks.size(); ++i)
        {
            if (kicks[i].error.isNotEmpty())
                continue;
            const auto target = numberedKickFile (options.output, (int) i + 1);
            if (target.isDirectory())
                return fail (target.getFullPathName() + " is a folder", exitOutputFailed);
            pending.push_back (std::make_unique<juce::TemporaryFile> (target));
            targets.push_back (target);
            const auto note = rootNoteOf (kicks[i].rootNoteHz);
            if (const auto problem = KickExport::writeWav (pending.back()->getFile(), kicks[i].kick, rate,
                                                           samplerMetadata (note, rate));
                problem.isNotEmpty())
                return fail (problem, exitOutputFailed);
        }
        for (size_t i = 0; i < pending.size(); ++i)
            if (!pending[i]->overwriteTargetFileWithTemporary())
                return fail ("cannot move the finished file onto " + targets[i].getFullPathName(),
                             exitOutputFailed);
    }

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

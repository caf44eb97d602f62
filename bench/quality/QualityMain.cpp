// velmora_quality: the kick velmora extracts from loops of sampled drums and basses, scored against the
// clean kick beside the raw marked region and a plain low-pass of it. It prints one line per case, the
// medians per scene, and draws the worst cases into a PNG. Nothing here passes or fails: the figures
// are read.
#include "QualityRun.h"
#include "WorstCasesPlot.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

namespace
{
using QualityMaterial::Scene;
using QualityRun::Outcome;
using QualityScores::median;
using QualityScores::Scores;

// Holds the command line's settings, filled in by parse. Switches sets velmora's one run, or its
// second run with compare. An empty picture, dump or table file means the option was not given,
// and parse puts a default picture under the cache folder.
struct Options
{
    QualityRun::Switches switches;
    bool compare = false;
    QualityMaterial::Choice material { juce::File (VELMORA_QUALITY_CACHE) };
    juce::File picture;
    // The number of each scene's lowest-scoring cases that are drawn; --worst clamps a negative
    // count to 0, and 0 draws no picture.
    int worst = 2;
    juce::File dump;
    juce::File table;
    bool quiet = false;
};

void printUsage()
{
    std::cout
        << R"(velmora_quality [--remove-bass] [--full-body] [--remove-repeats] [--onset kick|flux] [--compare]
                [--rates 44100,48000,96000] [--scenes drums,with,held] [--no-mono] [--kicks TEXT]
                [--cache DIR] [--png FILE] [--worst N] [--dump DIR] [--csv FILE] [--quiet]

Renders loops of the Red Zeppelin kit and FluidR3's kits and basses with fluidsynth (cached in DIR,
by default build/quality-material), extracts the third kick of each with velmora and scores it
against the kick rendered alone, beside the raw region and a 150 Hz low-pass of it. The switches set
the extraction's settings; --compare runs velmora with them off and on. --kicks keeps the kicks whose
name holds TEXT (zeppelin, 808, standard-35, ...). Mono cases are made at 48 kHz only.

Prints one line per case (unless --quiet), the medians per scene, per rate and per kind of kick, and
with --compare which kicks the switches changed. The N worst cases of each scene (default 2) by
velmora's SI-SDR (of the last run) are drawn into --png (by default DIR/worst-cases.png). --dump
writes each case's mix and clean kick as WAV files into DIR, with the markers in DIR/markers.txt.
--csv writes every score of every case and method into FILE, one row each, to compare two runs.
)";
}

// Always returns true; bad input is reported by throwing std::invalid_argument, and --help prints
// the usage and exits with status 0 from inside the parse.
bool parse (int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        // Takes the value after a flag, moving i past it so the loop does not read it as an
        // argument; a flag given last throws.
        const auto next = [&]() -> juce::String
        {
            if (i + 1 >= argc)
                throw std::invalid_argument (arg.toStdString() + " needs a value");
            return argv[++i];
        };
        // The switches and --compare are checked first; any other argument is offered to the
        // material choice, which may take a value through next, and one it refuses falls through
        // to the checks below.
        if (arg == "--remove-bass")
            options.switches.removeBass = true;
        else if (arg == "--full-body")
            options.switches.fullBody = true;
        else if (arg == "--remove-repeats")
            options.switches.removeRepeats = true;
        else if (arg == "--onset")
        {
            const auto rule = next();
            // Any value but kick or flux is refused; flux sets kickOnset to false.
            if (rule != "kick" && rule != "flux")
                throw std::invalid_argument ("--onset takes kick or flux");
            options.switches.kickOnset = rule == "kick";
        }
        else if (arg == "--compare")
            options.compare = true;
        else if (options.material.parse (arg, next))
            continue;
        else if (arg == "--png")
            options.picture = juce::File::getCurrentWorkingDirectory().getChildFile (next());
        else if (arg == "--worst")
            options.worst = std::max (0, next().getIntValue());
        else if (arg == "--dump")
            options.dump = juce::File::getCurrentWorkingDirectory().getChildFile (next());
        else if (arg == "--csv")
            options.table = juce::File::getCurrentWorkingDirectory().getChildFile (next());
        else if (arg == "--quiet")
            options.quiet = true;
        else if (arg == "--help" || arg == "-h")
        {
            printUsage();
            std::exit (0);
        }
        else
            throw std::invalid_argument ("unknown argument " + arg.toStdString());
    }
    // Comparing needs the second run to differ from the defaults, so at least one switch must be
    // set.
    if (options.compare && !options.switches.any())
        throw std::invalid_argument ("--compare needs a switch to compare");
    if (options.picture == juce::File())
        options.picture = options.material.cache.getChildFile ("worst-cases.png");
    return true;
}

// Formats one number with a printf pattern into a 32-byte buffer; snprintf cuts longer text at 31
// characters rather than overrunning the buffer.
std::string format (const char* pattern, double value)
{
    char text[32];
    std::snprintf (text, sizeof (text), pattern, value);
    return text;
}

// Prints one line per case: the four scores of the raw region, the low-pass and each velmora run
// in the order of labels, then the failure text of any run that has one. failures[r] belongs to
// run r, whose label is labels[r + 2] after the two baselines.
void printCase (const Outcome& outcome, const std::vector<std::string>& labels)
{
    char name[64];
    std::snprintf (name, sizeof (name), "%-34s", outcome.name.c_str());
    std::string line = name;
    const auto add = [&line] (const Scores& s)
    {
        line += format (" %6.1f", s.siSdr) + format (" %5.2f", s.spectralDistance) + format (" %6.1f", s.body)
            + format (" %6.1f", s.bleed) + " |";
    };
    add (outcome.raw);
    add (outcome.lowPass);
    for (const auto& s : outcome.velmora)
        add (s);
    for (size_t r = 0; r < outcome.failures.size(); ++r)
        if (!outcome.failures[r].empty())
            line += " " + labels[r + 2] + " failed: " + outcome.failures[r];
    std::cout << line << std::endl;
}

// One table of medians: the cases grouped by `groupOf`, groups in the order first met, then all of them.
template <typename GroupOf>
void printMedians (const char* title, const std::vector<Outcome>& outcomes,
                   const std::vector<std::string>& labels, GroupOf groupOf)
{
    // Groups are listed in the order their first case appears, followed by all, which takes every
    // case; an empty list of outcomes leaves only all, with no members.
    std::vector<std::string> groups;
    for (const auto& outcome : outcomes)
        if (std::find (groups.begin(), groups.end(), groupOf (outcome)) == groups.end())
            groups.push_back (groupOf (outcome));
    groups.push_back ("all");

    std::printf ("\nMedians per %s\n%-26s %-40s %5s %8s %9s %8s %8s %9s\n", title, title, "method", "cases",
                 "SI-SDR", "spec.dist", "body", "bleed", "lowest SD");
    for (const auto& group : groups)
    {
        std::vector<const Outcome*> members;
        for (const auto& outcome : outcomes)
            if (group == "all" || groupOf (outcome) == group)
                members.push_back (&outcome);
        for (size_t method = 0; method < labels.size(); ++method)
        {
            // Method 0 is the raw region, 1 the low-pass, and 2 onward the velmora runs in the
            // order of runs in main.
            const auto scoresOf = [method] (const Outcome& o) -> const Scores& {
                return method == 0 ? o.raw : method == 1 ? o.lowPass : o.velmora[method - 2];
            };
            std::vector<double> siSdr, distance, body, bleed;
            int lowest = 0;
            for (const auto* o : members)
            {
                const auto& s = scoresOf (*o);
                siSdr.push_back (s.siSdr);
                distance.push_back (s.spectralDistance);
                body.push_back (s.body);
                bleed.push_back (s.bleed);
                // Each velmora run competes with the two baselines; a baseline with the first run.
                const auto& velmora = method >= 2 ? s : o->velmora.front();
                const double best = std::min (
                    { o->raw.spectralDistance, o->lowPass.spectralDistance, velmora.spectralDistance });
                // Exact ties count for each tied method: raw and low-pass both at 0.40 with
                // velmora at 0.55 add to lowest for both baselines.
                if (s.spectralDistance == best)
                    ++lowest;
            }
            // The max keeps the share at 0% when a group has no members, rather than dividing by
            // zero.
            std::printf ("%-26s %-40s %5zu %8.2f %9.3f %8.2f %8.2f %8.0f%%\n",
                         method == 0 ? group.c_str() : "", labels[method].c_str(), members.size(),
                         median (siSdr), median (distance), median (body), median (bleed),
                         100.0 * lowest / std::max<size_t> (1, members.size()));
        }
    }
}

// With --compare: what the switches changed, case by case.
void printComparison (const std::vector<Outcome>& outcomes, const std::vector<std::string>& labels)
{
    std::vector<const Outcome*> worse, better;
    int identical = 0;
    std::vector<double> change;
    for (const auto& o : outcomes)
    {
        // With --compare, main puts the defaults first and the chosen switches last, so delta is
        // the switches' gain: 12.0 dB with defaults and 10.5 dB with switches gives -1.5, listed
        // as worse. Changes within 1 dB either way count in neither list.
        const double delta = o.velmora.back().siSdr - o.velmora.front().siSdr;
        change.push_back (delta);
        // Counted from the last run's sameAsFirst flag; this is the figure printed as
        // bit-identical kicks.
        if (o.sameAsFirst.back())
            ++identical;
        if (delta < -1.0)
            worse.push_back (&o);
        else if (delta > 1.0)
            better.push_back (&o);
    }
    std::printf (
        "\n%s against %s: %d of %zu kicks bit-identical, %zu more than 1 dB better and %zu more than 1 dB "
        "worse in SI-SDR, median change %+.2f dB\n",
        labels.back().c_str(), labels[2].c_str(), identical, outcomes.size(), better.size(), worse.size(),
        median (change));
    for (const auto* o : worse)
        std::printf ("  worse: %-34s %6.1f -> %6.1f dB\n", o->name.c_str(), o->velmora.front().siSdr,
                     o->velmora.back().siSdr);
}

// Every score, one row per case and method, for comparing runs (of two branches, say) line by line.
void writeTable (const std::vector<Outcome>& outcomes, const std::vector<std::string>& labels,
                 const juce::File& file)
{
    // Writes one row per case and method, with labels as the method names. A failure's commas
    // become semicolons so the row keeps its eleven columns, and the two baselines leave the
    // failure column empty.
    juce::String text
        = "case,scene,kind,rate,method,si_sdr_db,spectral_distance,body_db,bleed_db,lag_ms,failure\n";
    for (const auto& o : outcomes)
        for (size_t method = 0; method < labels.size(); ++method)
        {
            const auto& s = method == 0 ? o.raw : method == 1 ? o.lowPass : o.velmora[method - 2];
            text << o.name << "," << o.scene << "," << o.kind << "," << o.sampleRate << "," << labels[method]
                 << "," << juce::String (s.siSdr, 3) << "," << juce::String (s.spectralDistance, 4) << ","
                 << juce::String (s.body, 3) << "," << juce::String (s.bleed, 3) << ","
                 << juce::String (s.lagMilliseconds, 3) << ","
                 << (method >= 2 ? juce::String (o.failures[method - 2]).replaceCharacter (',', ';') : "")
                 << "\n";
        }
    // The error is caught in main, which reports it and still draws the picture and returns 0.
    if (!file.replaceWithText (text))
        throw std::runtime_error ("cannot write " + file.getFullPathName().toStdString());
}

// A kick's cases as files, for a look in velmora-extract or the app: the mix and the kick alone as
// 32-bit float WAV, and the markers in markers.txt.
void dumpCase (const QualityMaterial::Case& item, const juce::File& folder)
{
    folder.createDirectory();
    const auto stem = juce::String (item.name).replaceCharacter (' ', '_');
    for (const auto& [suffix, audio] :
         { std::pair { "-mix.wav", &item.mix }, std::pair { "-kick.wav", &item.clean } })
    {
        const auto file = folder.getChildFile (stem + suffix);
        // JUCE's FileOutputStream writes after an existing file's contents, so the old file is
        // removed first; main does the same for the picture.
        file.deleteFile();
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (file.createOutputStream().release(), item.spec.sampleRate,
                                    (unsigned int) audio->getNumChannels(), 32, {}, 0));
        // A null writer or a failed write throws, which ends the whole run through main's handler
        // with status 1.
        if (writer == nullptr || !writer->writeFromAudioSampleBuffer (*audio, 0, audio->getNumSamples()))
            throw std::runtime_error ("cannot write " + file.getFullPathName().toStdString());
    }
    // markers.txt is appended to and never cleared, so a second dump into the same folder adds its
    // lines after the first's.
    folder.getChildFile ("markers.txt")
        .appendText (stem + " start " + juce::String (item.startSample) + " end "
                     + juce::String (item.endSample) + " kick " + juce::String (item.kickStart) + "\n");
}
} // namespace

int main (int argc, char** argv)
{
    Options options;
    // readyToRun takes the parse as a callback along with printUsage; when it reports false, main
    // exits with status 2 before JUCE is set up or anything is rendered.
    if (!QualityMaterial::readyToRun (
            "velmora_quality", [&] { parse (argc, argv, options); }, printUsage))
        return 2;

    juce::ScopedJuceInitialiser_GUI juce;
    const auto started = juce::Time::getMillisecondCounterHiRes();

    // Each entry of runs is one velmora extraction per case. Labels holds the two baselines and
    // then one label per run, in the same order, which printCase, printMedians, printComparison
    // and writeTable all rely on.
    std::vector<QualityRun::Switches> runs;
    std::vector<std::string> labels { "raw region", "low-pass 150 Hz" };
    if (options.compare)
    {
        runs.push_back ({});
        labels.push_back ("velmora (defaults)");
    }
    runs.push_back (options.switches);
    labels.push_back ("velmora (" + options.switches.describe() + ")");

    std::cout << "per case: SI-SDR  spectral distance  body  bleed, for";
    for (const auto& label : labels)
        std::cout << " | " << label;
    std::cout << std::endl;

    QualityMaterial::Renderer renderer (options.material.cache);
    QualityRun::Velmora velmora;
    std::vector<Outcome> outcomes;
    try
    {
        // Each case is dumped before it is run. A failed dump, or any exception from rendering or
        // running, stops the loop and exits with status 1 without printing the medians.
        options.material.forEachCase (renderer,
                                      [&] (const QualityMaterial::Case& item)
                                      {
                                          if (options.dump != juce::File())
                                              dumpCase (item, options.dump);
                                          outcomes.push_back (QualityRun::run (velmora, item, runs));
                                          if (!options.quiet)
                                              printCase (outcomes.back(), labels);
                                      });
    }
    catch (const std::exception& e)
    {
        std::cerr << "velmora_quality: " << e.what() << "\n";
        return 1;
    }

    std::cout << "\nSI-SDR, body and bleed in dB; spectral distance: lower is better; lowest SD: the share "
                 "of cases "
                 "where the method has the lowest spectral distance of the raw region, the low-pass and it\n";
    printMedians ("scene", outcomes, labels, [] (const Outcome& o) { return o.scene; });
    printMedians ("rate", outcomes, labels,
                  [] (const Outcome& o)
                  { return juce::String (o.sampleRate / 1000.0, 1).toStdString() + " kHz"; });
    printMedians ("kind of kick", outcomes, labels, [] (const Outcome& o) { return o.kind; });
    // rfind from position 0 tests whether the scene name begins with drums+bass.
    printMedians ("scene family", outcomes, labels,
                  [] (const Outcome& o)
                  { return o.scene.rfind ("drums+bass", 0) == 0 ? "drums+bass" : "drums"; });
    if (options.compare)
        printComparison (outcomes, labels);
    if (options.table != juce::File())
    {
        try
        {
            writeTable (outcomes, labels, options.table);
            std::cout << "\nevery score written into " << options.table.getFullPathName() << "\n";
        }
        catch (const std::exception& e)
        {
            std::cerr << "velmora_quality: " << e.what() << "\n";
        }
    }

    // The worst cases of each scene by velmora's SI-SDR (its last run), scene by scene.
    std::vector<const Outcome*> worst;
    std::vector<std::string> scenes;
    // Scenes are taken in the order first met. Within each, cases are sorted by the last run's
    // SI-SDR, lowest first, and cut to --worst of them, so a scene with fewer cases gives all of
    // them.
    for (const auto& outcome : outcomes)
        if (std::find (scenes.begin(), scenes.end(), outcome.scene) == scenes.end())
            scenes.push_back (outcome.scene);
    for (const auto& scene : scenes)
    {
        std::vector<const Outcome*> members;
        for (const auto& outcome : outcomes)
            if (outcome.scene == scene)
                members.push_back (&outcome);
        std::sort (members.begin(), members.end(),
                   [] (const Outcome* a, const Outcome* b)
                   { return a->velmora.back().siSdr < b->velmora.back().siSdr; });
        members.resize (std::min (members.size(), (size_t) options.worst));
        worst.insert (worst.end(), members.begin(), members.end());
    }
    // With --worst 0, or with no cases, no picture is written.
    if (!worst.empty())
    {
        juce::PNGImageFormat png;
        options.picture.deleteFile();
        juce::FileOutputStream stream (options.picture);
        if (stream.failedToOpen() || !png.writeImageToStream (drawWorstCases (worst), stream))
            std::cerr << "velmora_quality: cannot write " << options.picture.getFullPathName() << "\n";
        else
            std::cout << "\nworst " << worst.size() << " cases drawn into "
                      << options.picture.getFullPathName() << "\n";
    }

    // The time runs from just after JUCE was set up, so it covers rendering, extraction, printing,
    // the table and the picture.
    std::printf ("%zu cases, %d renders made (the rest read from %s), %.1f s\n", outcomes.size(),
                 renderer.rendersMade(), options.material.cache.getFullPathName().toRawUTF8(),
                 (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0);
    return 0;
}

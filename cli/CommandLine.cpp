/*
 * Turns the extraction tool's argument list into a ParsedCommandLine, checking each value as it is
 * read. parseCommandLine walks the arguments left to right, and an option takes its value either
 * after "=" or from the next argument. The first bad argument stops the walk and leaves its
 * message in the result's error. Marker positions stay in their written unit until toSample
 * converts them with the input's sample rate. hostRateSibling names the extra file written at the
 * host rate, and usageText holds the help text printed for --help.
 */
#include "cli/CommandLine.h"

#include <cmath>
#include <limits>

namespace
{
// Positions end up in the request's 32-bit markers; anything larger cannot name a sample of a file
// the plug-in could load either. Times are held to a day, which no loop or mix reaches.
constexpr double largestSampleIndex = static_cast<double> (std::numeric_limits<int>::max());
// parseMarkerPosition refuses a time above this, so "86400s" is accepted but "86401s" is not.
constexpr double longestTimeSeconds = 24.0 * 60.0 * 60.0;
// Both bounds are inclusive in the --host-rate check: 1000 and 768000 pass, 999 and 768001 fail.
constexpr double lowestHostRate = 1000.0;
constexpr double highestHostRate = 768000.0;

// A plain decimal number: digits with at most one point, no sign, no exponent.
bool isPlainNumber (const juce::String& text, bool allowPoint)
{
    // A bare unit such as "s" or "ms" leaves an empty number after the suffix is cut, and it is
    // refused here.
    if (text.isEmpty())
        return false;

    int points = 0;
    int digits = 0;
    for (auto c : text)
    {
        if (c == '.')
        {
            // Without allowPoint the first point fails; with it only a second point fails, so
            // "1.2.3" is refused.
            if (!allowPoint || ++points > 1)
                return false;
        }
        else if (juce::CharacterFunctions::isDigit (c))
        {
            ++digits;
        }
        else
        {
            return false;
        }
    }
    // A lone "." has no digit and is refused, while "5." and ".5" both pass.
    return digits > 0;
}

// Every switch has both directions, so that one set in a saved state can be undone on the command line.
struct Switch
{
    const char* name;
    // Pointer to the optional field of PartialKickSettings that this switch sets; parseCommandLine
    // assigns it through options.switches.
    std::optional<bool> PartialKickSettings::*member;
    bool enabled;
};

// Each member appears twice, once per direction; when both forms are given, the later one wins
// because each assignment overwrites the last.
constexpr Switch switches[] = {
    { "--mix", &PartialKickSettings::mixEnvelopeEnabled, true },
    { "--no-mix", &PartialKickSettings::mixEnvelopeEnabled, false },
    { "--sensitivity", &PartialKickSettings::sensitivityEnvelopeEnabled, true },
    { "--no-sensitivity", &PartialKickSettings::sensitivityEnvelopeEnabled, false },
    { "--noise", &PartialKickSettings::noiseEnvelopeEnabled, true },
    { "--no-noise", &PartialKickSettings::noiseEnvelopeEnabled, false },
    { "--tonal", &PartialKickSettings::tonalEnvelopeEnabled, true },
    { "--no-tonal", &PartialKickSettings::tonalEnvelopeEnabled, false },
    { "--stereo", &PartialKickSettings::stereoOutputEnabled, true },
    { "--mono", &PartialKickSettings::stereoOutputEnabled, false },
    { "--smooth-release", &PartialKickSettings::smoothReleaseEnabled, true },
    { "--no-smooth-release", &PartialKickSettings::smoothReleaseEnabled, false },
    { "--remove-bass", &PartialKickSettings::bassRemovalEnabled, true },
    { "--keep-bass", &PartialKickSettings::bassRemovalEnabled, false },
    { "--full-body", &PartialKickSettings::partialBodyEnabled, true },
    { "--sine-body", &PartialKickSettings::partialBodyEnabled, false },
    { "--remove-repeats", &PartialKickSettings::repeatRemovalEnabled, true },
    { "--keep-repeats", &PartialKickSettings::repeatRemovalEnabled, false },
};

// Matches exactly and with case, so "--Mix" is not a switch; the pointer it returns points into
// the static table, and nullptr means no switch has that name.
const Switch* findSwitch (const juce::String& argument)
{
    for (const auto& candidate : switches)
        if (argument == candidate.name)
            return &candidate;
    return nullptr;
}

// juce::File::getChildFile keeps an absolute path as it is and joins a relative one onto
// workingFolder.
juce::File resolve (const juce::File& workingFolder, const juce::String& path)
{
    return workingFolder.getChildFile (path);
}

// "-" is the usual name for standard output, which the tool does not write: the outputs are
// moved into place only once all are complete, and a pipe cannot take that back.
juce::String refusedOutputName (const juce::String& option, const juce::String& name)
{
    // An empty result means the name is accepted, and every caller tests isNotEmpty before
    // failing.
    if (name == "-")
        return option + " cannot write to standard output (\"-\"); give it a file name";
    return {};
}

// The writers write one format each, whatever the name says; a name saying another would mislead
// every program that opens the file by its extension.
juce::String refusedExtension (const juce::String& option, const juce::String& name, const char* extension,
                               const char* format)
{
    // The name is resolved here only to split off its extension, which is compared without case,
    // so "KICK.WAV" passes; a bare ".wav" has nothing before its extension and is refused.
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (name);
    if (file.getFileExtension().equalsIgnoreCase (extension)
        && file.getFileNameWithoutExtension().isNotEmpty())
        return {};
    return option + " writes " + format + ": give it a name ending in " + extension + " (not \"" + name
        + "\")";
}
} // namespace

juce::int64 MarkerPosition::toSample (double sampleRate) const
{
    if (unit == Unit::samples)
        return static_cast<juce::int64> (value);
    return static_cast<juce::int64> (std::llround (value * sampleRate));
}

// Returns nullopt for any text that is not a plain number, optionally followed by "s" or "ms",
// within its limit. No sign is allowed, so a negative position is refused.
std::optional<MarkerPosition> parseMarkerPosition (const juce::String& text)
{
    const auto trimmed = text.trim();
    MarkerPosition position;
    juce::String number = trimmed;
    double divisor = 1.0;

    // "ms" must be tested before "s", because "340ms" also ends in "s"; dropping only one
    // character would leave "340m", which the number check refuses.
    if (trimmed.endsWith ("ms"))
    {
        number = trimmed.dropLastCharacters (2);
        position.unit = MarkerPosition::Unit::seconds;
        divisor = 1000.0;
    }
    else if (trimmed.endsWith ("s"))
    {
        number = trimmed.dropLastCharacters (1);
        position.unit = MarkerPosition::Unit::seconds;
    }

    // A sample index is a whole number; only times may have a fraction.
    if (!isPlainNumber (number, position.unit == MarkerPosition::Unit::seconds))
        return std::nullopt;

    // A millisecond value is stored in seconds: "340ms" becomes 340 / 1000 = 0.34.
    position.value = number.getDoubleValue() / divisor;
    const double limit
        = position.unit == MarkerPosition::Unit::samples ? largestSampleIndex : longestTimeSeconds;
    // The sample limit is the largest int, so "2147483647" is accepted and "2147483648" is
    // refused; a time is held to longestTimeSeconds.
    if (!std::isfinite (position.value) || position.value > limit)
        return std::nullopt;

    return position;
}

// Reports every error through parsed.error and never throws. When help was asked for, it returns
// without checking the input or deriving the output.
ParsedCommandLine parseCommandLine (const juce::StringArray& arguments, const juce::File& workingFolder)
{
    ParsedCommandLine parsed;
    auto& options = parsed.options;
    juce::String outputPath;
    bool haveInput = false;

    // Returns a copy of parsed with the message set; each caller returns that copy at once, so no
    // later argument is read.
    const auto fail = [&parsed] (const juce::String& message)
    {
        parsed.error = message;
        return parsed;
    };

    for (int i = 0; i < arguments.size(); ++i)
    {
        juce::String argument = arguments[i];
        juce::String value;
        bool valueGiven = false;

        // "--start=1.25s" is read like "--start 1.25s".
        if (argument.startsWith ("--") && argument.containsChar ('='))
        {
            // The split is at the first "=", so "--start=a=b" gives the value "a=b", which the
            // position parser then refuses.
            value = argument.fromFirstOccurrenceOf ("=", false, false);
            argument = argument.upToFirstOccurrenceOf ("=", false, false);
            valueGiven = true;
        }

        // Without an "=" value this consumes the next argument by advancing i, so that value is
        // never read as an option itself, even if it begins with "-".
        const auto takeValue = [&]() -> std::optional<juce::String>
        {
            if (valueGiven)
                return value;
            if (i + 1 >= arguments.size())
                return std::nullopt;
            return arguments[++i];
        };

        // Help does not end the loop, so a bad argument after --help still fails the parse.
        if (argument == "--help" || argument == "-h")
        {
            options.help = true;
        }
        else if (argument == "--start" || argument == "--end")
        {
            const auto text = takeValue();
            if (!text)
                return fail (argument
                             + " needs a position (a sample index, or a time such as 1.25s or 340ms)");
            // Only the text is checked here; whether the position lies within the file is settled
            // later against the loaded input.
            const auto position = parseMarkerPosition (*text);
            if (!position)
                return fail ("bad position for " + argument + ": \"" + *text
                             + "\" (use a sample index, or a time such as 1.25s or 340ms)");
            (argument == "--start" ? options.start : options.end) = position;
        }
        else if (argument == "-o" || argument == "--output")
        {
            const auto text = takeValue();
            // An empty value, as in "--output=", is refused like a missing one.
            if (!text || text->isEmpty())
                return fail (argument + " needs a file name");
            if (const auto refused = refusedOutputName (argument, *text); refused.isNotEmpty())
                return fail (refused);
            if (const auto refused = refusedExtension (argument, *text, ".wav", "a WAV file");
                refused.isNotEmpty())
                return fail (refused);
            // Kept as raw text and resolved only after the loop; if -o is given twice, the last
            // one wins.
            outputPath = *text;
        }
        else if (argument == "--plot")
        {
            const auto text = takeValue();
            if (!text || text->isEmpty())
                return fail ("--plot needs a file name");
            if (const auto refused = refusedOutputName (argument, *text); refused.isNotEmpty())
                return fail (refused);
            if (const auto refused = refusedExtension (argument, *text, ".png", "a PNG picture");
                refused.isNotEmpty())
                return fail (refused);
            options.plot = resolve (workingFolder, *text);
        }
        else if (argument == "--host-rate")
        {
            const auto text = takeValue();
            if (!text)
                return fail ("--host-rate needs a sample rate in Hz");
            // The value is computed before the text is checked, but the isPlainNumber test refuses
            // forms like "48k" or "-48000" whatever getDoubleValue makes of them; "44100.5"
            // passes.
            const double rate = text->getDoubleValue();
            if (!isPlainNumber (*text, true) || rate < lowestHostRate || rate > highestHostRate)
                return fail ("bad host rate: \"" + *text + "\" (use a rate in Hz from 1000 to 768000)");
            options.hostRate = rate;
        }
        else if (argument == "--state")
        {
            const auto text = takeValue();
            if (!text || text->isEmpty())
                return fail ("--state needs a file name");
            options.state = resolve (workingFolder, *text);
        }
        else if (argument == "--save-state")
        {
            const auto text = takeValue();
            if (!text || text->isEmpty())
                return fail ("--save-state needs a file name");
            if (const auto refused = refusedOutputName (argument, *text); refused.isNotEmpty())
                return fail (refused);
            options.saveState = resolve (workingFolder, *text);
        }
        else if (argument == "--onset")
        {
            const auto text = takeValue();
            // Only the exact lowercase words are accepted: "kick" turns the kick onset rule on,
            // and "flux" turns it off.
            if (text && (*text == "kick" || *text == "flux"))
                options.switches.kickOnsetEnabled = *text == "kick";
            else
                return fail ("--onset needs a rule: kick or flux");
        }
        else if (valueGiven)
        {
            // Reached for an "=" form of an option that takes no value, such as "--json=1"; the
            // message quotes the whole argument as typed.
            return fail ("unknown option: " + arguments[i]);
        }
        else if (const auto* flag = findSwitch (argument))
            options.switches.*(flag->member) = flag->enabled;
        else if (argument == "--json")
            options.json = true;
        else if (argument == "--find")
            options.findKicks = true;
        else if (argument == "--all")
            options.findKicks = options.extractAll = true;
        else if (argument == "--consensus")
            options.findKicks = options.consensus = true;
        else if (argument.startsWith ("-") && argument != "-")
            return fail ("unknown option: " + argument);
        else if (haveInput)
            return fail ("only one input file can be given (also got \"" + argument + "\")");
        else
        {
            // A lone "-" is not an option and lands here as the input path.
            options.input = resolve (workingFolder, argument);
            haveInput = true;
        }
    }

    // A help request succeeds with an empty error even when no input was given.
    if (options.help)
        return parsed;
    if (!haveInput)
        return fail ("no input file given (see --help)");

    // The default output goes in the working folder under the input's name: the input "loop.wav"
    // gives "loop-kick.wav".
    options.output = outputPath.isNotEmpty()
        ? resolve (workingFolder, outputPath)
        : workingFolder.getChildFile (options.input.getFileNameWithoutExtension() + "-kick.wav");
    return parsed;
}

// The sibling always ends in ".wav" and sits in the output's folder: "kick.wav" at 48000 gives
// "kick-48000.wav", and at 44100.5 it gives "kick-44100.5.wav".
juce::File hostRateSibling (const juce::File& output, double hostRate)
{
    // 48000 stays "48000"; a fractional rate keeps its fraction.
    const auto rate = hostRate == std::floor (hostRate) ? juce::String (static_cast<juce::int64> (hostRate))
                                                        : juce::String (hostRate);
    return output.getSiblingFile (output.getFileNameWithoutExtension() + "-" + rate + ".wav");
}

juce::String usageText()
{
    // The option names in this text mirror those matched in parseCommandLine and the switches
    // table; the defaults and exit statuses it describes are not enforced in this function.
    return R"(usage: velmora-extract INPUT [options]

Rebuilds the kick drum marked in INPUT (any WAV, AIFF, FLAC or Ogg file) and writes it as a
24-bit WAV file at the input's sample rate, the way the plug-in exports it.

positions (POS): a sample index of the input file (44100), or a time with a unit (1.25s, 340ms)

  --start POS          start marker (default: the state's, or 0)
  --end POS            end marker (default: the state's, or 150 ms after the start marker, or the
                       file's last sample); markers beyond the file are pulled back onto its last
                       sample
  -o, --output FILE    the kick, a WAV file: its name ends in .wav (default: "<input name>-kick.wav"
                       in the current folder)
  --plot FILE          also draw the marked region and the kick over each other into a PNG picture,
                       whose name ends in .png (no other picture format is written)
  --host-rate HZ       extract for a host at this rate and also write the kick converted to it,
                       as "<output name>-<HZ>.wav" beside the kick
  --state FILE         take the markers, switches, onset rule and envelopes from a state saved
                       by the plug-in (the binary form a host stores, or its XML document); the
                       options given as well win over it, and the state's input file is not used
  --save-state FILE    also write the state the plug-in saves with this input loaded, its markers,
                       switches and envelopes and the kick extracted (the binary form a host
                       stores); the Standalone app's "Load a saved state..." reads it
  --mix, --no-mix      switch the mix envelope on or off (default: on)
  --sensitivity, --no-sensitivity
                       switch the sensitivity envelope on or off (default: on)
  --noise, --no-noise  switch the noise envelope on or off (default: off)
  --tonal, --no-tonal  switch the tonal envelope on or off (default: off)
  --stereo, --mono     keep the output's two channels apart, or make them the same (default: stereo)
  --smooth-release, --no-smooth-release
                       switch the smooth release on or off (default: on)
  --onset RULE         how the kick's onset is found: "flux" (the default, the plug-in's rule) or
                       "kick", which looks for the low band's sharp rise and catches soft kicks
                       that the flux rule misses or places on a later hi-hat (default: the
                       state's choice, or flux)
  --remove-bass, --keep-bass
                       model a bass that plays on outside the region and take it out before
                       the kick is tracked (default: off)
  --full-body, --sine-body
                       complete the kick's body with its tracked partials fitted to the region
                       (default: off)
  --remove-repeats, --keep-repeats
                       take out what repeats elsewhere in the file above about 1 kHz (hats,
                       shakers), keeping the kick's own click (default: off)
  --find               list every kick onset found in the whole input (time and sample index)
                       instead of extracting; --start and --end limit the search (also for --all
                       and --consensus), which take only switches and envelopes from --state and
                       refuse --plot, --host-rate and --save-state
  --all                find the kicks and extract each, from just before its onset to just
                       before the next (at most 1.5 s), into "<output name>-01.wav", -02, ...;
                       each listed kick then carries its note
  --consensus          find the kicks, line them up and extract one kick from their sample-wise
                       median into the output file: what differs between hits (hats, bass
                       notes, room) falls away; the onset is found with the kick rule unless
                       --onset says otherwise
  --json               print a one-line JSON summary instead of the list of files written
  -h, --help           print this text

Without --state the markers, switches and envelopes are those a newly loaded plug-in has. A state
applies its envelopes as the plug-in restores them: drawn in samples for the kick it last
extracted, they are not stretched to this file's sample rate.

Outputs are written to temporary files beside their targets and moved into place only when all
of them are complete; an existing file is replaced only then, and nothing is left behind on failure.
Every output is a file ("-" for standard output is refused). A run whose output would be its input
or its state file, or two of whose outputs would be one file, is refused before anything is
written; names are compared as the file system resolves them (links, "." and "..", hard links,
case where the file system ignores it), and two outputs whose names differ only in case count as
one. With --all, an input or another output named like a numbered kick in the kick's folder is
refused the same way.

exit status:
  0  the kick was written (with --find: the kicks were listed, even none)
  2  bad command line, the input is missing or cannot be read, the state file is missing,
     not a saved state of the plug-in, or damaged, or an output would overwrite an input or
     another output
  3  the extraction failed; its message is printed: "extraction failed",
     "the selected area is too short" or "not enough information to generate kick drum"
  4  an output file could not be written
)";
}

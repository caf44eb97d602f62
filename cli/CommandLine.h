#pragma once

#include "extraction/job/KickSettings.h"

#include <juce_core/juce_core.h>

#include <optional>

/** A marker position as written on the command line: a sample index, or a time to be turned into
    one once the input's sample rate is known. */
struct MarkerPosition
{
    enum class Unit
    {
        samples,
        seconds
    };

    Unit unit = Unit::samples;
    double value = 0.0;

    /** The sample index at `sampleRate`, rounded to the nearest sample. */
    juce::int64 toSample (double sampleRate) const;
};

/** Parses "12345", "1.25s" or "340ms"; nothing for anything else, negative values included. */
std::optional<MarkerPosition> parseMarkerPosition (const juce::String& text);

/** Everything velmora-extract was asked to do. */
struct CommandLineOptions
{
    juce::File input;
    std::optional<MarkerPosition> start;
    std::optional<MarkerPosition> end;
    juce::File output; // the default name is filled in by parseCommandLine
    std::optional<juce::File> plot;
    std::optional<double> hostRate;
    /** A saved plug-in state whose markers, switches and envelopes replace the defaults. */
    std::optional<juce::File> state;
    /** Where to write the state a plug-in would save after this extraction (the binary form). */
    std::optional<juce::File> saveState;
    /** Each switch is present only when the command line names it; it then wins over the state
        and the defaults alike (the last of "--mix" and "--no-mix" counts; "--onset kick" or
        "--onset flux" sets kickOnsetEnabled). No envelope is ever present. */
    PartialKickSettings switches;
    bool json = false;
    bool help = false;
    /** List the kicks of the whole input; with `extractAll`, also extract each into its own file. */
    bool findKicks = false;
    bool extractAll = false;
    /** Find the kicks and extract one kick from their aligned median. */
    bool consensus = false;
};

struct ParsedCommandLine
{
    CommandLineOptions options;
    juce::String error; // empty when the arguments were understood
};

/** Reads the arguments (without the program name). Relative paths are taken from `workingFolder`;
    the default output is "<input name>-kick.wav" in that folder. */
ParsedCommandLine parseCommandLine (const juce::StringArray& arguments, const juce::File& workingFolder);

/** The text --help prints. */
juce::String usageText();

/** The host-rate kick's file: "<out name>-<rate>.wav" beside the kick. */
juce::File hostRateSibling (const juce::File& output, double hostRate);

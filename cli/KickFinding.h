#pragma once

#include "cli/CommandLine.h"

#include <juce_core/juce_core.h>

/** velmora-extract --find and --all: lists the kicks of the whole input and, with --all, extracts
    each into its own file. Message thread, with the framework's runtime initialised. Returns the
    tool's exit status. */
int runKickFinding (const CommandLineOptions& options);

/** "<output name>-01.wav" for the first kick of --all, and so on. */
juce::File numberedKickFile (const juce::File& output, int number);

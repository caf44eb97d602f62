#pragma once

#include "cli/CommandLine.h"

#include <juce_core/juce_core.h>

#include <vector>

/** Which files a run of velmora-extract reads and writes, and the one check that none it writes is
    one it reads or another it writes. Names are compared as the file system resolves them: the
    folder's real path (links, "." and ".." followed) with the name, and an existing file by its
    identity (hard links, a link to it, another case on a file system that ignores case). */
namespace OutputPaths
{
/** A file the run writes or reads, with the option that named it, for the message. */
struct NamedFile
{
    juce::File file;
    juce::String option;
};

/** The files the mode that `options` asks for reads: the input, and the state when one is given. */
std::vector<NamedFile> inputsOf (const CommandLineOptions& options);

/** The files the mode writes under names known before it runs: the kick (not for --find or --all,
    whose numbered kicks are known only once found), the host-rate kick beside it, the plot and the
    saved state. */
std::vector<NamedFile> outputsOf (const CommandLineOptions& options);

/** Whether `a` and `b` are one file, as above. With `ignoringCase`, names that differ only in case
    count as one too, as they are on many file systems; for two files that need not exist yet, this
    is the only safe answer. */
bool sameFile (const juce::File& a, const juce::File& b, bool ignoringCase);

/** Whether `name` (a file name without folder) is one of the numbered kicks --all writes for
    `output`: "<output stem>-<digits>.wav". */
bool isNumberedKickName (const juce::String& name, const juce::File& output, bool ignoringCase);

/** Every mode's check before anything is written: an empty string when no output is an input or
    another output, else the reason, naming the options. With --all, no input and no other output
    may look like a numbered kick in the kick's folder either. */
juce::String check (const CommandLineOptions& options);

/** --all, for each numbered kick `target` just before it is written: the same check for that one
    name against the inputs and the other outputs; empty when it may be written. */
juce::String checkNumberedKick (const CommandLineOptions& options, const juce::File& target);

/** A writer handed a temporary file names it in its message; the user should read the file they
    asked for instead. */
juce::String namingTarget (const juce::String& message, const juce::File& temporary,
                           const juce::File& target);
} // namespace OutputPaths

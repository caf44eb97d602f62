/*
 * Refuses a run before anything is written whenever its outputs would land on its inputs or on
 * each other. inputsOf and outputsOf list the files a set of options reads and writes, each paired
 * with the option to name in the message. check compares every output with every input and with
 * each earlier output; with --all it also refuses files whose names a numbered kick could take.
 * checkNumberedKick repeats the comparison for one numbered kick once its name is known. sameFile
 * matches paths first by resolved folder and name, then by file identity.
 */
#include "cli/OutputPaths.h"

#include <filesystem>

namespace OutputPaths
{
namespace
{
std::filesystem::path pathOf (const juce::File& file)
{
    return std::filesystem::path (file.getFullPathName().toStdString());
}

// The folder as the file system resolves it (links, "." and ".."), with the name as given: a name
// need not exist yet, and a link in the last place is the link itself, which is what a move
// onto that name replaces.
juce::String resolvedPath (const juce::File& file)
{
    const auto path = pathOf (file);
    std::error_code error;
    // weakly_canonical resolves links in the part of the folder that exists; if it fails, the
    // lexical form still drops "." and ".." but leaves links as written.
    auto folder = std::filesystem::weakly_canonical (path.parent_path(), error);
    if (error)
        folder = path.parent_path().lexically_normal();
    return juce::String::fromUTF8 ((folder / path.filename()).string().c_str());
}

bool sameExistingFile (const juce::File& a, const juce::File& b)
{
    std::error_code error;
    // equivalent reports an error when either file is missing, so two names that do not exist yet
    // are never judged the same here.
    return std::filesystem::equivalent (pathOf (a), pathOf (b), error) && !error;
}

// Whether the folder holding `existing` ignores case: the same name in another case is the same file.
bool ignoresCase (const juce::File& existing)
{
    const auto name = existing.getFileName();
    // "Kick.wav" is probed as "KICK.WAV", and an all-uppercase name as its lowercase form; a name
    // without letters has no other case and counts as case-sensitive.
    const auto other = name.toUpperCase() != name ? name.toUpperCase() : name.toLowerCase();
    return other != name && sameExistingFile (existing, existing.getSiblingFile (other));
}

bool sameFolder (const juce::File& a, const juce::File& b)
{
    return sameFile (a.getParentDirectory(), b.getParentDirectory(), false);
}

// The input as named and, when that is a link, the file it leads to: either could be a numbered kick.
std::vector<juce::File> namesOf (const juce::File& input)
{
    std::vector<juce::File> names { input };
    std::error_code error;
    // canonical fails for a missing input, which then contributes only the name as given.
    const auto real = std::filesystem::canonical (pathOf (input), error);
    if (!error)
    {
        const juce::File target (juce::String::fromUTF8 (real.string().c_str()));
        if (target != input)
            names.push_back (target);
    }
    return names;
}

juce::String nothingWritten (const juce::String& reason)
{
    return reason + "; nothing was written";
}
} // namespace

std::vector<NamedFile> inputsOf (const CommandLineOptions& options)
{
    std::vector<NamedFile> inputs { { options.input, "the input file" } };
    if (options.state)
        inputs.push_back ({ *options.state, "the state file read with --state" });
    return inputs;
}

std::vector<NamedFile> outputsOf (const CommandLineOptions& options)
{
    std::vector<NamedFile> outputs;
    // In kick-finding mode without consensus, -o and --host-rate are left out of the outputs.
    if (!options.findKicks || options.consensus)
    {
        outputs.push_back ({ options.output, "-o" });
        if (options.hostRate)
            outputs.push_back ({ hostRateSibling (options.output, *options.hostRate), "--host-rate" });
    }
    if (options.plot)
        outputs.push_back ({ *options.plot, "--plot" });
    if (options.saveState)
        outputs.push_back ({ *options.saveState, "--save-state" });
    return outputs;
}

bool sameFile (const juce::File& a, const juce::File& b, bool ignoringCase)
{
    const auto first = resolvedPath (a);
    const auto second = resolvedPath (b);
    // Outputs usually do not exist yet, so identity cannot tell whether "K.wav" and "k.wav" are
    // one file; callers comparing outputs with each other pass true. Inputs exist, and
    // sameExistingFile catches a folder that ignores case.
    if (first == second || (ignoringCase && first.equalsIgnoreCase (second)))
        return true;
    return sameExistingFile (a, b);
}

bool isNumberedKickName (const juce::String& name, const juce::File& output, bool ignoringCase)
{
    const auto prefix = output.getFileNameWithoutExtension() + "-";
    const juce::String suffix (".wav");
    // At least one character must sit between prefix and suffix: for output "kick.wav",
    // "kick-.wav" fails here, "kick-01.wav" passes and "kick-a1.wav" fails the digit test.
    if (name.length() <= prefix.length() + suffix.length())
        return false;
    const auto starts = ignoringCase ? name.startsWithIgnoreCase (prefix) : name.startsWith (prefix);
    const auto ends = ignoringCase ? name.endsWithIgnoreCase (suffix) : name.endsWith (suffix);
    const auto number = name.substring (prefix.length(), name.length() - suffix.length());
    return starts && ends && number.containsOnly ("0123456789");
}

juce::String check (const CommandLineOptions& options)
{
    const auto inputs = inputsOf (options);
    const auto outputs = outputsOf (options);

    for (size_t i = 0; i < outputs.size(); ++i)
    {
        const auto& output = outputs[i];
        const auto path = output.file.getFullPathName();
        for (const auto& input : inputs)
            if (sameFile (output.file, input.file, false))
                return nothingWritten (output.option + " " + path + " would overwrite " + input.option);
        // Only earlier outputs are compared, so each pair is tested once and the message names the
        // earlier option first.
        for (size_t j = 0; j < i; ++j)
            if (sameFile (output.file, outputs[j].file, true))
                return nothingWritten (outputs[j].option + " and " + output.option + " would both write "
                                       + path);
    }

    // Only --all writes numbered kicks, so the remaining checks apply to it alone.
    if (!options.extractAll)
        return {};

    // The numbered kicks are named only once they are found, so anything in their folder that
    // looks like one of them is refused now; each is checked again before it is written.
    const auto numbered = options.output.getFileNameWithoutExtension() + "-01.wav, -02.wav, ...";
    for (const auto& input : inputs)
        for (const auto& name : namesOf (input.file))
            if (sameFolder (name, options.output)
                && isNumberedKickName (name.getFileName(), options.output, ignoresCase (name)))
                return nothingWritten ("--all would overwrite " + input.option + " " + name.getFullPathName()
                                       + " with one of its numbered kicks (" + numbered + ")");
    for (const auto& output : outputs)
        if (sameFolder (output.file, options.output)
            && isNumberedKickName (output.file.getFileName(), options.output, true))
            return nothingWritten (output.option + " " + output.file.getFullPathName()
                                   + " could be overwritten by one of --all's numbered kicks (" + numbered
                                   + ")");
    return {};
}

juce::String checkNumberedKick (const CommandLineOptions& options, const juce::File& target)
{
    const auto path = target.getFullPathName();
    for (const auto& input : inputsOf (options))
        if (sameFile (target, input.file, false))
            return nothingWritten ("--all's numbered kick " + path + " would overwrite " + input.option);
    for (const auto& output : outputsOf (options))
        if (sameFile (target, output.file, true))
            return nothingWritten ("--all's numbered kick and " + output.option + " would both write "
                                   + path);
    return {};
}

juce::String namingTarget (const juce::String& message, const juce::File& temporary, const juce::File& target)
{
    // Every occurrence of the temporary path in the message is replaced.
    return message.replace (temporary.getFullPathName(), target.getFullPathName());
}
} // namespace OutputPaths

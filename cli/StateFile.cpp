#include "cli/StateFile.h"

#include <cstring>
#include <filesystem>

namespace
{
// The binary form adds eight bytes of header and a zero to the text; a byte-order mark and a
// trailing newline may come with a text file. Anything larger is no state, and is not read.
constexpr juce::int64 largestStateFile = StateFormat::maximumXmlBytes + 64;

// The plain document is handed to the same reader as the binary form, so it gets the same limits.
juce::MemoryBlock wrapText (const void* text, size_t size)
{
    juce::MemoryBlock wrapped;
    juce::MemoryOutputStream out (wrapped, false);
    out.writeInt (static_cast<int> (StateFormat::magicNumber));
    out.writeInt (static_cast<int> (size));
    out.write (text, size);
    out.writeByte (0);
    out.flush();
    return wrapped;
}

bool startsWithMagic (const juce::MemoryBlock& bytes)
{
    return bytes.getSize() >= 4
        && juce::ByteOrder::littleEndianInt (bytes.getData()) == StateFormat::magicNumber;
}
} // namespace

StateFile readStateFile (const juce::File& file)
{
    StateFile result;
    const auto path = file.getFullPathName();
    const auto fail = [&result] (const juce::String& message)
    {
        result.error = message;
        return result;
    };

    if (!file.existsAsFile())
        return fail ("cannot find the state file " + path);
    std::error_code error;
    if (!std::filesystem::is_regular_file (path.toStdString(), error))
        return fail (path + " is not a regular file");
    if (file.getSize() > largestStateFile)
        return fail (path + " is not a saved state of the plug-in");

    juce::MemoryBlock bytes;
    if (!file.loadFileAsData (bytes))
        return fail ("cannot read the state file " + path);

    if (!startsWithMagic (bytes))
    {
        const auto* text = static_cast<const char*> (bytes.getData());
        size_t size = bytes.getSize();
        if (size >= 3 && std::memcmp (text, "\xef\xbb\xbf", 3) == 0)
        {
            text += 3;
            size -= 3;
        }
        bytes = wrapText (text, size);
    }

    switch (StateFormat::readSavedState (bytes.getData(), static_cast<int> (bytes.getSize()), result.state))
    {
    case StateFormat::ReadOutcome::complete:
        return result;
    case StateFormat::ReadOutcome::damaged:
        return fail ("the saved state " + path + " is damaged");
    case StateFormat::ReadOutcome::notAState:
        break;
    }
    return fail (path + " is not a saved state of the plug-in");
}

// Feeds arbitrary bytes to the processor's state restore, as a host does with a damaged or
// foreign project file, and checks what the processor writes back afterwards: it must always be
// a state the processor itself can read, must satisfy the envelope invariants, and restoring it
// must give back the same bytes (a host that saves and reopens a project must not drift).

#include "plugin/BrondalAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <cstdio>
#include <limits>

namespace
{
[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "state fuzzer: %s\n", what);
    __builtin_trap();
}

void checkEnvelope (const juce::XmlElement& root, const char* tag)
{
    const auto* envelope = root.getChildByName (tag);
    if (envelope == nullptr)
        fail ("an envelope is missing from the written state");
    const auto* length = envelope->getChildByName ("LENGTH");
    const auto* segments = envelope->getChildByName ("SEGMENTS");
    if (length == nullptr || segments == nullptr)
        fail ("an envelope was written without LENGTH or SEGMENTS");
    const auto samples = length->getIntAttribute ("value");
    if (samples < 1)
        fail ("an envelope was written with a length below one sample");
    if (segments->getNumChildElements() < 1)
        fail ("an envelope was written without breakpoints");

    int previousX = 0;
    for (const auto* segment : segments->getChildIterator())
    {
        const auto x = segment->getIntAttribute ("x");
        const auto y = segment->getDoubleAttribute ("y");
        const auto slope = segment->getDoubleAttribute ("slope");
        if (x < 0 || x >= samples || x < previousX)
            fail ("a breakpoint was written outside its envelope or out of order");
        if (!(y >= 0.0 && y <= 1.0) || !(slope >= 0.0 && slope <= 1.0))
            fail ("a breakpoint was written with a value or slope outside 0 .. 1");
        previousX = x;
    }
}

juce::MemoryBlock writtenState (BrondalAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}
} // namespace

// libFuzzer's entry points, declared as its own interface header would.
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    static juce::ScopedJuceInitialiser_GUI juce;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > (std::size_t) std::numeric_limits<int>::max())
        return -1;

    // One processor for the whole run: its extraction thread is started once, and every input
    // lands on whatever state the inputs before it left, as successive restores in a host do.
    static BrondalAudioProcessor processor;
    processor.setStateInformation (data, (int) size);

    const auto saved = writtenState (processor);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    if (xml == nullptr || !xml->hasTagName ("PARAMETERS"))
        fail ("the written state cannot be read back");
    for (const auto* tag : { "MIX-ENVELOPE", "SENSITIVITY-ENVELOPE", "NOISE-ENVELOPE", "TONAL-ENVELOPE" })
        checkEnvelope (*xml, tag);

    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    if (writtenState (processor) != saved)
        fail ("restoring a written state and writing it again changed it");
    return 0;
}

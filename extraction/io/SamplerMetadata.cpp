#include "extraction/io/SamplerMetadata.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace
{
// The chunk holds the fraction of a semitone above the unity note as a 32-bit unsigned fraction.
constexpr double fractionScale = 4294967296.0;
} // namespace

std::optional<int> samplerMidiNote (const RootNote& note)
{
    if (!note.isKnown() || note.midiNote < 0 || note.midiNote > 127)
        return std::nullopt;
    return note.midiNote;
}

juce::StringPairArray samplerMetadata (const RootNote& note, double sampleRate)
{
    juce::StringPairArray metadata;
    if (!samplerMidiNote (note))
        return metadata;

    // The chunk can only say "this much above", so the unity note is the one at or below the pitch.
    // Held to the scale, a pitch within half a semitone outside it still rounds to its note.
    const double pitch = juce::jlimit (0.0, 127.0, note.midiPitch());
    auto unity = static_cast<int> (std::floor (pitch));
    auto fraction = static_cast<std::uint64_t> (std::llround ((pitch - unity) * fractionScale));
    if (fraction > std::numeric_limits<std::uint32_t>::max())
    {
        fraction = 0;
        unity = juce::jmin (127, unity + 1);
    }

    // The framework parses these values as signed 32-bit numbers before storing their bits, so a
    // fraction of half a semitone or more is handed over as the signed number with the same bits.
    const auto bits = static_cast<std::int32_t> (static_cast<std::uint32_t> (fraction));
    metadata.set ("MidiUnityNote", juce::String (unity));
    metadata.set ("MidiPitchFraction", juce::String (bits));
    if (sampleRate > 0.0)
        metadata.set ("SamplePeriod",
                      juce::String (static_cast<juce::int64> (std::llround (1.0e9 / sampleRate))));
    metadata.set ("NumSampleLoops", "0");
    return metadata;
}

std::optional<double> midiPitchFromSamplerMetadata (const juce::StringPairArray& metadata)
{
    if (!metadata.containsKey ("MidiUnityNote"))
        return std::nullopt;
    const auto unity = metadata.getValue ("MidiUnityNote", "0").getLargeIntValue();
    const auto fraction
        = static_cast<std::uint32_t> (metadata.getValue ("MidiPitchFraction", "0").getLargeIntValue());
    return static_cast<double> (unity) + fraction / fractionScale;
}

#include "extraction/RootNote.h"

#include <algorithm>
#include <cmath>

namespace
{
// Long enough to pass the click of a hard beater, short against the 100 ms or more a body sounds.
constexpr double attackSeconds = 0.01;
constexpr double lowestNamedHz = 1.0;
constexpr double highestNamedHz = 30000.0;
} // namespace

juce::String RootNote::name() const
{
    if (!isKnown())
        return {};
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    // MIDI note 0 is C-1, so octave numbers start one below the note's twelve-step count.
    const int pitchClass = ((midiNote % 12) + 12) % 12;
    const int octave = (midiNote - pitchClass) / 12 - 1;
    const auto roundedCents = static_cast<int> (std::lround (cents));
    return juce::String (names[pitchClass]) + juce::String (octave) + (roundedCents < 0 ? " -" : " +")
        + juce::String (std::abs (roundedCents)) + " ct";
}

RootNote rootNoteOf (double hz)
{
    RootNote note;
    // Outside this range a pitch is a tracking failure, not a note anyone would tune to.
    if (!std::isfinite (hz) || hz < lowestNamedHz || hz > highestNamedHz)
        return note;
    const double pitch = 69.0 + 12.0 * std::log2 (hz / 440.0);
    note.hz = hz;
    note.midiNote = static_cast<int> (std::lround (pitch));
    note.cents = (pitch - note.midiNote) * 100.0;
    return note;
}

double perceivedKickPitch (const std::vector<double>& frequencyCurve,
                           const std::vector<double>& amplitudeCurve, int bodyStart)
{
    const auto length = std::min (frequencyCurve.size(), amplitudeCurve.size());
    struct Share
    {
        double pitch;
        double energy;
    };
    std::vector<Share> shares;
    double totalEnergy = 0.0;
    for (auto i = static_cast<size_t> (juce::jmax (0, bodyStart)); i < length; ++i)
    {
        const double f = frequencyCurve[i];
        const double energy = amplitudeCurve[i] * amplitudeCurve[i];
        if (!(f > 0.0) || !std::isfinite (f) || !(energy > 0.0) || !std::isfinite (energy))
            continue;
        shares.push_back ({ std::log2 (f), energy });
        totalEnergy += energy;
    }
    if (shares.empty())
        return 0.0;

    // The median by energy rather than the mean: a half-cycle the tracker merged or split at the
    // start of the body moves a mean by a semitone or more, but a median not at all.
    std::sort (shares.begin(), shares.end(),
               [] (const Share& a, const Share& b) { return a.pitch < b.pitch; });
    double below = 0.0;
    for (const auto& share : shares)
    {
        below += share.energy;
        if (below >= 0.5 * totalEnergy)
            return std::exp2 (share.pitch);
    }
    return std::exp2 (shares.back().pitch);
}

int firstBodySample (const std::vector<int>& peakWidths, int onsetIndex, double sampleRate)
{
    const int pastAttack = juce::jmax (0, onsetIndex) + static_cast<int> (attackSeconds * sampleRate);
    if (peakWidths.size() < 2)
        return pastAttack;
    return juce::jmax (pastAttack, peakWidths[0] + peakWidths[1] / 2);
}

#include "extraction/analysis/RootNote.h"

#include "extraction/stages/PitchTailSmoothing.h"
#include "extraction/stages/ToneSynthesis.h"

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
    // The median by energy rather than the mean: a half-cycle the tracker merged or split at the
    // start of the body moves a mean by a semitone or more, but a median not at all. It is found
    // in a histogram of one-cent bins instead of by sorting, which would cost a quarter of the
    // whole extraction on the longest region; each bin keeps its energy-weighted mean pitch, so
    // the answer is not rounded to the bin.
    constexpr double binsPerOctave = 1200.0;
    const int lowestBin = static_cast<int> (std::floor (std::log2 (lowestNamedHz) * binsPerOctave));
    const int highestBin = static_cast<int> (std::ceil (std::log2 (highestNamedHz) * binsPerOctave));
    std::vector<double> energyInBin ((size_t) (highestBin - lowestBin + 1), 0.0);
    std::vector<double> pitchInBin (energyInBin.size(), 0.0);

    const auto length = std::min (frequencyCurve.size(), amplitudeCurve.size());
    double totalEnergy = 0.0;
    double lastFrequency = -1.0, lastPitch = 0.0;
    for (auto i = static_cast<size_t> (juce::jmax (0, bodyStart)); i < length; ++i)
    {
        const double f = frequencyCurve[i];
        const double energy = amplitudeCurve[i] * amplitudeCurve[i];
        if (!(f >= lowestNamedHz && f <= highestNamedHz) || !(energy > 0.0) || !std::isfinite (energy))
            continue;
        // The curve holds one value over each half-cycle: most samples repeat the last one.
        if (f != lastFrequency)
        {
            lastFrequency = f;
            lastPitch = std::log2 (f);
        }
        const auto bin = (size_t) juce::jlimit (0, highestBin - lowestBin,
                                                static_cast<int> (lastPitch * binsPerOctave) - lowestBin);
        energyInBin[bin] += energy;
        pitchInBin[bin] += energy * lastPitch;
        totalEnergy += energy;
    }
    if (!(totalEnergy > 0.0) || !std::isfinite (totalEnergy))
        return 0.0;

    double below = 0.0;
    for (size_t bin = 0; bin < energyInBin.size(); ++bin)
    {
        below += energyInBin[bin];
        if (energyInBin[bin] > 0.0 && below >= 0.5 * totalEnergy)
            return std::exp2 (pitchInBin[bin] / energyInBin[bin]);
    }
    return 0.0;
}

double perceivedKickPitch (TrackedPitch pitch, int onsetIndex, double sampleRate)
{
    if (!pitch.enoughInformation)
        return 0.0;
    const auto frequencyCurve = smoothPitchTail (pitch.peakWidths, onsetIndex, sampleRate);
    const auto amplitudeCurve
        = buildAmplitudeCurve (measureHalfCycleAmplitudes (pitch.bandpassTail, pitch.peakWidths,
                                                           pitch.extraDecayCount, pitch.rateFactor),
                               pitch.peakWidths, pitch.extraDecayCount);
    return perceivedKickPitch (frequencyCurve, amplitudeCurve,
                               firstBodySample (pitch.peakWidths, onsetIndex, sampleRate));
}

int firstBodySample (const std::vector<int>& peakWidths, int onsetIndex, double sampleRate)
{
    const int pastAttack = juce::jmax (0, onsetIndex) + static_cast<int> (attackSeconds * sampleRate);
    if (peakWidths.size() < 2)
        return pastAttack;
    return juce::jmax (pastAttack, peakWidths[0] + peakWidths[1] / 2);
}

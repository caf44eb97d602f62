#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** Finding kicks by what sets them apart from the rest of a mix: energy in the low band that rises
    sharply and then dies away. Hats carry almost nothing in the low band, a snare little, and a
    bass note rises but keeps sounding. All positions are sample indices of the analysed buffer;
    channels are mixed to mono first. Any thread; allocates. */
namespace KickFinder
{
/** Every kick onset in `audio`, in time order, at least 60 ms apart. Each onset is the start of the
    kick's first half-cycle, where a kick's membrane leaves its rest. */
std::vector<int> findKicks (const juce::AudioBuffer<float>& audio, double sampleRate);

/** The onset of the kick in a region marked around one: the earliest sharp low-band rise that
    arrives about as loud as the loudest one in the region, whether or not it has died away by the
    region's end. -1 when the region's low band never rises sharply. */
int findKickInRegion (const juce::AudioBuffer<float>& region, double sampleRate);

/** The channels' mean through a fourth-order low-pass without delay (a second-order Butterworth
    run forward and backward), the band the finder reads kicks in. */
std::vector<double> lowBand (const juce::AudioBuffer<float>& audio, double cutoffHz, double sampleRate);
} // namespace KickFinder

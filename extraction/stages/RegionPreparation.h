#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** The marked material made ready for the later stages: where the kick starts and ends in the
    input, and the two-channel region that the filters, the mix and the publication work on. */
struct PreparedRegion
{
    /** Empty when the region can be worked on; otherwise why not, in the words the window and the
        tool show (RegionRefusal below). Nothing else need be filled then. */
    juce::String refusal;

    /** False when the snapped kick is shorter than minimumKickLength (refused as too short), or when
        the region was refused before snapping. */
    bool longEnough = false;

    /** The mean of all input channels, over the whole input. */
    juce::AudioBuffer<float> monoInput;
    int start = 0;
    int snappedEnd = 0;
    int kickLength = 0;

    /** Input samples start .. endOffset - 1, two channels; a one-channel input is duplicated. */
    juce::AudioBuffer<float> region;
};

/** Moves position p of x (n samples) to a sign change nearby: of the nearest change at or before p
    and the nearest one after it, the one farther from p wins, the later one on a tie. The result
    lies in 0 .. n. */
int snapToZeroCrossing (const float* x, int n, long long p);

/** The shortest kick worth analysing: 8 ms (384 samples at 48 kHz, 352 at 44.1 kHz). */
int minimumKickLength (double sampleRate);

/** The reasons prepareRegion refuses a region for. */
namespace RegionRefusal
{
/** The snapped kick is shorter than minimumKickLength. */
inline constexpr const char* tooShort = "the selected area is too short";
/** The marked region's mono mix has no real zero crossing (see hasRealZeroCrossing): a constant
    (a DC offset, silence, a denormal level) or a wave that never swings through zero, whose pitch
    cannot be followed. */
inline constexpr const char* noZeroCrossing = "not enough information to generate kick drum";
/** A NaN or an infinity inside the marked region, or in the context read around it, which the
    filters would spread over the whole kick. */
inline constexpr const char* notANumberInside
    = "the selected area holds samples that are not numbers (NaN or infinity)";
inline constexpr const char* notANumberAround
    = "the audio just around the selected area holds samples that are not numbers (NaN or infinity)";
} // namespace RegionRefusal

/** Whether x[first .. last] changes sign anywhere by at least half a step of 24-bit audio:
    a sign change between two denormal or rounding-noise values is no zero crossing of the sound. */
bool hasRealZeroCrossing (const float* x, long long first, long long last);

/** Extraction thread. Allocates the mono input, a tail-filtered copy of it and the region.
    startOffset and endOffset must lie inside input (endOffset at most its last index). Refuses
    (PreparedRegion::refusal) a region with non-finite samples in or around it, one without a real
    zero crossing (as too short when the marks are less than minimumKickLength apart), and a kick
    too short once snapped, in that order. */
PreparedRegion prepareRegion (const juce::AudioBuffer<float>& input, long long startOffset,
                              long long endOffset, bool exactStart, double sampleRate);

/** prepareRegion in two steps, for a caller that runs the second beside other work. The first makes
    every refusal but the last, the mono input, the start and the region, which it reads whatever
    the end turns out to be: should the second step refuse the kick, the region is to be dropped.
    Extraction thread. */
PreparedRegion prepareRegionStart (const juce::AudioBuffer<float>& input, long long startOffset,
                                   long long endOffset, bool exactStart, double sampleRate);

/** The second step: snaps the end on a tail-filtered copy of the mono input and refuses a kick too
    short once snapped. Reads only the mono input and the start, and writes only the end, the kick's
    length, longEnough and the refusal, so the region may be worked on meanwhile. Any thread. */
void snapRegionEnd (PreparedRegion& prepared, long long endOffset, double sampleRate);

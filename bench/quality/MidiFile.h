#pragma once

#include <cstdint>
#include <vector>

/** A Standard MIDI File of one track, written by hand: the benchmark's material is played from these
    by FluidSynth. Times are in milliseconds; the file runs at 120 BPM with 480 ticks per quarter, so
    one tick is 1/960 s and every whole millisecond lies within half a tick of a tick. */
class MidiFile
{
public:
    void noteOn (double milliseconds, int channel, int note, int velocity);
    void noteOff (double milliseconds, int channel, int note);
    void programChange (double milliseconds, int channel, int bank, int program);
    /** All sound off and all notes off on every channel: what rings from one part does not reach the
        next part of the same render. */
    void silenceAll (double milliseconds);

    /** The file's bytes, events in time order (equal times keep the order they were added in). */
    std::vector<std::uint8_t> bytes() const;

private:
    struct Event
    {
        long tick;
        std::vector<std::uint8_t> data;
    };
    void add (double milliseconds, std::vector<std::uint8_t> data);
    std::vector<Event> events;
};

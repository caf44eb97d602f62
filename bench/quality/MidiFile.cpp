/*
 * Gathers channel messages, each time turned into ticks as it is added, in any order; bytes()
 * sorts a copy by tick and writes one track (a tempo event, every message after its delta time, an
 * end-of-track event) behind the file header and the track's length. The sort is stable, so
 * messages added for one time keep their order.
 */
#include "MidiFile.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int ticksPerQuarter = 480;
constexpr int microsecondsPerQuarter = 500000;

// Writes the value as a MIDI variable-length quantity: 7-bit groups, most significant first, every
// byte but the last with its top bit set; 200 gives 0x81 0x48, and zero gives a single 0x00 byte.
void appendVariableLength (std::vector<std::uint8_t>& out, unsigned long value)
{
    std::uint8_t groups[5];
    int count = 0;
    do
    {
        groups[count++] = (std::uint8_t) (value & 0x7f);
        value >>= 7;
    } while (value != 0);
    while (count > 1)
        out.push_back ((std::uint8_t) (groups[--count] | 0x80));
    out.push_back (groups[0]);
}

void appendBigEndian (std::vector<std::uint8_t>& out, unsigned long value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back ((std::uint8_t) ((value >> (8 * i)) & 0xff));
}
} // namespace

void MidiFile::add (double milliseconds, std::vector<std::uint8_t> data)
{
    // This is 0.96 ticks per millisecond, so 1000 ms becomes tick 960 and 10.4 ms rounds to tick
    // 10.
    const double ticksPerMillisecond = ticksPerQuarter * 1000.0 / microsecondsPerQuarter;
    events.push_back ({ std::lround (milliseconds * ticksPerMillisecond), std::move (data) });
}

void MidiFile::noteOn (double milliseconds, int channel, int note, int velocity)
{
    add (milliseconds, { (std::uint8_t) (0x90 | channel), (std::uint8_t) note, (std::uint8_t) velocity });
}

void MidiFile::noteOff (double milliseconds, int channel, int note)
{
    add (milliseconds, { (std::uint8_t) (0x80 | channel), (std::uint8_t) note, 0 });
}

void MidiFile::programChange (double milliseconds, int channel, int bank, int program)
{
    const auto status = (std::uint8_t) (0xb0 | channel);
    // Bank select is sent as two controller messages, coarse (controller 0, bank >> 7) then fine
    // (controller 32, bank & 0x7f), before the program change; bank 128 gives 1 and 0, and the
    // stable sort in bytes() keeps this order at equal times.
    add (milliseconds, { status, 0x00, (std::uint8_t) (bank >> 7) });
    add (milliseconds, { status, 0x20, (std::uint8_t) (bank & 0x7f) });
    add (milliseconds, { (std::uint8_t) (0xc0 | channel), (std::uint8_t) program });
}

void MidiFile::silenceAll (double milliseconds)
{
    for (int channel = 0; channel < 16; ++channel)
    {
        add (milliseconds, { (std::uint8_t) (0xb0 | channel), 120, 0 });
        add (milliseconds, { (std::uint8_t) (0xb0 | channel), 123, 0 });
    }
}

std::vector<std::uint8_t> MidiFile::bytes() const
{
    auto sorted = events;
    std::stable_sort (sorted.begin(), sorted.end(),
                      [] (const Event& a, const Event& b) { return a.tick < b.tick; });

    std::vector<std::uint8_t> track;
    appendVariableLength (track, 0);
    track.insert (track.end(), { 0xff, 0x51, 0x03 });
    appendBigEndian (track, microsecondsPerQuarter, 3);
    long previous = 0;
    for (const auto& event : sorted)
    {
        appendVariableLength (track, (unsigned long) (event.tick - previous));
        track.insert (track.end(), event.data.begin(), event.data.end());
        previous = event.tick;
    }
    appendVariableLength (track, 0);
    track.insert (track.end(), { 0xff, 0x2f, 0x00 });

    std::vector<std::uint8_t> file { 'M', 'T', 'h', 'd' };
    appendBigEndian (file, 6, 4);
    appendBigEndian (file, 0, 2); // one track
    appendBigEndian (file, 1, 2);
    appendBigEndian (file, ticksPerQuarter, 2);
    file.insert (file.end(), { 'M', 'T', 'r', 'k' });
    appendBigEndian (file, track.size(), 4);
    file.insert (file.end(), track.begin(), track.end());
    return file;
}

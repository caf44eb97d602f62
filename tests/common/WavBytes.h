#pragma once

#include <juce_core/juce_core.h>

/** WAV and AIFF files written byte by byte, with headers the framework's writers never make: bit
    depths such as 12 or 20, frames padded beyond their samples. */
namespace WavBytes
{
struct Layout
{
    int formatCode = 1; // 1 PCM, 3 floating point
    int channels = 1;
    int bitsPerSample = 16;
    /** 0: each sample in whole bytes, as many as its bits need. */
    int bytesPerFrame = 0;
    /** Written as the extensible format, with formatCode as its sub-format. */
    bool extensible = false;
};

inline int frameBytes (const Layout& layout)
{
    return layout.bytesPerFrame > 0 ? layout.bytesPerFrame
                                    : layout.channels * ((layout.bitsPerSample + 7) / 8);
}

/** A WAV file of `frames` frames at 44.1 kHz whose data bytes count up (so that no sample is 0). */
inline juce::MemoryBlock wav (const Layout& layout, int frames)
{
    const int perFrame = frameBytes (layout);
    const int dataBytes = frames * perFrame;
    const int formatBytes = layout.extensible ? 40 : 16;

    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (4 + 8 + formatBytes + 8 + dataBytes);
    out.write ("WAVEfmt ", 8);
    out.writeInt (formatBytes);
    out.writeShort ((short) (layout.extensible ? 0xfffe : layout.formatCode));
    out.writeShort ((short) layout.channels);
    out.writeInt (44100);
    out.writeInt (44100 * perFrame);
    out.writeShort ((short) perFrame);
    out.writeShort ((short) layout.bitsPerSample);
    if (layout.extensible)
    {
        out.writeShort (22);
        out.writeShort ((short) layout.bitsPerSample); // valid bits
        out.writeInt (layout.channels == 2 ? 3 : 4); // front left and right, or front centre
        // The sub-format: the format code, then the rest of the standard GUID.
        const juce::uint8 guidTail[]
            = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
        out.writeShort ((short) layout.formatCode);
        out.write (guidTail, sizeof (guidTail));
    }
    out.write ("data", 4);
    out.writeInt (dataBytes);
    for (int i = 0; i < dataBytes; ++i)
        out.writeByte ((char) (1 + i % 200));
    return out.getMemoryBlock();
}

/** An AIFF file of `frames` frames at 44.1 kHz with samples of `bits` bits in whole bytes. */
inline juce::MemoryBlock aiff (int channels, int bits, int frames)
{
    const int perFrame = channels * ((bits + 7) / 8);
    const int dataBytes = frames * perFrame;
    juce::MemoryOutputStream out;
    out.write ("FORM", 4);
    out.writeIntBigEndian (4 + 8 + 18 + 8 + 8 + dataBytes);
    out.write ("AIFFCOMM", 8);
    out.writeIntBigEndian (18);
    out.writeShortBigEndian ((short) channels);
    out.writeIntBigEndian (frames);
    out.writeShortBigEndian ((short) bits);
    const juce::uint8 rate44100[] = { 0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0 }; // 80-bit extended
    out.write (rate44100, sizeof (rate44100));
    out.write ("SSND", 4);
    out.writeIntBigEndian (8 + dataBytes);
    out.writeIntBigEndian (0); // offset
    out.writeIntBigEndian (0); // block size
    for (int i = 0; i < dataBytes; ++i)
        out.writeByte ((char) (1 + i % 200));
    return out.getMemoryBlock();
}
} // namespace WavBytes

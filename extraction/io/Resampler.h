#pragma once

#include <memory>
#include <vector>

namespace r8b
{
/** Block-wise sample-rate conversion with 24-bit quality, time-aligned with its input: the first
    sample it makes available corresponds to input time 0, so callers need no delay compensation.

    One instance converts one channel. Not thread-safe; it allocates in its constructor and with
    its first block only. */
class CDSPResampler24
{
public:
    CDSPResampler24 (double srcSampleRate, double dstSampleRate, int maxInLen);
    ~CDSPResampler24();

    CDSPResampler24 (const CDSPResampler24&) = delete;
    CDSPResampler24& operator= (const CDSPResampler24&) = delete;

    /** Feeds `length` samples (at most maxInLen) and points `output` at the samples made available
        by this call, returning their count. `output` stays valid until the next call. */
    int process (double* input, int length, double*& output);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace r8b

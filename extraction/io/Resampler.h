#pragma once

#include <memory>
#include <vector>

/** Block-wise sample-rate conversion at very high quality (28 bits), time-aligned with its input:
    the first sample it makes available corresponds to input time 0, so callers need no delay
    compensation.

    One instance converts one channel. Not thread-safe; it allocates in its constructor and with
    its first block only. */
class Resampler
{
public:
    Resampler (double srcSampleRate, double dstSampleRate, int maxInLen);
    ~Resampler();

    Resampler (const Resampler&) = delete;
    Resampler& operator= (const Resampler&) = delete;

    /** Feeds `length` samples (at most maxInLen) and points `output` at the samples made available
        by this call, returning their count. `output` stays valid until the next call. */
    int process (double* input, int length, double*& output);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

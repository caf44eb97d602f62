#include "extraction/dsp/SpectrumAnalysis.h"

#include <gtest/gtest.h>

namespace
{
TEST (SpectrumAnalysis, FrameSizesFollowTheSampleRate)
{
    const std::vector<std::tuple<double, int, int>> cases {
        { 44100.0, 128, 128 },  { 48000.0, 128, 128 },  { 88200.0, 128, 256 },   { 96000.0, 128, 256 },
        { 22050.0, 128, 64 },   { 32000.0, 128, 64 },   { 44100.0, 1024, 1024 }, { 96000.0, 1024, 2048 },
        { 32000.0, 1024, 512 }, { 192000.0, 128, 512 },
    };
    for (const auto& [rate, at48k, expected] : cases)
        EXPECT_EQ (framedSpectrumSize (rate, at48k), expected) << rate << " " << at48k;
}

TEST (SpectrumAnalysis, FramesCoverTheSignalAndTheFirstHalfFrameIsDoubled)
{
    const RealFft fft (8);
    const std::vector<float> constant (20, 1.0f);
    const auto spectrum = analyseFramedSpectrum (constant.data(), 20, fft);
    EXPECT_EQ (spectrum.numFrames, 5);
    EXPECT_EQ (spectrum.numBins, 5);
    // The window sums to N, so a full frame of ones has DC N; frame 0 has its first half replaced
    // by 2, the second half windowed; the last frame reads zeros past the end.
    EXPECT_NEAR (spectrum.magnitude (2, 0), 8.0f, 1e-4f);
    EXPECT_GT (spectrum.magnitude (0, 0), 8.0f);
    EXPECT_LT (spectrum.magnitude (4, 0), 8.0f);
    for (int f = 0; f < spectrum.numFrames; ++f)
        EXPECT_EQ (spectrum.magnitude (f, 4), 0.0f) << "Nyquist is not analysed";
}
} // namespace

// Regions with nothing to follow (a constant, a wave that never swings through zero) or with samples
// that are not numbers: each is refused with its reason, never answered with a kick.
#include "extraction/DirectExtraction.h"
#include "extraction/SyntheticKick.h"
#include "extraction/stages/RegionPreparation.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace
{
// At 48 kHz the margin is 2400 samples (50 ms) and the region 24000 samples (500 ms), so `total`
// is 2400 + 24000 + 2400 = 28800 samples.
constexpr double rate = 48000.0;
constexpr int margin = (int) (0.05 * rate);
constexpr int regionLength = (int) (0.5 * rate);
constexpr int total = margin + regionLength + margin;

/** Two channels of `total` samples, sample i of both `value (i)`. */
juce::AudioBuffer<float> material (const std::function<float (int)>& value)
{
    // Both channels get the same value, so any non-finite sample lands in both channels unless a
    // case overwrites one of them afterwards.
    juce::AudioBuffer<float> buffer (2, total);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < total; ++i)
            buffer.setSample (c, i, value (i));
    return buffer;
}

// The kick is rendered once, as a function-local static shared by every case, starting 100 samples
// into the region; `i` must stay within [0, total).
float kickAt (int i)
{
    static const auto kick = SyntheticKick::kick (SyntheticKick::Shape {}, rate, total, margin + 100);
    return kick[(size_t) i];
}
} // namespace

TEST (UnusableRegion, IsRefusedWithItsReasonAndNoKick)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    // `inside` is 2400 + 8000 = 10400, a third into the region; `after` is 2400 + 24000 + 1200 =
    // 27600, inside the trailing margin, which is why it yields notANumberAround.
    const int inside = margin + regionLength / 3;
    const int after = margin + regionLength + margin / 2;

    struct Case
    {
        const char* what;
        juce::AudioBuffer<float> input;
        const char* message; // nullptr: a kick
        // By default the region ends on its last sample. The tooShort case overrides this with
        // margin + 300, a 300-sample region of 6.25 ms.
        int endOffset = margin + regionLength - 1;
        bool repeatsRemoved = false;
    };
    // The one-channel rewrite below addresses cases[7], the -inf case, by position, so inserting
    // or reordering entries here changes which case it alters.
    Case cases[] = {
        { "a DC offset of 0.5", material ([] (int) { return 0.5f; }), RegionRefusal::noZeroCrossing },
        { "a constant 1e-40", material ([] (int) { return 1.0e-40f; }), RegionRefusal::noZeroCrossing },
        { "silence", material ([] (int) { return 0.0f; }), RegionRefusal::noZeroCrossing },
        { "denormals changing sign", material ([] (int i) { return i % 7 < 3 ? 1.0e-40f : -1.0e-40f; }),
          RegionRefusal::noZeroCrossing },
        { "a kick lifted above zero", material ([] (int i) { return 0.45f + 0.5f * kickAt (i); }),
          RegionRefusal::noZeroCrossing },
        { "a NaN in the region", material ([=] (int i) { return i == inside ? nan : kickAt (i); }),
          RegionRefusal::notANumberInside },
        { "+inf in the region", material ([=] (int i) { return i == inside ? inf : kickAt (i); }),
          RegionRefusal::notANumberInside },
        { "-inf in the region", material ([=] (int i) { return i == inside ? -inf : kickAt (i); }),
          RegionRefusal::notANumberInside },
        { "a NaN after the region", material ([=] (int i) { return i == after ? nan : kickAt (i); }),
          RegionRefusal::notANumberAround },
        { "silence marked over less than 8 ms", material ([] (int) { return 0.0f; }), RegionRefusal::tooShort,
          margin + 300 },
        // Marked over 12 ms, but its end snaps back to the crossing 5 ms in: with repeat removal on,
        // found only once the repeats are being taken out and the onset looked for beside the
        // snapping.
        { "a wave whose end snaps back under 8 ms",
          material ([] (int i) { return i < margin + 240 || i > margin + 575 ? 0.5f : -0.5f; }),
          RegionRefusal::tooShort, margin + 575, true },
        { "the kick", material (kickAt), nullptr },
        { "the kick at -60 dB", material ([] (int i) { return 0.001f * kickAt (i); }), nullptr },
    };
    // Non-finite in one channel only is as bad.
    cases[7].input.setSample (0, inside, 0.0f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ExtractionWorkspace workspace;
        // The request takes offsets counted from the region's start, while run takes absolute
        // offsets into the buffer. Repeat removal is set from the case every time, so only the
        // snapping case has it on.
        auto settings = KickDefaults::request (0, c.endOffset - margin, rate).settings;
        settings.repeatRemovalEnabled = c.repeatsRemoved;
        const auto outcome = DirectExtraction::run (workspace, c.input, margin, c.endOffset, rate, settings);
        // A refusal must leave no kick and a root note of exactly 0. The message is compared as
        // text, so it must match the refusal constant exactly.
        if (c.message == nullptr)
        {
            EXPECT_TRUE (outcome.result.success) << outcome.result.message;
            EXPECT_GT (outcome.kick.getNumSamples(), 0);
        }
        else
        {
            EXPECT_FALSE (outcome.result.success);
            EXPECT_EQ (outcome.result.message, juce::String (c.message));
            EXPECT_EQ (outcome.kick.getNumSamples(), 0) << "a refused region published a kick";
            EXPECT_EQ (outcome.diagnostics.rootNoteHz, 0.0) << "a refused region was given a root note";
        }
    }
}

TEST (UnusableRegion, OnlyASwingThroughZeroOfAtLeastHalfA24BitStepCounts)
{
    struct Case
    {
        const char* what;
        std::vector<float> x;
        bool crossing;
    };
    // A 24-bit step spans 2^-23, so `halfStep` is 2^-24. The expectations trace the rule this way:
    // zero down to -halfStep counts, halfStep down to zero does not, and 0.5 h to -0.49 h, a sign
    // change spanning only 0.99 h, does not.
    const float halfStep = 1.0f / (float) (1 << 24);
    const Case cases[] = {
        { "one sign change of one 24-bit step", { 0.0f, 0.0f, -2.0f * halfStep, 0.0f }, true },
        { "from half a step above to zero", { halfStep, 0.0f }, false },
        { "zero to half a step below", { 0.0f, -halfStep }, true },
        { "a quarter step each side", { 0.5f * halfStep, -0.49f * halfStep }, false },
        { "full scale, no sign change", { 1.0f, 0.1f, 0.9f }, false },
        { "full scale swing", { 1.0f, -1.0f }, true },
    };
    // The range is inclusive: index 0 through the last index.
    for (const auto& c : cases)
        EXPECT_EQ (hasRealZeroCrossing (c.x.data(), 0, (long long) c.x.size() - 1), c.crossing) << c.what;
}

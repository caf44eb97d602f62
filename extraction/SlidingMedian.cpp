#include "extraction/SlidingMedian.h"

#include "extraction/ExtractionCancellation.h"

#include <algorithm>
#include <stdexcept>

namespace
{
constexpr long long valuesPerCancellationCheck = 1024;
} // namespace

void slidingMedianFilter (const std::vector<float>& input, std::vector<float>& output, int windowSize)
{
    const auto n = (long long) input.size();
    output.resize (input.size(), 0.0f);
    if (n == 0)
        return;

    const long long w = std::min (n - 1, (long long) windowSize);
    if (w <= 0)
        throw std::length_error ("median window shorter than one value");

    const long long length = w % 2 == 1 ? w : w - 1;
    const long long half = (length - 1) / 2;
    const auto at
        = [&input, n] (long long index) { return index >= 0 && index < n ? input[(size_t) index] : 0.0f; };

    std::vector<float> sorted;
    sorted.reserve ((size_t) length);
    for (long long j = -half; j <= half; ++j)
        sorted.push_back (at (j));
    std::sort (sorted.begin(), sorted.end());
    output[0] = sorted[(size_t) half];

    float* window = sorted.data();
    const auto size = (int) sorted.size();
    for (long long i = 1; i < n; ++i)
    {
        // Each value costs a pass over the window, which is hundreds of values wide at high rates.
        if (i % valuesPerCancellationCheck == 0)
            ExtractionCancellation::throwIfCancelled();

        const float leaving = at (i - 1 - half);
        const float entering = at (i + half);
        if (leaving != entering)
        {
            // Replace the leaving value by the entering one and shift only the values between the
            // two places. Ranks are counted rather than searched: the windows are short, and the
            // counting loop has no branch to mispredict and runs four values to an instruction
            // with 32-bit counts. The shift is a plain loop: most are a few values long, shorter
            // than the set-up of a library move. The clamps matter only for NaN, which would
            // otherwise make the ranks disagree.
            int below = 0, notAbove = 0;
            for (int j = 0; j < size; ++j)
            {
                below += window[j] < leaving ? 1 : 0;
                notAbove += window[j] <= entering ? 1 : 0;
            }
            const int from = std::min (below, size - 1);
            if (entering > leaving)
            {
                const int to = std::max (notAbove - 1, from);
                for (int j = from; j < to; ++j)
                    window[j] = window[j + 1];
                window[to] = entering;
            }
            else
            {
                const int to = std::min (notAbove, from);
                for (int j = from; j > to; --j)
                    window[j] = window[j - 1];
                window[to] = entering;
            }
        }
        output[(size_t) i] = window[half];
    }
}

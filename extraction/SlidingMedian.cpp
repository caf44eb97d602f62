#include "extraction/SlidingMedian.h"

#include <algorithm>
#include <stdexcept>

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

    for (long long i = 1; i < n; ++i)
    {
        const float leaving = at (i - 1 - half);
        const float entering = at (i + half);
        if (leaving != entering)
        {
            // The leaving value is in the window; only a NaN could miss it, and then some value goes.
            auto position = std::lower_bound (sorted.begin(), sorted.end(), leaving);
            sorted.erase (position == sorted.end() ? position - 1 : position);
            sorted.insert (std::upper_bound (sorted.begin(), sorted.end(), entering), entering);
        }
        output[(size_t) i] = sorted[(size_t) half];
    }
}

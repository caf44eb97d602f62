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

    float* window = sorted.data();
    const auto size = (long long) sorted.size();
    for (long long i = 1; i < n; ++i)
    {
        const float leaving = at (i - 1 - half);
        const float entering = at (i + half);
        if (leaving != entering)
        {
            // Replace the leaving value by the entering one and shift only the values between the
            // two places. The leaving value is in the window; only a NaN could miss it.
            long long from = std::lower_bound (window, window + size, leaving) - window;
            if (from == size)
                from = size - 1;
            if (entering > leaving)
            {
                long long to = std::upper_bound (window + from, window + size, entering) - window - 1;
                std::copy (window + from + 1, window + to + 1, window + from);
                window[to] = entering;
            }
            else
            {
                const long long to = std::upper_bound (window, window + from, entering) - window;
                std::copy_backward (window + to, window + from, window + from + 1);
                window[to] = entering;
            }
        }
        output[(size_t) i] = window[half];
    }
}

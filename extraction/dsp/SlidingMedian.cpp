#include "extraction/dsp/SlidingMedian.h"

#include "extraction/job/ExtractionCancellation.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VELMORA_SLIDING_MEDIAN_SSE2 1
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define VELMORA_SLIDING_MEDIAN_AVX 1
#endif
#endif

namespace
{
constexpr long long valuesPerCancellationCheck = 1024;

/** The window kept sorted while it slides: one value leaves and one enters per step. Works for any
    values, NaN included (which has no order, so only the clamps keep it in bounds). */
void slideSortedWindow (const std::vector<float>& input, std::vector<float>& output, long long n,
                        long long length, long long half)
{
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

/** Values turned into unsigned keys in the same order (negative values below positive ones, -0 as 0). */
uint32_t orderedKey (float value) noexcept
{
    const auto bits = value == 0.0f ? 0u : std::bit_cast<uint32_t> (value);
    return (bits & 0x80000000u) != 0 ? ~bits : (bits | 0x80000000u);
}

/** Positions 0 .. keys.size() - 1 in the order of their keys, equal keys in position order: a
    stable radix sort, a byte at a time, skipping bytes that all keys share. */
void sortByKey (const std::vector<uint32_t>& keys, std::vector<int>& order, std::vector<int>& scratch)
{
    const auto m = keys.size();
    order.resize (m);
    scratch.resize (m);
    for (size_t p = 0; p < m; ++p)
        order[p] = (int) p;

    int counts[4][256] = {};
    for (const auto key : keys)
        for (int b = 0; b < 4; ++b)
            ++counts[b][(key >> (8 * b)) & 0xffu];

    for (int b = 0; b < 4; ++b)
    {
        const auto shift = (unsigned) (8 * b);
        if (counts[b][(keys[0] >> shift) & 0xffu] == (int) m)
            continue;
        int start = 0;
        int offsets[256];
        for (int digit = 0; digit < 256; ++digit)
        {
            offsets[digit] = start;
            start += counts[b][digit];
        }
        for (const int p : order)
            scratch[(size_t) offsets[(keys[(size_t) p] >> shift) & 0xffu]++] = p;
        order.swap (scratch);
    }
}

/** The padded input (half zeros at each end) sorted once, with one bit per sorted place for the
    values in the window: a step clears one bit and sets another, and the median's place moves to a
    neighbouring set bit, most often in the same 64-bit word. So a step costs the same whatever the
    window's width, where the sorted window costs a pass over it. The median of a window is its
    half-th smallest value however ties are ordered, so the result is the same to the bit. */
void slideOverSortedInput (const std::vector<float>& input, std::vector<float>& output, long long n,
                           long long length, long long half)
{
    const auto m = (size_t) (n + 2 * half);
    std::vector<uint32_t> keys (m, orderedKey (0.0f));
    std::vector<float> padded (m, 0.0f);
    for (long long i = 0; i < n; ++i)
    {
        padded[(size_t) (i + half)] = input[(size_t) i];
        keys[(size_t) (i + half)] = orderedKey (input[(size_t) i]);
    }

    std::vector<int> order, scratch;
    sortByKey (keys, order, scratch);
    std::vector<int>& placeOf = scratch;
    std::vector<float> sortedValues (m);
    for (size_t place = 0; place < m; ++place)
    {
        placeOf[(size_t) order[place]] = (int) place;
        sortedValues[place] = padded[(size_t) order[place]];
    }

    std::vector<uint64_t> words (m / 64 + 1, 0);
    const auto set = [&words] (int place) { words[(size_t) place >> 6] |= uint64_t { 1 } << (place & 63); };
    const auto clear
        = [&words] (int place) { words[(size_t) place >> 6] &= ~(uint64_t { 1 } << (place & 63)); };
    const auto lastWord = (long long) words.size() - 1;
    // The window always has set bits on both sides of the median's place, so these find one
    // before leaving the words; the bounds only keep a broken invariant from reading past them.
    const auto nextSet = [&words, lastWord] (int from)
    {
        long long w = from >> 6;
        uint64_t bits = words[(size_t) w] & (~uint64_t { 0 } << (from & 63));
        while (bits == 0 && w < lastWord)
            bits = words[(size_t) ++w];
        return (int) (w * 64 + std::countr_zero (bits));
    };
    const auto previousSet = [&words] (int from)
    {
        long long w = from >> 6;
        uint64_t bits = words[(size_t) w] & (~uint64_t { 0 } >> (63 - (from & 63)));
        while (bits == 0 && w > 0)
            bits = words[(size_t) --w];
        return (int) (w * 64 + 63 - std::countl_zero (bits));
    };

    for (long long p = 0; p < length; ++p)
        set (placeOf[(size_t) p]);

    int median = nextSet (0);
    for (long long k = 0; k < half; ++k)
        median = nextSet (median + 1);
    long long below = half;
    output[0] = sortedValues[(size_t) median];

    for (long long i = 1; i < n; ++i)
    {
        if (i % valuesPerCancellationCheck == 0)
            ExtractionCancellation::throwIfCancelled();

        const int leaving = placeOf[(size_t) (i - 1)];
        const int entering = placeOf[(size_t) (i - 1 + length)];
        clear (leaving);
        set (entering);
        if (entering < median)
            ++below;
        if (leaving < median)
            --below;
        else if (leaving == median)
            median = nextSet (median + 1);

        while (below > half)
        {
            median = previousSet (median - 1);
            --below;
        }
        while (below < half)
        {
            ++below;
            median = nextSet (median + 1);
        }
        output[(size_t) i] = sortedValues[(size_t) median];
    }
}
/** The window length and its half for slidingMedianFilter's rules, or throws as it does. */
struct WindowShape
{
    long long length, half;
};

WindowShape windowShape (long long n, int windowSize)
{
    const long long w = std::min (n - 1, (long long) windowSize);
    if (w <= 0)
        throw std::length_error ("median window shorter than one value");
    const long long length = w % 2 == 1 ? w : w - 1;
    return { length, (length - 1) / 2 };
}

constexpr int columnLanes = 8;
constexpr int columnGroupsPerCancellationCheck = 8;

/** Eight columns' windows, each sorted along the first index. */
struct alignas (16) LaneValues
{
    float v[columnLanes];
};

/** One step of eight sorted windows: `entering` goes in and `leaving` (a value the window holds)
    comes out. With u the window with `entering` put in its place (length + 1 values, where
    u[j] = max (s[j - 1], min (s[j], entering)), each from the old values alone), the new window is
    u without one copy of `leaving`: s[j] = u[j] < leaving ? u[j] : u[j + 1]. No step depends on
    another's result, so the lanes run without a branch or a chain. */
inline void replaceInSortedLanes (LaneValues* window, int length, const LaneValues& leaving,
                                  const LaneValues& entering) noexcept
{
#if VELMORA_SLIDING_MEDIAN_SSE2
    auto* s = reinterpret_cast<__m128*> (window);
    const __m128 x0 = _mm_load_ps (leaving.v), x1 = _mm_load_ps (leaving.v + 4);
    const __m128 y0 = _mm_load_ps (entering.v), y1 = _mm_load_ps (entering.v + 4);
    __m128 u0 = _mm_min_ps (s[0], y0), u1 = _mm_min_ps (s[1], y1);
    for (int j = 0; j < length; ++j)
    {
        __m128 next0, next1;
        if (j + 1 < length)
        {
            next0 = _mm_max_ps (s[2 * j], _mm_min_ps (s[2 * j + 2], y0));
            next1 = _mm_max_ps (s[2 * j + 1], _mm_min_ps (s[2 * j + 3], y1));
        }
        else
        {
            next0 = _mm_max_ps (s[2 * j], y0);
            next1 = _mm_max_ps (s[2 * j + 1], y1);
        }
        const __m128 keep0 = _mm_cmplt_ps (u0, x0), keep1 = _mm_cmplt_ps (u1, x1);
        s[2 * j] = _mm_or_ps (_mm_and_ps (keep0, u0), _mm_andnot_ps (keep0, next0));
        s[2 * j + 1] = _mm_or_ps (_mm_and_ps (keep1, u1), _mm_andnot_ps (keep1, next1));
        u0 = next0;
        u1 = next1;
    }
#else
    LaneValues u;
    for (int l = 0; l < columnLanes; ++l)
        u.v[l] = std::min (window[0].v[l], entering.v[l]);
    for (int j = 0; j < length; ++j)
    {
        LaneValues next;
        for (int l = 0; l < columnLanes; ++l)
        {
            const float above = j + 1 < length ? std::min (window[j + 1].v[l], entering.v[l]) : entering.v[l];
            next.v[l] = std::max (window[j].v[l], above);
        }
        for (int l = 0; l < columnLanes; ++l)
            window[j].v[l] = u.v[l] < leaving.v[l] ? u.v[l] : next.v[l];
        u = next;
    }
#endif
}

#if VELMORA_SLIDING_MEDIAN_AVX
/** replaceInSortedLanes with the eight lanes in one register, where the processor has them: the
    same operations on the same operands, lane by lane, so the same values. */
__attribute__ ((target ("avx"))) void replaceInSortedLanesWide (LaneValues* window, int length,
                                                                const LaneValues& leaving,
                                                                const LaneValues& entering) noexcept
{
    float* s = window[0].v;
    const __m256 x = _mm256_loadu_ps (leaving.v), y = _mm256_loadu_ps (entering.v);
    __m256 u = _mm256_min_ps (_mm256_loadu_ps (s), y);
    for (int j = 0; j < length; ++j)
    {
        const __m256 here = _mm256_loadu_ps (s + columnLanes * j);
        const __m256 next = j + 1 < length
            ? _mm256_max_ps (here, _mm256_min_ps (_mm256_loadu_ps (s + columnLanes * (j + 1)), y))
            : _mm256_max_ps (here, y);
        const __m256 keep = _mm256_cmp_ps (u, x, _CMP_LT_OS);
        _mm256_storeu_ps (s + columnLanes * j,
                          _mm256_or_ps (_mm256_and_ps (keep, u), _mm256_andnot_ps (keep, next)));
        u = next;
    }
}

bool wideLanesAvailable() noexcept
{
    static const bool available = __builtin_cpu_supports ("avx");
    return available;
}
#endif

/** Medians down eight neighbouring columns. The windows start as the zeros before the first row,
    so the rows read as padded with zeros at both ends. */
void medianDownEightColumns (const float* table, int rows, int inputStride, float* output, int outputStride,
                             int length, int half, LaneValues* window)
{
#if VELMORA_SLIDING_MEDIAN_AVX
    const bool wide = wideLanesAvailable();
#endif
    std::fill (window, window + length, LaneValues {});
    const LaneValues zero {};
    LaneValues leaving, entering;
    for (int f = -half; f < rows; ++f)
    {
        const int leavingRow = f - half - 1;
        const int enteringRow = f + half;
        if (leavingRow >= 0)
            std::copy (table + (size_t) leavingRow * (size_t) inputStride,
                       table + (size_t) leavingRow * (size_t) inputStride + columnLanes, leaving.v);
        else
            leaving = zero;
        if (enteringRow < rows)
            std::copy (table + (size_t) enteringRow * (size_t) inputStride,
                       table + (size_t) enteringRow * (size_t) inputStride + columnLanes, entering.v);
        else
            entering = zero;
#if VELMORA_SLIDING_MEDIAN_AVX
        if (wide)
            replaceInSortedLanesWide (window, length, leaving, entering);
        else
#endif
            replaceInSortedLanes (window, length, leaving, entering);
        if (f >= 0)
            std::copy (window[half].v, window[half].v + columnLanes,
                       output + (size_t) f * (size_t) outputStride);
    }
}
} // namespace

void slidingMedianFilter (const std::vector<float>& input, std::vector<float>& output, int windowSize)
{
    const auto n = (long long) input.size();
    output.resize (input.size(), 0.0f);
    if (n == 0)
        return;

    const auto [length, half] = windowShape (n, windowSize);
    if (length == 1)
    {
        std::copy (input.begin(), input.end(), output.begin());
        return;
    }

    // NaN has no place in an order; such input keeps to the sorted window.
    if (std::any_of (input.begin(), input.end(), [] (float v) { return std::isnan (v); }))
        slideSortedWindow (input, output, n, length, half);
    else
        slideOverSortedInput (input, output, n, length, half);
}

void slidingMedianDownColumns (const float* table, int rows, int columns, int inputStride, float* output,
                               int outputStride, int windowSize)
{
    if (rows <= 0 || columns <= 0)
        return;
    const auto [length, half] = windowShape (rows, windowSize);

    const auto oneByOne = [&] (int firstColumn)
    {
        std::vector<float> column ((size_t) rows), medians;
        for (int c = firstColumn; c < columns; ++c)
        {
            if ((c - firstColumn) % (columnLanes * columnGroupsPerCancellationCheck) == 0)
                ExtractionCancellation::throwIfCancelled();
            for (int f = 0; f < rows; ++f)
                column[(size_t) f] = table[(size_t) f * (size_t) inputStride + (size_t) c];
            slidingMedianFilter (column, medians, windowSize);
            for (int f = 0; f < rows; ++f)
                output[(size_t) f * (size_t) outputStride + (size_t) c] = medians[(size_t) f];
        }
    };

    bool anyNaN = false;
    for (int f = 0; f < rows && !anyNaN; ++f)
        anyNaN = std::any_of (table + (size_t) f * (size_t) inputStride,
                              table + (size_t) f * (size_t) inputStride + columns,
                              [] (float v) { return std::isnan (v); });
    if (anyNaN || length == 1)
    {
        oneByOne (0);
        return;
    }

    std::vector<LaneValues> window ((size_t) length);
    int c = 0;
    for (int group = 0; c + columnLanes <= columns; c += columnLanes, ++group)
    {
        if (group % columnGroupsPerCancellationCheck == 0)
            ExtractionCancellation::throwIfCancelled();
        medianDownEightColumns (table + c, rows, inputStride, output + c, outputStride, (int) length,
                                (int) half, window.data());
    }
    oneByOne (c);
}

void slidingMedianAlongRows (const float* table, int rows, int columns, int inputStride, float* output,
                             int outputStride, int windowSize, std::vector<float>& scratch)
{
    if (rows <= 0 || columns <= 0)
        return;
    const auto [length, half] = windowShape (columns, windowSize);

    // The scratch holds the sorted windows, then a block of eight rows turned into columns, then
    // their medians: eight floats a place, the windows first, where the allocator's alignment lets
    // the lanes be loaded whole.
    const auto places = (size_t) length + 2 * (size_t) columns;
    scratch.resize (places * columnLanes);
    auto* window = reinterpret_cast<LaneValues*> (scratch.data());
    jassert (reinterpret_cast<uintptr_t> (window) % alignof (LaneValues) == 0);
    float* turned = scratch.data() + (size_t) length * columnLanes;
    float* medians = turned + (size_t) columns * columnLanes;

    std::vector<float> row, rowMedians;
    for (int first = 0; first < rows; first += columnLanes)
    {
        const int count = std::min (columnLanes, rows - first);
        bool anyNaN = false;
        for (int l = 0; l < columnLanes; ++l)
        {
            const float* values = table + (size_t) (first + l) * (size_t) inputStride;
            for (int k = 0; k < columns; ++k)
            {
                const float v = l < count ? values[k] : 0.0f;
                anyNaN = anyNaN || std::isnan (v);
                turned[(size_t) k * columnLanes + (size_t) l] = v;
            }
        }

        if (anyNaN || length == 1)
        {
            for (int l = 0; l < count; ++l)
            {
                const float* values = table + (size_t) (first + l) * (size_t) inputStride;
                row.assign (values, values + columns);
                slidingMedianFilter (row, rowMedians, windowSize);
                std::copy (rowMedians.begin(), rowMedians.end(),
                           output + (size_t) (first + l) * (size_t) outputStride);
            }
            continue;
        }

        medianDownEightColumns (turned, columns, columnLanes, medians, columnLanes, (int) length, (int) half,
                                window);
        for (int l = 0; l < count; ++l)
        {
            float* out = output + (size_t) (first + l) * (size_t) outputStride;
            for (int k = 0; k < columns; ++k)
                out[k] = medians[(size_t) k * columnLanes + (size_t) l];
        }
    }
}

#pragma once

#include <vector>

/** The same median filter as Extractor::medianFilter (window made odd, at most the input's size
    less one; values outside the input read as 0.0), computed without selecting anew at every
    position: the zero-padded input is sorted once, the window is a set of places in that order, and
    each step moves the median's place to a neighbouring one, so a step costs about the same however
    wide the window is. The median is a selected input value, so the results are identical; the
    residual separation runs it over every frame and every bin. Input holding NaN, which has no
    place in an order, keeps to a sorted window slid along it.
    Throws std::length_error for a window below 1 or an input of one value, as the original does.
    Any thread; allocates the output and working arrays a few times the padded input's size.
    `output` must not be `input`. */
void slidingMedianFilter (const std::vector<float>& input, std::vector<float>& output, int windowSize);

/** The same filter down each of `columns` neighbouring columns of a table kept row after row:
    column c reads table[c], table[c + inputStride], ... for `rows` rows, and its medians go to
    output[c], output[c + outputStride], ... (`output` must not overlap `table`). The residual's
    tonal median runs down the frames of every bin, which a column at a time reads a cache line per
    value; here eight neighbouring columns go side by side in SIMD lanes, each with its window kept
    sorted without a branch, so they read whole rows. The median is a selected input value, so the
    results are those of slidingMedianFilter on each column (a zero may keep another sign, which
    compares equal); a table holding NaN is done a column at a time by it. Same exceptions.
    Any thread; allocates the window and, with NaN, a column. */
void slidingMedianDownColumns (const float* table, int rows, int columns, int inputStride, float* output,
                               int outputStride, int windowSize);

/** The same filter along each of `rows` rows of `columns` values: row r reads table[r * inputStride],
    ... and its medians go to output[r * outputStride], ... (`output` must not overlap `table`). The
    residual's noise median runs across the bins of every frame; here eight rows are turned into
    columns and slid side by side as slidingMedianDownColumns does, so a step costs a pass over the
    window for eight values rather than a sort of each row. Results as slidingMedianDownColumns
    gives them; a block of rows holding NaN is done a row at a time by slidingMedianFilter. Same
    exceptions. Any thread; `scratch` holds the windows and a block of rows (it grows to about
    sixteen times a row), and only a block with NaN allocates. */
void slidingMedianAlongRows (const float* table, int rows, int columns, int inputStride, float* output,
                             int outputStride, int windowSize, std::vector<float>& scratch);

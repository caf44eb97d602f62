#pragma once

#include <vector>

/** The same median filter as Extractor::medianFilter (window made odd, at most the input's size
    less one; values outside the input read as 0.0), computed by sliding one sorted window along
    the input instead of selecting anew at every position. The median is a selected input value, so
    the results are identical; the residual separation runs it over every frame and every bin.
    Throws std::length_error for a window below 1 or an input of one value, as the original does.
    Any thread; allocates the output and one window. `output` must not be `input`. */
void slidingMedianFilter (const std::vector<float>& input, std::vector<float>& output, int windowSize);

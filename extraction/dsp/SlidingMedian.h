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

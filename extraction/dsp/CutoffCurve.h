#pragma once

#include "extraction/dsp/BreakpointEnvelope.h"

#include <cstddef>
#include <cstdint>
#include <vector>

/** The built-in sensitivity shape, anchored at the flux peak: high while the attack sounds, falling
    to the bottom within 0.6 s, with breakpoint positions kept in seconds at every sample rate.
    Rendered over `length` samples (the sensitivity envelope's), or over the whole shape when that
    is longer, so that no value depends on the length. */
BreakpointEnvelope builtInSensitivityCurve (long length, int fluxPeakIndex, double sampleRate);

/** Per-sample frequencies (Hz) that steer the low-pass: the built-in shape, bent toward its top or
    bottom by the user's envelope when that is enabled (its last value holding past its end),
    mapped to 50 .. 20000 Hz as 50 x 400^v. As long as the built-in shape; each value depends on
    the flux peak, the rate and the envelope's values up to that sample, never on the envelope's
    length, so that refitting the envelopes to a kick leaves its next extraction alone. Throws
    std::invalid_argument when the enabled envelope holds no values. Extraction thread; allocates.

    A filter that reads no further than `valuesRead` samples gets the curve cut there (at least one
    value): the values it reads are the same, and the rest, most of the curve behind a short
    region, are never worked out. */
std::vector<double> buildCutoffCurve (bool sensitivityEnvelopeEnabled,
                                      const BreakpointEnvelope& sensitivityEnvelope, int fluxPeakIndex,
                                      double sampleRate, size_t valuesRead = SIZE_MAX);

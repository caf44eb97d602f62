/*
 * Builds, rescales and copies kick settings by walking forEachSetting with a SettingHandlers pair:
 * one lambda for switch rows and one for envelope rows, so no function here names a field.
 * defaults() fills each field from its row. The rescale and length methods touch only envelopes.
 * of() and applyTo() receive the same field of a KickSettings and a PartialKickSettings side by
 * side: of() copies every value into the partial, and applyTo() copies back only the values that
 * are present.
 */
#include "extraction/job/KickSettings.h"

#include <algorithm>

KickSettings KickSettings::defaults()
{
    KickSettings settings;
    // Envelopes are always drawn at the 44100-sample length whatever the material's rate; callers
    // rescale afterwards, as KickDefaults::request does.
    forEachSetting (SettingHandlers { [] (const SwitchRow& row, bool& value) { value = row.defaultValue; },
                                      [] (const EnvelopeRow& row, BreakpointEnvelope& envelope)
                                      {
                                          envelope.setData (
                                              defaultEnvelopeLength, 0.0, 1.0,
                                              { row.defaultPoints.begin(), row.defaultPoints.end() });
                                      } },
                    settings);
    return settings;
}

void KickSettings::rescaleEnvelopes (double ratio)
{
    // The switch handler does nothing; it exists only so that switch rows have an overload to
    // call.
    forEachSetting (SettingHandlers { [] (const SwitchRow&, bool&) {},
                                      [ratio] (const EnvelopeRow&, BreakpointEnvelope& envelope)
                                      { rescaleEnvelope (envelope, ratio); } },
                    *this);
}

void KickSettings::rescaleEnvelopes (double ratio, long longestLength)
{
    const auto longest = static_cast<double> (longestLength);
    forEachSetting (SettingHandlers { [] (const SwitchRow&, bool&) {},
                                      [ratio, longest] (const EnvelopeRow&, BreakpointEnvelope& envelope)
                                      {
                                          const auto length = static_cast<double> (envelope.buffer.size());
                                          // With longest 100000, ratio 4 and length 44100, the
                                          // envelope would reach 176400 samples, so the ratio
                                          // becomes 100000/44100, about 2.27. An envelope already
                                          // over longest gets ratio 1 and stays as it is. An empty
                                          // one takes the full ratio, which leaves it empty.
                                          const bool tooLong = length > 0.0 && length * ratio > longest;
                                          rescaleEnvelope (
                                              envelope, tooLong ? std::max (1.0, longest / length) : ratio);
                                      } },
                    *this);
}

void KickSettings::setEnvelopeLengths (long length)
{
    forEachSetting (SettingHandlers { [] (const SwitchRow&, bool&) {},
                                      [length] (const EnvelopeRow&, BreakpointEnvelope& envelope)
                                      { envelope.setLength (length); } },
                    *this);
}

void rescaleEnvelope (BreakpointEnvelope& envelope, double ratio)
{
    if (ratio == 1.0)
        return;

    // A breakpoint at 1014 with ratio 48000/44100 lands at 1103, since 1103.67 is truncated.
    for (auto& segment : envelope.segments)
        segment.x = static_cast<int64_t> (static_cast<double> (segment.x) * ratio);

    // The length comes from buffer.size() and is scaled after the points have moved.
    envelope.setLength (static_cast<long> (static_cast<double> (envelope.buffer.size()) * ratio));
}

PartialKickSettings PartialKickSettings::of (const KickSettings& settings)
{
    PartialKickSettings partial;
    forEachSetting (
        SettingHandlers {
            [] (const SwitchRow&, std::optional<bool>& target, const bool& value) { target = value; },
            [] (const EnvelopeRow&, std::optional<PartialEnvelope>& target,
                const BreakpointEnvelope& envelope) {
                // The length is taken from buffer.size() and the segments are copied, so a later
                // applyTo can restore both.
                target = PartialEnvelope { static_cast<long> (envelope.buffer.size()), envelope.segments };
            } },
        partial, settings);
    return partial;
}

void PartialKickSettings::applyTo (KickSettings& settings) const
{
    forEachSetting (SettingHandlers { [] (const SwitchRow&, bool& target, const std::optional<bool>& value)
                                      {
                                          // The row is ignored here: an absent switch keeps its
                                          // current value whatever its row's defaultWhenAbsent
                                          // says.
                                          if (value)
                                              target = *value;
                                      },
                                      [] (const EnvelopeRow&, BreakpointEnvelope& target,
                                          const std::optional<PartialEnvelope>& value)
                                      {
                                          if (value)
                                              applyEnvelope (*value, target);
                                      } },
                    settings, *this);
}

void PartialKickSettings::applyEnvelope (const PartialEnvelope& saved, BreakpointEnvelope& envelope)
{
    // With both parts absent, the envelope is re-rendered from its own length and segments with
    // the bounds 0 .. 1.
    const long length = saved.length.value_or (static_cast<long> (envelope.buffer.size()));
    const auto segments = saved.segments.value_or (envelope.segments);
    envelope.setData (length, 0.0, 1.0, segments);
}

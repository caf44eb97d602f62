/*
 * Checks KickSettings through forEachSetting, which hands each switch or envelope field to a
 * callback along with its row (name, state key, default points). The tests check four things:
 * every field has exactly one row, the defaults are right, PartialKickSettings changes only the
 * parts it holds (and of() copies them all), and rescaling moves every envelope. Passing several
 * settings objects to forEachSetting visits their matching fields in step. SettingHandlers picks a
 * callback by row type, switch or envelope.
 */
#include "extraction/job/KickSettings.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace
{
TEST (KickSettings, EveryFieldHasExactlyOneRowWithItsOwnNameAndKey)
{
    // One byte per field: a field added without a row in forEachSetting shows up here.
    KickSettingsOf<char, char> fields;
    std::set<const char*> visited;
    std::set<std::string> names, keys;
    forEachSetting (
        [&] (const auto& row, char& field)
        {
            // insert reports false for an address already seen, so a field reached by two rows
            // fails here.
            EXPECT_TRUE (visited.insert (&field).second) << row.name << " is listed twice";
            names.insert (row.name);
            keys.insert (row.stateKey);
        },
        fields);

    // A field that no row reaches leaves visited smaller than the struct's byte count.
    EXPECT_EQ (visited.size(), sizeof (fields));
    // The sets drop duplicates, so two rows sharing a name or key leave fewer entries than fields.
    EXPECT_EQ (names.size(), visited.size());
    EXPECT_EQ (keys.size(), visited.size());
}

TEST (KickSettings, DefaultsAreThoseOfAFreshPlugin)
{
    const auto settings = KickSettings::defaults();
    EXPECT_TRUE (settings.smoothReleaseEnabled);
    EXPECT_TRUE (settings.stereoOutputEnabled);
    EXPECT_TRUE (settings.mixEnvelopeEnabled);
    EXPECT_TRUE (settings.sensitivityEnvelopeEnabled);
    EXPECT_FALSE (settings.noiseEnvelopeEnabled);
    EXPECT_FALSE (settings.tonalEnvelopeEnabled);
    EXPECT_FALSE (settings.kickOnsetEnabled);
    EXPECT_FALSE (settings.bassRemovalEnabled);
    EXPECT_FALSE (settings.partialBodyEnabled);
    EXPECT_FALSE (settings.repeatRemovalEnabled);

    // Switch defaults are checked one by one above, so the switch handler does nothing.
    forEachSetting (SettingHandlers { [] (const SwitchRow&, const bool&) {},
                                      [] (const EnvelopeRow& row, const BreakpointEnvelope& envelope)
                                      {
                                          EXPECT_EQ (envelope.buffer.size(), 44100u) << row.name;
                                          EXPECT_EQ (envelope.minY, 0.0) << row.name;
                                          EXPECT_EQ (envelope.maxY, 1.0) << row.name;
                                          // A default envelope has one segment per default point
                                          // in its row.
                                          EXPECT_EQ (envelope.segments.size(), row.defaultPoints.size())
                                              << row.name;
                                      } },
                    settings);
    // These spot checks pin single default breakpoints, which the size checks alone would not
    // catch.
    EXPECT_EQ (settings.noiseEnvelope.segments[1].x, 543);
    EXPECT_EQ (settings.noiseEnvelope.segments[1].y, 0.54);
    EXPECT_EQ (settings.sensitivityEnvelope.segments.back().x, 4851);
}

TEST (KickSettings, PartialSettingsChangeOnlyWhatIsPresent)
{
    auto settings = KickSettings::defaults();
    const auto defaults = KickSettings::defaults();

    PartialKickSettings partial;
    partial.noiseEnvelopeEnabled = true;
    partial.stereoOutputEnabled = false;
    partial.mixEnvelope = PartialEnvelope { 500, std::nullopt }; // length only: breakpoints kept
    partial.tonalEnvelope = PartialEnvelope { std::nullopt, std::vector<Segment> { { 9000, 2.0, 0.0 } } };
    // Only the fields set on partial above should differ from the defaults afterwards.
    partial.applyTo (settings);

    EXPECT_TRUE (settings.noiseEnvelopeEnabled);
    EXPECT_FALSE (settings.stereoOutputEnabled);
    EXPECT_EQ (settings.smoothReleaseEnabled, defaults.smoothReleaseEnabled);
    EXPECT_EQ (settings.tonalEnvelopeEnabled, defaults.tonalEnvelopeEnabled);

    EXPECT_EQ (settings.mixEnvelope.buffer.size(), 500u);
    ASSERT_EQ (settings.mixEnvelope.segments.size(), defaults.mixEnvelope.segments.size());
    // A breakpoint past the new 500-sample length moves to index 499, the last sample, and the
    // count stays the same.
    EXPECT_EQ (settings.mixEnvelope.segments.back().x, 499); // pulled onto the new last sample

    // Breakpoints only: the length stays, the value is clamped into the bounds 0 .. 1.
    EXPECT_EQ (settings.tonalEnvelope.buffer.size(), 44100u);
    ASSERT_EQ (settings.tonalEnvelope.segments.size(), 1u);
    EXPECT_EQ (settings.tonalEnvelope.segments[0].x, 9000);
    // The y of 2.0 is clamped to the envelope's maxY of 1.0.
    EXPECT_EQ (settings.tonalEnvelope.segments[0].y, 1.0);

    // Envelopes the partial leaves out keep their breakpoints and buffers.
    EXPECT_EQ (settings.sensitivityEnvelope.segments.size(), defaults.sensitivityEnvelope.segments.size());
    EXPECT_EQ (settings.noiseEnvelope.buffer, defaults.noiseEnvelope.buffer);
}

TEST (KickSettings, AllPresentCarriesEverySettingOver)
{
    auto source = KickSettings::defaults();
    forEachSetting (SettingHandlers { [] (const SwitchRow&, bool& value) { value = !value; },
                                      [] (const EnvelopeRow&, BreakpointEnvelope& envelope) {
                                          // One segment with slope 0.5 and length 1234 differs
                                          // from every default, so a field that failed to copy
                                          // shows up below.
                                          envelope.setData (1234, 0.0, 1.0, { { 17, 0.125, 0.5 } });
                                      } },
                    source);

    auto target = KickSettings::defaults();
    // of() marks every field present, so applyTo overwrites each one in target.
    PartialKickSettings::of (source).applyTo (target);

    // Given two objects, forEachSetting passes each field of source beside the same field of
    // target.
    forEachSetting (SettingHandlers { [] (const SwitchRow& row, const bool& a, const bool& b)
                                      { EXPECT_EQ (a, b) << row.name; },
                                      [] (const EnvelopeRow& row, const BreakpointEnvelope& a,
                                          const BreakpointEnvelope& b)
                                      {
                                          EXPECT_EQ (a.buffer, b.buffer) << row.name;
                                          ASSERT_EQ (b.segments.size(), 1u) << row.name;
                                          EXPECT_EQ (b.segments[0].slope, 0.5) << row.name;
                                      } },
                    source, target);
}

TEST (KickSettings, RescalingMovesEveryEnvelopeAndOneChangesNothing)
{
    auto settings = KickSettings::defaults();
    // A factor of 1 must leave the buffers exactly as they were.
    settings.rescaleEnvelopes (1.0);
    EXPECT_EQ (settings.mixEnvelope.buffer, KickSettings::defaults().mixEnvelope.buffer);

    // The ratio stretches each 44100-sample buffer to 48000 and scales each breakpoint x,
    // truncating the result.
    settings.rescaleEnvelopes (48000.0 / 44100.0);
    for (const auto* envelope : { &settings.mixEnvelope, &settings.sensitivityEnvelope,
                                  &settings.noiseEnvelope, &settings.tonalEnvelope })
        EXPECT_EQ (envelope->buffer.size(), 48000u);
    EXPECT_EQ (settings.mixEnvelope.segments[1].x, 1103); // 1014 x 48000 / 44100, truncated
    EXPECT_EQ (settings.tonalEnvelope.segments[2].x, 6514);

    // Setting a length directly pulls a last breakpoint that falls past the end back onto index
    // 2999, as applyTo does.
    settings.setEnvelopeLengths (3000);
    EXPECT_EQ (settings.noiseEnvelope.buffer.size(), 3000u);
    EXPECT_EQ (settings.noiseEnvelope.segments.back().x, 2999);
}
} // namespace

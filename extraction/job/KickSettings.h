#pragma once

#include "extraction/dsp/BreakpointEnvelope.h"

#include <optional>
#include <span>
#include <vector>

/** A setting that is on or off. `name` is its field's name, `stateKey` the element a saved state
    holds it in. */
struct SwitchRow
{
    const char* name;
    const char* stateKey;
    bool defaultValue;
    /** For a setting added after states were first saved: a state without its element was made
        before the setting existed, so with the default, and is read as holding the default rather
        than leaving the current value in place as a missing element otherwise does. */
    bool defaultWhenAbsent = false;
};

/** A drawn envelope, named as a SwitchRow is. Its default is drawn for
    KickSettings::defaultEnvelopeLength samples at 44.1 kHz, with the bounds 0 .. 1 that every
    envelope has. */
struct EnvelopeRow
{
    const char* name;
    const char* stateKey;
    std::span<const Segment> defaultPoints;
};

/** The fourteen settings that steer an extraction, with one field per setting. `Switch` and `Envelope`
    are what a field holds: the values themselves in KickSettings, values that may be absent in
    PartialKickSettings.

    forEachSetting is the one list of the settings: every reader, writer and copy of them walks it,
    so a new setting is a new field here plus its row in that list, and nothing else. */
template <typename Switch, typename Envelope> struct KickSettingsOf
{
    Switch smoothReleaseEnabled {};
    Switch stereoOutputEnabled {};
    Envelope mixEnvelope {};
    Switch mixEnvelopeEnabled {};
    Envelope sensitivityEnvelope {};
    Switch sensitivityEnvelopeEnabled {};
    Envelope noiseEnvelope {};
    Switch noiseEnvelopeEnabled {};
    Envelope tonalEnvelope {};
    Switch tonalEnvelopeEnabled {};
    /** Off: the onset is where the spectral flux crosses its threshold. On: the first sharp rise
        of the low band (OnsetRule::kick). Added after the others: older states lack it and load
        with it off, as they were made (SwitchRow::defaultWhenAbsent). */
    Switch kickOnsetEnabled {};
    /** On: low tonal components that play on outside the region (a bass under the kick) are
        modelled there and subtracted from it before the onset is looked for. */
    Switch bassRemovalEnabled {};
    /** On: the kick's body is completed by its tracked partials fitted to what the sine left over,
        and begins where the kick's energy begins. */
    Switch partialBodyEnabled {};
    /** On: what repeats elsewhere in the file above about 1 kHz (hats, shakers) is taken out of
        the region before extraction; the kick's own click stays. */
    Switch repeatRemovalEnabled {};
};

namespace KickSettingRows
{
// The default drawings: (x, y, slope) at 44.1 kHz.
inline constexpr Segment mixPoints[]
    = { { 0, 1.0, 0.0 }, { 1014, 1.0, 0.0 }, { 2072, 0.0, 0.0 }, { 3087, 0.0, 0.0 } };
inline constexpr Segment sensitivityPoints[]
    = { { 30, 0.5, 0.0 },   { 88, 0.5, 0.0 },   { 220, 0.5, 0.0 }, { 529, 0.5, 0.0 },
        { 1014, 0.5, 0.0 }, { 2072, 0.5, 0.0 }, { 4851, 0.5, 0.0 } };
inline constexpr Segment noisePoints[] = { { 99, 1.0, 0.0 }, { 543, 0.54, 0.0 }, { 4760, 0.96, 0.0 } };
inline constexpr Segment tonalPoints[] = { { 18, 1.0, 0.0 }, { 733, 0.62, 0.0 }, { 5985, 1.0, 0.0 } };
} // namespace KickSettingRows

/** Calls visit (row, settings.field...) for every setting, in the order a saved state holds them;
    given several settings objects (of any Switch and Envelope types), it hands over the same field
    of each, so that one can be read into another. */
template <typename Visitor, typename... Settings> void forEachSetting (Visitor&& visit, Settings&... settings)
{
    using namespace KickSettingRows;
    visit (SwitchRow { "smoothReleaseEnabled", "SMOOTHRELEASEENABLED", true },
           settings.smoothReleaseEnabled...);
    visit (SwitchRow { "stereoOutputEnabled", "STEREOOUTPUTENABLED", true }, settings.stereoOutputEnabled...);
    visit (EnvelopeRow { "mixEnvelope", "MIX-ENVELOPE", mixPoints }, settings.mixEnvelope...);
    visit (SwitchRow { "mixEnvelopeEnabled", "MIX-ENVELOPE-ENABLED", true }, settings.mixEnvelopeEnabled...);
    visit (EnvelopeRow { "sensitivityEnvelope", "SENSITIVITY-ENVELOPE", sensitivityPoints },
           settings.sensitivityEnvelope...);
    visit (SwitchRow { "sensitivityEnvelopeEnabled", "SENSITIVITY-ENVELOPE-ENABLED", true },
           settings.sensitivityEnvelopeEnabled...);
    visit (EnvelopeRow { "noiseEnvelope", "NOISE-ENVELOPE", noisePoints }, settings.noiseEnvelope...);
    visit (SwitchRow { "noiseEnvelopeEnabled", "NOISE-ENVELOPE-ENABLED", false },
           settings.noiseEnvelopeEnabled...);
    visit (EnvelopeRow { "tonalEnvelope", "TONAL-ENVELOPE", tonalPoints }, settings.tonalEnvelope...);
    visit (SwitchRow { "tonalEnvelopeEnabled", "TONAL-ENVELOPE-ENABLED", false },
           settings.tonalEnvelopeEnabled...);
    visit (SwitchRow { "kickOnsetEnabled", "KICKONSETENABLED", false, true }, settings.kickOnsetEnabled...);
    visit (SwitchRow { "bassRemovalEnabled", "BASSREMOVALENABLED", false, true },
           settings.bassRemovalEnabled...);
    visit (SwitchRow { "partialBodyEnabled", "PARTIALBODYENABLED", false, true },
           settings.partialBodyEnabled...);
    visit (SwitchRow { "repeatRemovalEnabled", "REPEATREMOVALENABLED", false, true },
           settings.repeatRemovalEnabled...);
}

/** Handlers for forEachSetting, one overload per kind of row: SettingHandlers { [] (const SwitchRow&,
    bool&) { ... }, [] (const EnvelopeRow&, BreakpointEnvelope&) { ... } }. */
template <typename... Handlers> struct SettingHandlers : Handlers...
{
    using Handlers::operator()...;
};
template <typename... Handlers> SettingHandlers (Handlers...) -> SettingHandlers<Handlers...>;

/** The settings of one extraction: four envelopes, their four switches, smooth release, stereo
    output and the onset rule. A value type: copies are deep. A default-constructed one has every
    switch off and empty envelopes; defaults() is what a fresh plug-in starts with. */
struct KickSettings : KickSettingsOf<bool, BreakpointEnvelope>
{
    /** The default envelopes are drawn for 44100 Hz material of this many samples. */
    static constexpr long defaultEnvelopeLength = 44100;
    static constexpr double defaultEnvelopeSampleRate = 44100.0;

    /** Every switch and envelope as a fresh plug-in has it. Allocates. */
    static KickSettings defaults();

    /** The envelopes' breakpoints and lengths moved by `ratio` (truncating), so that drawn shapes
        keep their timing in seconds when the material's sample rate changes. */
    void rescaleEnvelopes (double ratio);

    /** The same, but no envelope is stretched beyond `longestLength` samples (one already longer
        keeps its length): only a damaged state can hold such an envelope, and stretching it
        further could cost gigabytes. */
    void rescaleEnvelopes (double ratio, long longestLength);

    /** Every envelope given `length` samples; breakpoints past the new end are pulled onto it. */
    void setEnvelopeLengths (long length);
};

/** Moves every breakpoint and the length by `ratio` (truncating). A ratio of exactly 1 changes nothing. */
void rescaleEnvelope (BreakpointEnvelope& envelope, double ratio);

/** An envelope of which either part may be absent. */
struct PartialEnvelope
{
    std::optional<long> length;
    std::optional<std::vector<Segment>> segments;
};

/** Some of the settings: each one is present or absent. A saved state holds these (absent where an
    element is missing), and so do velmora-extract's switches (absent where not named). */
struct PartialKickSettings : KickSettingsOf<std::optional<bool>, std::optional<PartialEnvelope>>
{
    /** All of `settings`, present. */
    static PartialKickSettings of (const KickSettings& settings);

    /** Sets what is present in `settings`, keeping the rest, setting by setting in the saved order.
        An envelope gets the bounds 0 .. 1; an absent length keeps the current length and absent
        breakpoints keep the current ones. Allocates; throws only what rendering an envelope
        throws, and what was set before stays. */
    void applyTo (KickSettings& settings) const;

    /** The same for one envelope. */
    static void applyEnvelope (const PartialEnvelope& saved, BreakpointEnvelope& envelope);
};

/*
 * Tests StateFormat, which reads and writes the processor's saved state as XML inside the
 * framework's binary wrapper. Two local helpers build the wrapper by hand, so that malformed and
 * hostile inputs can be fed to readSavedState. The tests check that writing matches
 * juce::AudioProcessor::copyXmlToBinary byte for byte and that foreign bytes give notAState. They
 * also check that integers parse as the framework parses them but saturate, and that a damaged
 * envelope gives damaged while keeping what was read before it. The last test shows how missing
 * and empty elements land in SavedState and in applyEnvelope.
 */
#include "PluginTestSupport.h"

#include "extraction/job/KickDefaults.h"
#include "plugin/StateFormat.h"

#include <juce_audio_processors/juce_audio_processors.h>

using namespace PluginTest;

namespace
{
// Byte layout: a 4-byte magic number, a 4-byte little-endian text length, the UTF-8 text, then one
// zero byte. For "<PARAMETERS/>" (13 bytes) the block is 4 + 4 + 13 + 1 = 22 bytes, and the stored
// length excludes the zero.
juce::MemoryBlock wrap (const juce::String& xmlText)
{
    // Wrapped by hand, so that any text (also text the framework would never write) can be tested.
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (static_cast<int> (StateFormat::magicNumber));
    out.writeInt (static_cast<int> (xmlText.getNumBytesAsUTF8()));
    out.write (xmlText.toRawUTF8(), xmlText.getNumBytesAsUTF8());
    out.writeByte (0);
    out.flush();
    return block;
}

// Same layout as wrap, but the bytes go in exactly as given, without passing through juce::String,
// so invalid or truncated UTF-8 reaches the reader unchanged.
juce::MemoryBlock wrapBytes (const std::string& bytes)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (static_cast<int> (StateFormat::magicNumber));
    out.writeInt (static_cast<int> (bytes.size()));
    out.write (bytes.data(), bytes.size());
    out.writeByte (0);
    out.flush();
    return block;
}

StateFormat::ReadOutcome read (const juce::MemoryBlock& block, StateFormat::SavedState& state)
{
    return StateFormat::readSavedState (block.getData(), static_cast<int> (block.getSize()), state);
}
} // namespace

TEST (StateFormat, BinaryWrapperIsByteForByteTheFrameworks)
{
    juce::XmlElement xml ("PARAMETERS");
    setXMLTagAndValue (&xml, "INPUTFILEPATH",
                       juce::String (juce::CharPointer_UTF8 ("/tmp/\xc3\xa4 kick & \"loop\".wav")));
    setXMLTagAndValue (&xml, "LASTSAMPLERATE", 44100.0);
    setXMLTagAndValue (&xml, "SLIDERSTARTSAMPLE", -7);
    setXMLTagAndValue (&xml, "STEREOOUTPUTENABLED", true);

    juce::MemoryBlock ours, frameworks;
    // The block starts non-empty, so the test also proves that the writer replaces the block's
    // contents instead of appending to them.
    ours.append ("stale contents that must be replaced", 36);
    StateFormat::copyXmlToBinary (xml, ours);
    juce::AudioProcessor::copyXmlToBinary (xml, frameworks);
    EXPECT_EQ (ours, frameworks);

    const auto* bytes = static_cast<const juce::uint8*> (ours.getData());
    EXPECT_EQ (0, std::memcmp (bytes, "VC2!", 4));
    // The stored length excludes the 8 header bytes and the trailing zero, hence size − 9.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), ours.getSize() - 9);
    EXPECT_EQ (0, bytes[ours.getSize() - 1]);
    const juce::String text (juce::CharPointer_UTF8 (reinterpret_cast<const char*> (bytes + 8)));
    // The declaration and the root are joined by a single space, because the text is written
    // without line breaks; the newline check below confirms this.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS>")) << text;
    EXPECT_TRUE (text.contains ("<LASTSAMPLERATE value=\"44100.0\"/>")) << text;
    EXPECT_FALSE (text.containsChar ('\n'));

    // What we write, both readers read back the same.
    auto back = StateFormat::getXmlFromBinary (ours.getData(), static_cast<int> (ours.getSize()));
    auto frameworkBack
        = juce::AudioProcessor::getXmlFromBinary (ours.getData(), static_cast<int> (ours.getSize()));
    ASSERT_NE (back, nullptr);
    ASSERT_NE (frameworkBack, nullptr);
    EXPECT_TRUE (back->isEquivalentTo (frameworkBack.get(), false));
    // The ampersand, the quotes and the two-byte ä all survive escaping and UTF-8 decoding
    // unchanged.
    EXPECT_EQ (back->getChildByName ("INPUTFILEPATH")->getStringAttribute ("value"),
               "/tmp/ä kick & \"loop\".wav");
}

TEST (StateFormat, ForeignOrHostileBytesAreNotAState)
{
    // Opens 100000 nested elements under the root and never closes them, so the reader must refuse
    // deep nesting rather than follow it.
    const std::string deep = []
    {
        std::string s = "<PARAMETERS>";
        for (int i = 0; i < 100000; ++i)
            s += "<a>";
        return s;
    }();

    struct Case
    {
        const char* label;
        juce::MemoryBlock data;
    };
    std::vector<Case> cases;
    cases.push_back ({ "empty", {} });
    // A header that claims one byte of text, with no text after it.
    cases.push_back ({ "eight bytes", juce::MemoryBlock ("VC2!\x01\0\0\0", 8) });
    {
        auto other = wrap ("<PARAMETERS/>");
        // Overwrites the first magic byte, so the header no longer matches.
        static_cast<char*> (other.getData())[0] = 'X';
        cases.push_back ({ "other magic", other });
    }
    {
        auto zeroLength = wrap ("<PARAMETERS/>");
        std::memset (static_cast<char*> (zeroLength.getData()) + 4, 0, 4);
        cases.push_back ({ "stored length zero", zeroLength });
    }
    {
        auto huge = wrap ("<PARAMETERS/>");
        // Sets all four length bytes to 0xff, a length that no int can hold as a positive size.
        std::memset (static_cast<char*> (huge.getData()) + 4, 0xff, 4);
        cases.push_back ({ "stored length beyond int", huge });
    }
    cases.push_back ({ "unparsable", wrap ("<PARAMETERS><INPUTFILEPATH value=\"x\"") });
    cases.push_back ({ "other root", wrap ("<SETTINGS><SLIDERSTARTSAMPLE value=\"5\"/></SETTINGS>") });
    cases.push_back ({ "text, not xml", wrap ("hello") });
    // A document type declaring an entity is refused, as are a comment and an undeclared entity,
    // even under a PARAMETERS root.
    cases.push_back ({ "document type",
                       wrap ("<!DOCTYPE PARAMETERS [<!ENTITY a \"<b/>\">]><PARAMETERS>&a;</PARAMETERS>") });
    cases.push_back ({ "comment", wrap ("<PARAMETERS><!-- note --></PARAMETERS>") });
    cases.push_back ({ "unknown entity", wrap ("<PARAMETERS><X value=\"&nope;\"/></PARAMETERS>") });
    cases.push_back ({ "deep nesting", wrapBytes (deep) });
    cases.push_back ({ "invalid UTF-8", wrapBytes ("<PARAMETERS><X value=\"\xc3\x28\"/></PARAMETERS>") });
    cases.push_back ({ "UTF-8 cut at the end", wrapBytes ("<PARAMETERS/>\xf0\x9f") });

    for (const auto& c : cases)
    {
        StateFormat::SavedState state;
        EXPECT_EQ (read (c.data, state), StateFormat::ReadOutcome::notAState) << c.label;
        // On notAState nothing is filled in: startSample, which a real state sets first, stays
        // empty.
        EXPECT_FALSE (state.startSample.has_value()) << c.label;
    }
}

TEST (StateFormat, IntegersReadAsTheFrameworkDoesButSaturate)
{
    // Leading whitespace and a sign are accepted, parsing stops at the first non-digit, and empty
    // text gives 0. So "  -17xyz" gives -17, "- 8" gives 0 because a space follows the sign, and
    // "3.9" gives 3. Out-of-range text clamps: "2147483648" gives 2147483647.
    const std::pair<const char*, int> cases[] = {
        { "42", 42 },
        { "  -17xyz", -17 },
        { "", 0 },
        { "+5", 5 },
        { "\t\n 8", 8 },
        { "- 8", 0 },
        { "3.9", 3 },
        { "2147483647", 2147483647 },
        { "2147483648", 2147483647 },
        { "-2147483648", std::numeric_limits<int>::min() },
        { "-99999999999999999999999", std::numeric_limits<int>::min() },
        { "99999999999999999999999", std::numeric_limits<int>::max() },
    };

    for (const auto& [text, expected] : cases)
    {
        juce::XmlElement e ("X");
        e.setAttribute ("value", text);
        EXPECT_EQ (StateFormat::readIntAttribute (e, "value"), expected) << text;
        // The result is compared with getIntAttribute only inside the int range; at the limits
        // just the saturated value is asserted.
        if (expected > std::numeric_limits<int>::min() && expected < std::numeric_limits<int>::max())
        {
            EXPECT_EQ (StateFormat::readIntAttribute (e, "value"), e.getIntAttribute ("value")) << text;
        }
    }

    juce::XmlElement absent ("X");
    // A missing attribute reads as 0, the same as empty text.
    EXPECT_EQ (StateFormat::readIntAttribute (absent, "value"), 0);
}

TEST (StateFormat, DamagedEnvelopesAreReportedWithEarlierSettingsKept)
{
    // Builds `count` SEGMENT elements, with x running from 0 and y fixed at 0.5.
    const auto segments = [] (int count)
    {
        juce::String s;
        for (int i = 0; i < count; ++i)
            s << "<SEGMENT x=\"" << i << "\" y=\"0.5\" slope=\"0.0\"/>";
        return s;
    };

    // Each body breaks one envelope limit. The length must lie between 0 and 2^21 = 2097152, so
    // 2097153 and -5 fail, and 1000 breakpoints pass but 2000 do not. A y of NaN or infinity
    // fails, and so does a slope whose exponent is too large in magnitude for any double.
    const std::pair<const char*, juce::String> cases[] = {
        { "length beyond any kick", "<LENGTH value=\"" + juce::String ((1 << 21) + 1) + "\"/><SEGMENTS/>" },
        { "negative length", "<LENGTH value=\"-5\"/><SEGMENTS/>" },
        { "thousands of breakpoints",
          "<LENGTH value=\"44100\"/><SEGMENTS>" + segments (2000) + "</SEGMENTS>" },
        { "value not a number",
          "<LENGTH value=\"100\"/><SEGMENTS><SEGMENT x=\"1\" y=\"nan\" slope=\"0\"/></SEGMENTS>" },
        { "value infinite",
          "<LENGTH value=\"100\"/><SEGMENTS><SEGMENT x=\"1\" y=\"1e999\" slope=\"0\"/></SEGMENTS>" },
        // The framework's parser would overflow an int on this exponent.
        { "exponent beyond any double",
          "<LENGTH value=\"100\"/><SEGMENTS><SEGMENT x=\"1\" y=\"0.5\" "
          "slope=\"1e-99999999999999\"/></SEGMENTS>" },
    };

    for (const auto& [label, body] : cases)
    {
        // The damaged envelope sits between settings: the ones before it are kept in the state,
        // and the switch after it is never read.
        const auto text = "<PARAMETERS><SLIDERSTARTSAMPLE value=\"12\"/><MIX-ENVELOPE-ENABLED value=\"0\"/>"
                          "<SENSITIVITY-ENVELOPE>"
            + body + "</SENSITIVITY-ENVELOPE><PLAYOUTPUTONCHANGE value=\"0\"/></PARAMETERS>";
        StateFormat::SavedState state;
        EXPECT_EQ (read (wrap (text), state), StateFormat::ReadOutcome::damaged) << label;
        EXPECT_EQ (state.startSample, 12) << label;
        EXPECT_EQ (state.settings.mixEnvelopeEnabled, false) << label;
        // The damaged envelope is dropped as a whole, not kept half-read.
        EXPECT_FALSE (state.settings.sensitivityEnvelope.has_value()) << label;
        EXPECT_FALSE (state.playOutputOnChange.has_value()) << label;
    }

    // At the limits themselves the state is sound.
    StateFormat::SavedState state;
    const auto text = "<PARAMETERS><NOISE-ENVELOPE><LENGTH value=\"" + juce::String (1 << 21)
        + "\"/><SEGMENTS>" + segments (1000) + "</SEGMENTS></NOISE-ENVELOPE></PARAMETERS>";
    ASSERT_EQ (read (wrap (text), state), StateFormat::ReadOutcome::complete);
    EXPECT_EQ (state.settings.noiseEnvelope->length, 1 << 21);
    EXPECT_EQ (state.settings.noiseEnvelope->segments->size(), 1000u);
}

TEST (StateFormat, MissingPartsStayAbsentAndPresentButEmptyReadAsZero)
{
    StateFormat::SavedState state;
    // Root and element names match ignoring case, and any child of SEGMENTS counts as a breakpoint
    // whatever its tag name.
    const auto text = "<parameters><sliderendsample/><Mix-Envelope><segments><anything x=\"3\" y=\"0.25\"/>"
                      "</segments></Mix-Envelope><TONAL-ENVELOPE><LENGTH/></TONAL-ENVELOPE>"
                      "<STEREOOUTPUTENABLED VALUE=\"1\"/></parameters>";
    ASSERT_EQ (read (wrap (text), state), StateFormat::ReadOutcome::complete);

    EXPECT_FALSE (state.inputFilePath.has_value());
    EXPECT_FALSE (state.startSample.has_value());
    // Present but without a value reads as 0, unlike the start marker, which is absent and stays
    // empty.
    EXPECT_EQ (state.endSample, 0);
    // Attribute names are matched exactly: "VALUE" is not "value".
    EXPECT_EQ (state.settings.stereoOutputEnabled, false);
    // A switch missing from every state older than itself reads as its default, not as absent;
    // the other missing switches stay absent.
    EXPECT_EQ (state.settings.kickOnsetEnabled, false);
    EXPECT_FALSE (state.settings.smoothReleaseEnabled.has_value());

    ASSERT_TRUE (state.settings.mixEnvelope.has_value());
    // mixEnvelope exists because its element does, but its missing LENGTH stays absent.
    EXPECT_FALSE (state.settings.mixEnvelope->length.has_value());
    ASSERT_EQ (state.settings.mixEnvelope->segments->size(), 1u);
    EXPECT_EQ (state.settings.mixEnvelope->segments->at (0).x, 3);
    EXPECT_EQ (state.settings.mixEnvelope->segments->at (0).y, 0.25);

    ASSERT_TRUE (state.settings.tonalEnvelope.has_value());
    // LENGTH without a value gives a present length of 0, while the missing SEGMENTS stays absent.
    EXPECT_EQ (state.settings.tonalEnvelope->length, 0);
    EXPECT_FALSE (state.settings.tonalEnvelope->segments.has_value());

    // Applying keeps what is missing: the current breakpoints here, and a length of one sample
    // for LENGTH without a value.
    auto tonal = KickSettings::defaults().tonalEnvelope;
    const auto before = tonal.segments.size();
    PartialKickSettings::applyEnvelope (*state.settings.tonalEnvelope, tonal);
    EXPECT_EQ (tonal.buffer.size(), 1u);
    EXPECT_EQ (tonal.segments.size(), before);
}

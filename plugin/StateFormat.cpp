/*
 * Saves and restores the plugin's state as XML inside a small binary header. The header is a magic
 * number and the text's length in four little-endian bytes; the single-line XML and a terminating
 * zero follow. On restore, the header, the length, the UTF-8 and a strict structural check of the
 * XML are all tested before the framework's parser sees the text. Attribute numbers are then read
 * through helpers that refuse or saturate values the framework would mishandle. createStateXml and
 * readSavedState visit the same tags in the same order, with forEachSetting walking the settings
 * rows. Any exception while reading turns into ReadOutcome::damaged.
 */
#include "plugin/StateFormat.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace StateFormat
{
namespace
{
// Text larger than any state could hold costs memory in the parser without ever restoring; a full
// state has about 4030 elements.
constexpr int maximumElements = 65536;

bool isBlank (char c)
{
    // The four blank characters XML allows between tokens.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isNameCharacter (char c)
{
    // ASCII letters, digits and a few punctuation marks; a name with any other character ends
    // early and fails the check.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
        || c == ':' || c == '.';
}

/** Strict UTF-8: the framework's decoder trusts lead bytes and would read past the host's block
    for a sequence cut off at its end. */
bool isValidUtf8 (const juce::uint8* p, size_t size)
{
    size_t i = 0;
    while (i < size)
    {
        const auto c = p[i];
        size_t extra = 0;
        // The range for the first continuation byte. It is narrowed below for lead bytes whose
        // sequences would be overlong, encode surrogates or go past U+10FFFF.
        juce::uint8 low = 0x80, high = 0xbf;

        // Continuation bytes (0x80..0xBF), 0xC0, 0xC1 and 0xF5 upward cannot lead a sequence and
        // fall to the final else.
        if (c < 0x80)
            extra = 0;
        else if (c >= 0xc2 && c <= 0xdf)
            extra = 1;
        else if (c >= 0xe0 && c <= 0xef)
        {
            extra = 2;
            if (c == 0xe0)
                low = 0xa0;
            if (c == 0xed)
                high = 0x9f;
        }
        else if (c >= 0xf0 && c <= 0xf4)
        {
            extra = 3;
            if (c == 0xf0)
                low = 0x90;
            if (c == 0xf4)
                high = 0x8f;
        }
        else
            return false;

        // A sequence whose continuation bytes would run past the block is refused before they are
        // read. A two-byte lead as the very last byte (i = size - 1, extra 1) fails here.
        if (i + extra >= size && extra > 0)
            return false;

        for (size_t k = 1; k <= extra; ++k)
        {
            const auto next = p[i + k];
            // Only the first continuation byte has the narrowed range; later ones are plain
            // 0x80..0xBF.
            const auto lo = k == 1 ? low : juce::uint8 (0x80);
            const auto hi = k == 1 ? high : juce::uint8 (0xbf);
            if (next < lo || next > hi)
                return false;
        }

        i += extra + 1;
    }
    return true;
}

/** Accepts only the plain form states are written in: an optional XML declaration, then elements
    with quoted attributes and element children, no text content, comments, DTD, CDATA or entities
    other than the five named ones and numeric character references. Within this form the
    framework's parser takes exactly the path this check takes, so the nesting and element counts
    measured here bound its recursion and its allocations. */
class PlainXmlCheck
{
public:
    PlainXmlCheck (const char* text, size_t size)
        : p (text)
        , end (text + size)
    {
    }

    bool run()
    {
        skipBlanks();

        // The declaration's content is not checked, only that it closes.
        if (startsWith ("<?xml"))
        {
            const auto* close = find ("?>");
            if (close == nullptr)
                return false;
            p = close + 2;
            skipBlanks();
        }

        // The document must begin with one root element at depth 1; bytes after its closing tag
        // are not examined.
        return p < end && *p == '<' && element (1);
    }

private:
    const char* p;
    const char* end;
    int elements = 0;

    bool startsWith (const char* s) const
    {
        // Compares without reading past `end` and leaves p where it was.
        const auto* q = p;
        for (; *s != 0; ++s, ++q)
            if (q >= end || *q != *s)
                return false;
        return true;
    }

    const char* find (const char* s) const
    {
        const auto n = std::strlen (s);
        // Returns the first match at or after p, or null when there is none before `end`.
        for (const auto* q = p; q + n <= end; ++q)
            if (std::memcmp (q, s, n) == 0)
                return q;
        return nullptr;
    }

    void skipBlanks()
    {
        while (p < end && isBlank (*p))
            ++p;
    }

    bool name()
    {
        const auto* start = p;
        while (p < end && isNameCharacter (*p))
            ++p;
        // An empty name fails, as in `<>` or `< a>`.
        return p != start;
    }

    bool entity()
    {
        ++p; // '&'
        // Named entities are tried first, then numeric character references.
        for (const char* named : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        {
            if (startsWith (named))
            {
                p += std::strlen (named);
                return true;
            }
        }

        if (p >= end || *p != '#')
            return false;
        ++p;

        const bool hex = p < end && (*p == 'x' || *p == 'X');
        if (hex)
            ++p;

        juce::uint32 code = 0;
        int digits = 0;
        for (; p < end && *p != ';'; ++p, ++digits)
        {
            const int value = juce::CharacterFunctions::getHexDigitValue (static_cast<juce::juce_wchar> (*p));
            // Decimal references accept only the digits 0..9. An eighth digit is refused, so
            // `code` cannot overflow: seven hex digits reach at most 0xFFFFFFF.
            if (value < 0 || (!hex && value > 9) || digits >= 7)
                return false;
            code = code * (hex ? 16u : 10u) + static_cast<juce::uint32> (value);
        }

        // A reference with no digits, one that runs to the end of the text, code zero, surrogates
        // and values past U+10FFFF are all refused.
        if (p >= end || digits == 0 || code == 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
        ++p; // ';'
        return true;
    }

    bool quoted()
    {
        // p is on the opening quote, which may be either kind; the value ends only at the same
        // kind.
        const char quote = *p++;
        while (p < end && *p != quote)
        {
            // A raw '&' must begin an accepted entity; any other character is skipped over.
            if (*p == '&')
            {
                if (!entity())
                    return false;
            }
            else
                ++p;
        }
        // A quote that never closes reaches the end and fails.
        if (p >= end)
            return false;
        ++p;
        return true;
    }

    bool element (int depth)
    {
        // Depth and the total element count are checked before any work. The count runs over the
        // whole document, not this element's subtree.
        if (depth > maximumNesting || ++elements > maximumElements)
            return false;

        ++p; // '<'
        if (!name())
            return false;

        for (;;)
        {
            skipBlanks();
            if (p >= end)
                return false;

            // Only `/>` may follow a slash here, ending an empty element.
            if (*p == '/')
            {
                if (p + 1 < end && p[1] == '>')
                {
                    p += 2;
                    return true;
                }
                return false;
            }

            // `>` ends the attributes, and the children or the closing tag follow.
            if (*p == '>')
            {
                ++p;
                break;
            }

            // Each attribute is a name, optional blanks, '=', optional blanks, then a quoted
            // value.
            if (!name())
                return false;
            skipBlanks();
            if (p >= end || *p != '=')
                return false;
            ++p;
            skipBlanks();
            if (p >= end || (*p != '"' && *p != '\''))
                return false;
            if (!quoted())
                return false;
        }

        for (;;)
        {
            skipBlanks();
            // Only a child element or the closing tag may follow, so any text content fails here.
            // A '<' needs one more byte to tell which it is.
            if (p + 1 >= end || *p != '<')
                return false;

            if (p[1] == '/')
            {
                // Everything up to the next '>' is taken as the closing tag.
                const auto* close
                    = static_cast<const char*> (std::memchr (p, '>', static_cast<size_t> (end - p)));
                if (close == nullptr)
                    return false;
                p = close + 1;
                return true;
            }

            // Each child recurses one level deeper, and the depth check at the top bounds this
            // recursion.
            if (!element (depth + 1))
                return false;
        }
    }
};

/** The framework's double parsing accumulates an exponent in an int without a bound, which
    overflows (undefined behaviour) for an exponent of ten digits or more. Such text is refused
    here before it reaches the parser; values the framework writes have at most three. */
std::optional<double> readDoubleAttribute (const juce::XmlElement& element, juce::StringRef name)
{
    const auto text = element.getStringAttribute (name);

    // Every 'e' or 'E' in the text is examined, not only one that follows a number.
    for (const char* p = text.toRawUTF8(); *p != 0; ++p)
    {
        if (*p != 'e' && *p != 'E')
            continue;

        const char* digit = p + 1;
        if (*digit == '+' || *digit == '-')
            ++digit;
        // Leading zeros are skipped, so `1e0000005` counts as one exponent digit and passes.
        while (*digit == '0')
            ++digit;

        int count = 0;
        // More than six significant exponent digits refuse the value: `1e1234567` is refused while
        // `1e123456` reaches the parser.
        for (; *digit >= '0' && *digit <= '9'; ++digit)
            if (++count > 6)
                return std::nullopt;
    }

    // Text that passes is read by the framework; text that is no number reads as whatever the
    // framework gives for it.
    return element.getDoubleAttribute (name);
}

void writeEnvelope (juce::XmlElement* envelopeElement, long length, const std::vector<Segment>& segments)
{
    // The length is stored as an int, and each segment becomes a SEGMENT child with x, y and slope
    // attributes.
    setXMLTagAndValue (envelopeElement, "LENGTH", static_cast<int> (length));

    auto* segmentsElement = envelopeElement->createNewChildElement ("SEGMENTS");
    for (const auto& segment : segments)
    {
        auto* s = segmentsElement->createNewChildElement ("SEGMENT");
        s->setAttribute ("x", static_cast<int> (segment.x));
        s->setAttribute ("y", segment.y);
        s->setAttribute ("slope", segment.slope);
    }
}

PartialEnvelope readEnvelope (juce::XmlElement& envelopeElement)
{
    PartialEnvelope saved;

    // A missing LENGTH leaves `saved.length` unset, and a missing SEGMENTS leaves the segments
    // unset, so an absent part stays distinguishable from a saved one.
    if (auto* lengthElement = findChildIgnoringCase (envelopeElement, "LENGTH"))
    {
        const int length = readIntAttribute (*lengthElement, "value");
        // A negative or oversized length throws, which readSavedState reports as a damaged state.
        if (length < 0 || length > maximumEnvelopeLength)
            throw std::out_of_range ("envelope length outside what a kick can need");
        saved.length = length;
    }

    // The helper looks SEGMENTS up again itself; the test here only keeps `segments` unset when
    // the child is absent.
    if (findChildIgnoringCase (envelopeElement, "SEGMENTS") != nullptr)
        saved.segments = getSegmentsFromXMLEnvelopeNode (&envelopeElement);

    return saved;
}

template <typename Value, typename Reader>
void readValue (const juce::XmlElement& root, const char* tag, std::optional<Value>& target, Reader reader)
{
    // A tag that is not present leaves `target` unchanged, so any value it already held survives.
    if (auto* element = findChildIgnoringCase (root, tag))
        target = reader (*element);
}

bool readBool (const juce::XmlElement& e)
{
    return e.getBoolAttribute ("value");
}

void appendEnvelope (juce::XmlElement& root, const char* tag, const std::optional<PartialEnvelope>& envelope)
{
    if (!envelope)
        return;
    auto* element = root.createNewChildElement (tag);
    // A missing length is written as 1 and missing segments as none; an absent envelope writes no
    // element at all.
    writeEnvelope (element, envelope->length.value_or (1),
                   envelope->segments.value_or (std::vector<Segment> {}));
}

template <typename Value>
void appendValue (juce::XmlElement& root, const char* tag, const std::optional<Value>& value)
{
    // Unset values write nothing, so the tag is simply absent when the state is read back.
    if (value)
        setXMLTagAndValue (&root, tag, *value);
}
} // namespace

void copyXmlToBinary (const juce::XmlElement& xml, juce::MemoryBlock& destination)
{
    {
        // The stream writes into `destination` from its start rather than appending. Its
        // destructor trims the block to the bytes written, which is why the size is read only
        // after this scope ends.
        juce::MemoryOutputStream out (destination, false);
        // The header is two little-endian ints: the magic number, then a placeholder that is
        // overwritten with the text length below.
        out.writeInt (static_cast<int> (magicNumber));
        out.writeInt (0);
        xml.writeTo (out, juce::XmlElement::TextFormat().singleLine());
        out.writeByte (0);
    }

    // The text's length is only known once it is written: the block's size less header and zero.
    const auto textLength = static_cast<juce::uint32> (destination.getSize() - 9);
    auto* bytes = static_cast<juce::uint8*> (destination.getData());
    // Stored little-endian, in the same order getXmlFromBinary reads it.
    for (int i = 0; i < 4; ++i)
        bytes[4 + i] = static_cast<juce::uint8> ((textLength >> (8 * i)) & 0xff);
}

std::unique_ptr<juce::XmlElement> getXmlFromBinary (const void* data, int sizeInBytes)
{
    // More than 8 bytes are needed: the header plus at least one byte of text.
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magicNumber)
        return {};

    const auto storedLength = juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    // A zero length, or one beyond the int range, is refused before the cast to int below.
    if (storedLength == 0 || storedLength > static_cast<juce::uint32> (std::numeric_limits<int>::max()))
        return {};

    const auto* text = static_cast<const char*> (data) + 8;
    // The stored length counts only as far as the block reaches: a stored 500 in a 300-byte block
    // reads 292 bytes.
    auto length = static_cast<size_t> (juce::jmin (sizeInBytes - 8, static_cast<int> (storedLength)));

    // The parser reads a zero-terminated string, so text after an embedded zero is never seen.
    if (const auto* zero = static_cast<const char*> (std::memchr (text, 0, length)))
        length = static_cast<size_t> (zero - text);

    // The cheapest checks run first. The structural check sees only text already known to be
    // non-empty, within the size limit and valid UTF-8.
    if (length == 0 || length > static_cast<size_t> (maximumXmlBytes)
        || !isValidUtf8 (reinterpret_cast<const juce::uint8*> (text), length)
        || !PlainXmlCheck (text, length).run())
        return {};

    // The length is passed explicitly, so the conversion stops at `length` and does not look for a
    // terminating zero.
    return juce::parseXML (juce::String::fromUTF8 (text, static_cast<int> (length)));
}

std::unique_ptr<juce::XmlElement> createStateXml (const SavedState& state)
{
    // Only the values that are set are written, each as a child with a `value` attribute, in the
    // same order readSavedState reads them.
    auto root = std::make_unique<juce::XmlElement> ("PARAMETERS");
    appendValue (*root, "INPUTFILEPATH", state.inputFilePath);
    appendValue (*root, "LASTSAMPLERATE", state.lastSampleRate);
    appendValue (*root, "KICKEXTRACTED", state.kickExtracted);
    appendValue (*root, "SLIDERSTARTSAMPLE", state.startSample);
    appendValue (*root, "SLIDERENDSAMPLE", state.endSample);
    // forEachSetting calls the switch handler or the envelope handler for each settings row, with
    // that row's optional from `state.settings`.
    forEachSetting (
        SettingHandlers { [&root] (const SwitchRow& row, const std::optional<bool>& value)
                          { appendValue (*root, row.stateKey, value); },
                          [&root] (const EnvelopeRow& row, const std::optional<PartialEnvelope>& envelope)
                          { appendEnvelope (*root, row.stateKey, envelope); } },
        state.settings);
    appendValue (*root, "PLAYOUTPUTONCHANGE", state.playOutputOnChange);
    appendValue (*root, "CONSENSUSENABLED", state.consensusEnabled);
    return root;
}

ReadOutcome readSavedState (const juce::XmlElement& root, SavedState& state)
{
    // The root tag is compared ignoring case, like every child lookup.
    if (!root.getTagName().equalsIgnoreCase ("PARAMETERS"))
        return ReadOutcome::notAState;

    // The readers below throw on an envelope length out of range, too many breakpoints or a value
    // that is not finite. Values read before the throw stay in `state`.
    try
    {
        readValue (root, "INPUTFILEPATH", state.inputFilePath,
                   [] (const juce::XmlElement& e) { return e.getStringAttribute ("value"); });
        // Read only to be ignored, so text that cannot be parsed safely reads as 0.
        readValue (root, "LASTSAMPLERATE", state.lastSampleRate,
                   [] (const juce::XmlElement& e)
                   { return readDoubleAttribute (e, "value").value_or (0.0); });
        readValue (root, "KICKEXTRACTED", state.kickExtracted, readBool);
        // Sample positions saturate to the int range instead of failing the read.
        readValue (root, "SLIDERSTARTSAMPLE", state.startSample,
                   [] (const juce::XmlElement& e) { return readIntAttribute (e, "value"); });
        readValue (root, "SLIDERENDSAMPLE", state.endSample,
                   [] (const juce::XmlElement& e) { return readIntAttribute (e, "value"); });
        forEachSetting (
            SettingHandlers { [&root] (const SwitchRow& row, std::optional<bool>& value)
                              {
                                  readValue (root, row.stateKey, value, readBool);
                                  // A switch missing from the state takes its row's default only
                                  // when the row asks for it; otherwise it stays unset.
                                  if (!value && row.defaultWhenAbsent)
                                      value = row.defaultValue;
                              },
                              [&root] (const EnvelopeRow& row, std::optional<PartialEnvelope>& envelope) {
                                  readValue (root, row.stateKey, envelope,
                                             [] (juce::XmlElement& e) { return readEnvelope (e); });
                              } },
            state.settings);
        readValue (root, "PLAYOUTPUTONCHANGE", state.playOutputOnChange, readBool);
        // Added after states were first saved: one without it was made with consensus off.
        readValue (root, "CONSENSUSENABLED", state.consensusEnabled, readBool);
        // The absent case becomes an explicit false, so this value is always set after a complete
        // read.
        if (!state.consensusEnabled)
            state.consensusEnabled = false;
    }
    catch (const std::exception&)
    {
        return ReadOutcome::damaged;
    }

    return ReadOutcome::complete;
}

ReadOutcome readSavedState (const void* data, int sizeInBytes, SavedState& state)
{
    const auto xml = getXmlFromBinary (data, sizeInBytes);
    // Data that fails any binary or XML check, or that the parser rejects, reads as not a state.
    return xml != nullptr ? readSavedState (*xml, state) : ReadOutcome::notAState;
}

juce::XmlElement* findChildIgnoringCase (const juce::XmlElement& parent, juce::StringRef name)
{
    // Returns the first matching child; later children with the same name are ignored.
    for (auto* child : parent.getChildIterator())
        if (child->getTagName().equalsIgnoreCase (name))
            return child;
    return nullptr;
}

int readIntAttribute (const juce::XmlElement& element, juce::StringRef name)
{
    // The framework reads UTF-8 attribute text with atoi: C blanks, one sign, the leading digits.
    // atoi's result beyond the int range is undefined; here it saturates.
    const auto text = element.getStringAttribute (name);
    const char* p = text.toRawUTF8();

    // Blanks are the space and '\t' through '\r', the same set C's isspace has in the default
    // locale.
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;

    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;

    constexpr juce::int64 limit = juce::int64 (std::numeric_limits<int>::max()) + 1;
    juce::int64 value = 0;
    // The magnitude stops growing at 2^31, one past INT_MAX. So `-2147483648` reads exactly, and a
    // long digit string cannot overflow the int64.
    for (; *p >= '0' && *p <= '9'; ++p)
        value = juce::jmin (limit, value * 10 + (*p - '0'));

    if (negative)
        value = -value;
    // Clamps the positive side: `99999999999` gives 2147483647 and `-99999999999` gives
    // -2147483648.
    return static_cast<int> (
        juce::jlimit<juce::int64> (std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), value));
}
} // namespace StateFormat

void setXMLTagAndValue (juce::XmlElement* parent, juce::String tag, bool value)
{
    // Bools are stored as 1 or 0 under `value`.
    setXMLTagAndValue (parent, tag, value ? 1 : 0);
}

void setXMLTagAndValue (juce::XmlElement* parent, juce::String tag, int value)
{
    parent->createNewChildElement (tag)->setAttribute ("value", value);
}

void setXMLTagAndValue (juce::XmlElement* parent, juce::String tag, double value)
{
    parent->createNewChildElement (tag)->setAttribute ("value", value);
}

void setXMLTagAndValue (juce::XmlElement* parent, juce::String tag, const juce::String& value)
{
    parent->createNewChildElement (tag)->setAttribute ("value", value);
}

void setEnvelopeXMLData (juce::XmlElement* envelopeElement, BreakpointEnvelope& envelope)
{
    // The envelope's saved length is the number of entries in its buffer.
    StateFormat::writeEnvelope (envelopeElement, static_cast<long> (envelope.buffer.size()),
                                envelope.segments);
}

std::vector<Segment> getSegmentsFromXMLEnvelopeNode (juce::XmlElement* envelopeElement)
{
    std::vector<Segment> segments;

    auto* segmentsElement = StateFormat::findChildIgnoringCase (*envelopeElement, "SEGMENTS");
    if (segmentsElement == nullptr)
        return segments;

    // The child count is checked before reserving, so an oversized list throws without allocating
    // for it.
    if (static_cast<size_t> (segmentsElement->getNumChildElements()) > StateFormat::maximumBreakpoints)
        throw std::length_error ("more breakpoints than an envelope can hold");

    segments.reserve (static_cast<size_t> (segmentsElement->getNumChildElements()));
    for (auto* child : segmentsElement->getChildIterator())
    {
        Segment segment;
        // x saturates to the int range, whereas y and slope must be finite numbers or the whole
        // state reads as damaged.
        segment.x = StateFormat::readIntAttribute (*child, "x");
        const auto y = StateFormat::readDoubleAttribute (*child, "y");
        const auto slope = StateFormat::readDoubleAttribute (*child, "slope");

        // A refused exponent (nullopt), an infinity and a NaN all throw here.
        if (!y || !slope || !std::isfinite (*y) || !std::isfinite (*slope))
            throw std::domain_error ("breakpoint value is not a finite number");

        segment.y = *y;
        segment.slope = *slope;

        segments.push_back (segment);
    }
    return segments;
}

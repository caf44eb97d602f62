#pragma once

#include "extraction/job/KickSettings.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <vector>

/** The saved state: an XML document with root "PARAMETERS" inside the binary wrapper that plug-in
    hosts store with their projects.

    Everything here depends only on juce_core so that tools without the plug-in framework can read
    and write the same bytes. All functions are pure and may be called on any thread; they allocate. */
namespace StateFormat
{
/** The binary wrapper's magic number: the bytes "VC2!" read as a little-endian integer. */
constexpr juce::uint32 magicNumber = 0x21324356;

/** No kick needs a longer envelope: the extraction reads at most 1.5 s, which at 768 kHz is
    1.15 million samples. A longer LENGTH can only come from a damaged state, and rendering it
    would allocate hundreds of megabytes per envelope (and again for every request copy). */
constexpr long maximumEnvelopeLength = 1L << 21;

/** Breakpoints are placed one by one in the envelope editor; thousands of them are not a drawing
    but damage, and each costs a rendered span on every edit. */
constexpr size_t maximumBreakpoints = 1000;

/** Saved XML text larger than this is not one of our states (a full state with the most
    breakpoints allowed is about 250 kB). */
constexpr int maximumXmlBytes = 4 * 1024 * 1024;

/** Element nesting of a state is four deep; the parser recurses per level, so deeper text is
    refused before it can exhaust the stack. */
constexpr int maximumNesting = 16;

/** What a state holds; a member is absent when its element is missing, except for the switches
    whose rows say defaultWhenAbsent, which read as their default then. The elements are written
    in this order, the kick settings in the order forEachSetting lists them. */
struct SavedState
{
    std::optional<juce::String> inputFilePath;
    std::optional<double> lastSampleRate;
    std::optional<bool> kickExtracted;
    std::optional<int> startSample;
    std::optional<int> endSample;
    PartialKickSettings settings;
    std::optional<bool> playOutputOnChange;
    /** The window's consensus switch (the kick made from every hit like the marked one). Not a kick
        setting: it chooses what the extraction reads, from the kicks found in the whole file, which
        only the plug-in has. Read as off when absent. */
    std::optional<bool> consensusEnabled;
};

enum class ReadOutcome
{
    notAState, ///< not our data (too short, other magic, unparsable, other root): ignore it
    complete, ///< every element present was read
    damaged ///< a value no state can hold; the settings read before it are filled in
};

/** Writes `xml` into `destination` (replacing its contents) exactly as the plug-in framework's
    copyXmlToBinary does: magic, length of the text, the text on one line, a zero byte. */
void copyXmlToBinary (const juce::XmlElement& xml, juce::MemoryBlock& destination);

/** Reads the wrapper as the framework's getXmlFromBinary does, but refuses text that could make
    the parser misbehave: invalid UTF-8, more than maximumXmlBytes, anything outside the plain
    element-and-attribute form a state is written in (no DTD, comments, CDATA, text content or
    unknown entities) and nesting deeper than maximumNesting. Returns null for all of these. */
std::unique_ptr<juce::XmlElement> getXmlFromBinary (const void* data, int sizeInBytes);

/** Builds the document with every present member, in the saved order. */
std::unique_ptr<juce::XmlElement> createStateXml (const SavedState& state);

/** Reads the settings from a parsed document; element names match ignoring case. */
ReadOutcome readSavedState (const juce::XmlElement& root, SavedState& state);

/** Unwraps and reads in one step. */
ReadOutcome readSavedState (const void* data, int sizeInBytes, SavedState& state);

/** The first child whose name equals `name` ignoring case, or null. */
juce::XmlElement* findChildIgnoringCase (const juce::XmlElement& parent, juce::StringRef name);

/** An int read as the framework's integer parsing does (leading blanks, an optional sign, the
    leading digits, 0 when absent), but saturating at the int range instead of overflowing. */
int readIntAttribute (const juce::XmlElement& element, juce::StringRef name);
} // namespace StateFormat

/** Appends a child element `tag` with one attribute `value`. */
void setXMLTagAndValue (juce::XmlElement* parent, juce::String tag, bool value);
void setXMLTagAndValue (juce::XmlElement* parent, juce::String tag, int value);
void setXMLTagAndValue (juce::XmlElement* parent, juce::String tag, double value);
void setXMLTagAndValue (juce::XmlElement* parent, juce::String tag, const juce::String& value);

/** Appends LENGTH and SEGMENTS (one SEGMENT per breakpoint) to an envelope element. */
void setEnvelopeXMLData (juce::XmlElement* envelopeElement, BreakpointEnvelope& envelope);

/** The breakpoints under the element's SEGMENTS child, in document order, whatever their element
    names. Throws std::length_error beyond maximumBreakpoints and std::domain_error for a value that
    is not a finite number, so that a damaged state is reported rather than rendered. */
std::vector<Segment> getSegmentsFromXMLEnvelopeNode (juce::XmlElement* envelopeElement);

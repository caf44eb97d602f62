/*
 * Tests how the processor saves and restores its state through getStateInformation and
 * setStateInformation. Helpers read a processor's state as bytes or as parsed XML, and restore
 * either raw bytes or XML text wrapped with StateFormat::copyXmlToBinary. The tests cover the
 * default state's element order and values, a full round trip that reloads the input file,
 * clamping of breakpoints and markers, and older states that lack later switches. They also cover
 * element names in any case, foreign or damaged data with the error text it leaves, and a stored
 * input file that is missing. Broadcaster counts are checked only after pumpFor has run.
 */
#include "PluginTestSupport.h"

#include "extraction/job/KickDefaults.h"
#include "plugin/StateFormat.h"

using namespace PluginTest;

namespace
{
juce::MemoryBlock stateOf (BrondalAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// Parses with the framework's reader, so each use also checks that the processor's output is
// readable by it; the result is null if it is not.
std::unique_ptr<juce::XmlElement> xmlOf (BrondalAudioProcessor& p)
{
    const auto block = stateOf (p);
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
}

// Dereferences the parse result, so xmlText must be well-formed XML; the text is wrapped exactly
// as the processor's own writer wraps it.
void restore (BrondalAudioProcessor& p, const juce::String& xmlText)
{
    juce::MemoryBlock block;
    StateFormat::copyXmlToBinary (*juce::parseXML (xmlText), block);
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}

void restore (BrondalAudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}

// Gives <tag>length<SEGMENTS>segments</SEGMENTS></tag>. The length argument is a whole LENGTH
// element or empty, so a test can leave it out.
juce::String envelopeXml (const char* tag, const juce::String& length, const juce::String& segments)
{
    return juce::String ("<") + tag + ">" + length + "<SEGMENTS>" + segments + "</SEGMENTS></" + tag + ">";
}
} // namespace

TEST (StateRestore, StateAfterConstructionHoldsTheDefaults)
{
    BrondalAudioProcessor p;
    const auto xml = xmlOf (p);
    ASSERT_NE (xml, nullptr);
    ASSERT_TRUE (xml->hasTagName ("PARAMETERS"));

    // The writer must emit exactly these 21 children in this order; later tests compare whole
    // states byte for byte, which only holds while the order is fixed.
    const juce::StringArray order { "INPUTFILEPATH",
                                    "LASTSAMPLERATE",
                                    "KICKEXTRACTED",
                                    "SLIDERSTARTSAMPLE",
                                    "SLIDERENDSAMPLE",
                                    "SMOOTHRELEASEENABLED",
                                    "STEREOOUTPUTENABLED",
                                    "MIX-ENVELOPE",
                                    "MIX-ENVELOPE-ENABLED",
                                    "SENSITIVITY-ENVELOPE",
                                    "SENSITIVITY-ENVELOPE-ENABLED",
                                    "NOISE-ENVELOPE",
                                    "NOISE-ENVELOPE-ENABLED",
                                    "TONAL-ENVELOPE",
                                    "TONAL-ENVELOPE-ENABLED",
                                    "KICKONSETENABLED",
                                    "BASSREMOVALENABLED",
                                    "PARTIALBODYENABLED",
                                    "REPEATREMOVALENABLED",
                                    "PLAYOUTPUTONCHANGE",
                                    "CONSENSUSENABLED" };
    ASSERT_EQ (xml->getNumChildElements(), order.size());
    for (int i = 0; i < order.size(); ++i)
        EXPECT_EQ (xml->getChildElement (i)->getTagName(), order[i]);

    const auto value
        = [&] (const char* tag) { return xml->getChildByName (tag)->getStringAttribute ("value"); };
    EXPECT_EQ (value ("INPUTFILEPATH"), "");
    EXPECT_EQ (value ("LASTSAMPLERATE"), "44100.0");
    EXPECT_EQ (value ("KICKEXTRACTED"), "0");
    EXPECT_EQ (value ("SLIDERSTARTSAMPLE"), "0");
    EXPECT_EQ (value ("SLIDERENDSAMPLE"), "0");
    EXPECT_EQ (value ("SMOOTHRELEASEENABLED"), "1");
    EXPECT_EQ (value ("STEREOOUTPUTENABLED"), "1");
    EXPECT_EQ (value ("MIX-ENVELOPE-ENABLED"), "1");
    EXPECT_EQ (value ("SENSITIVITY-ENVELOPE-ENABLED"), "1");
    EXPECT_EQ (value ("NOISE-ENVELOPE-ENABLED"), "0");
    EXPECT_EQ (value ("TONAL-ENVELOPE-ENABLED"), "0");
    // The four later switches all default to off.
    for (const char* laterSwitch :
         { "KICKONSETENABLED", "BASSREMOVALENABLED", "PARTIALBODYENABLED", "REPEATREMOVALENABLED" })
        EXPECT_EQ (value (laterSwitch), "0") << laterSwitch;
    EXPECT_EQ (value ("PLAYOUTPUTONCHANGE"), "1");
    EXPECT_EQ (value ("CONSENSUSENABLED"), "0");

    auto* noise = xml->getChildByName ("NOISE-ENVELOPE");
    EXPECT_EQ (noise->getChildElement (0)->getTagName(), "LENGTH");
    EXPECT_EQ (noise->getChildElement (0)->getStringAttribute ("value"), "44100");
    // The default noise envelope has three breakpoints. The second pins the written number
    // formats: x as an integer and slope with a trailing .0.
    auto* segments = noise->getChildElement (1);
    ASSERT_EQ (segments->getNumChildElements(), 3);
    auto* second = segments->getChildElement (1);
    EXPECT_EQ (second->getTagName(), "SEGMENT");
    EXPECT_EQ (second->getStringAttribute ("x"), "543");
    EXPECT_EQ (second->getStringAttribute ("y"), "0.54");
    EXPECT_EQ (second->getStringAttribute ("slope"), "0.0");

    // Restoring it into a fresh processor changes nothing visible.
    BrondalAudioProcessor fresh;
    ChangeCounter stateChanged (fresh.stateChangedBroadcaster);
    const auto before = stateOf (fresh);
    // Restoring the default state into a default processor leaves the bytes equal and shows no
    // preset error. No input becomes ready because the stored path is empty, yet the state-changed
    // broadcaster still fires once.
    restore (fresh, stateOf (p));
    EXPECT_EQ (stateOf (fresh), before);
    EXPECT_TRUE (fresh.presetErrorText.isEmpty());
    EXPECT_FALSE (fresh.inputReady);
    pumpFor (50);
    EXPECT_EQ (stateChanged.count, 1);
}

TEST (StateRestore, RoundTripCarriesEverySettingAndReloadsTheFile)
{
    TempFolder folder;
    // A real file is needed because restoring reloads the input by its path and starts extraction,
    // which the last check waits for.
    const auto file = writeKickFile (folder.file ("kick.wav"), 44100.0);

    BrondalAudioProcessor source;
    ASSERT_TRUE (source.load (file));
    source.startSample = 100;
    source.endSample = 5000;
    source.settings.smoothReleaseEnabled = false;
    source.settings.stereoOutputEnabled = false;
    source.settings.mixEnvelopeEnabled = false;
    source.settings.tonalEnvelopeEnabled = true;
    source.settings.kickOnsetEnabled = true;
    source.settings.bassRemovalEnabled = true;
    source.settings.partialBodyEnabled = true;
    source.settings.repeatRemovalEnabled = true;
    source.playOutputOnChange = false;
    // Each breakpoint is {x, y, slope}, as the checks on segments[1].x and segments[0].slope show;
    // the envelope renders 2000 samples.
    source.settings.noiseEnvelope.setData (2000, 0.0, 1.0, { { 5, 0.125, 0.5 }, { 1500, 0.75, 0.0 } });
    const auto saved = stateOf (source);

    BrondalAudioProcessor target;
    ChangeCounter finished (target.extractionFinishedBroadcaster);
    restore (target, saved);
    EXPECT_EQ (target.inputFilePath, file.getFullPathName());
    EXPECT_TRUE (target.inputReady);
    EXPECT_EQ (target.startSample, 100);
    EXPECT_EQ (target.endSample, 5000);
    EXPECT_FALSE (target.settings.smoothReleaseEnabled);
    EXPECT_FALSE (target.settings.stereoOutputEnabled);
    EXPECT_FALSE (target.settings.mixEnvelopeEnabled);
    EXPECT_TRUE (target.settings.tonalEnvelopeEnabled);
    EXPECT_TRUE (target.settings.kickOnsetEnabled);
    EXPECT_TRUE (target.settings.bassRemovalEnabled);
    EXPECT_TRUE (target.settings.partialBodyEnabled);
    EXPECT_TRUE (target.settings.repeatRemovalEnabled);
    EXPECT_FALSE (target.playOutputOnChange);
    ASSERT_EQ (target.settings.noiseEnvelope.segments.size(), 2u);
    EXPECT_EQ (target.settings.noiseEnvelope.segments[1].x, 1500);
    EXPECT_EQ (target.settings.noiseEnvelope.segments[0].slope, 0.5);
    EXPECT_EQ (target.settings.noiseEnvelope.buffer.size(), 2000u);
    // Saving again after the restore gives the same bytes, so nothing is lost or reordered on the
    // way through.
    EXPECT_EQ (stateOf (target), saved);
    // Exactly one extraction finishes for the reloaded file.
    EXPECT_TRUE (waitForExtraction (target, finished, 1));
}

TEST (StateRestore, BreakpointsAreClampedIntoEachEnvelope)
{
    for (const char* tag : { "MIX-ENVELOPE", "SENSITIVITY-ENVELOPE", "NOISE-ENVELOPE", "TONAL-ENVELOPE" })
    {
        BrondalAudioProcessor p;
        // Out-of-range breakpoints for a length of 1000: x -5 becomes 0 and x 5000 becomes 999,
        // the last sample; y 1.05 becomes 1.0 and -0.5 becomes 0.0; slope 3 becomes 1.0.
        restore (
            p,
            juce::String ("<PARAMETERS>")
                + envelopeXml (
                    tag, "<LENGTH value=\"1000\"/>",
                    "<SEGMENT x=\"-5\" y=\"1.05\" slope=\"0\"/><SEGMENT x=\"5000\" y=\"-0.5\" slope=\"3\"/>")
                + "</PARAMETERS>");
        const auto& e = tag == juce::String ("MIX-ENVELOPE") ? p.settings.mixEnvelope
            : tag == juce::String ("SENSITIVITY-ENVELOPE")   ? p.settings.sensitivityEnvelope
            : tag == juce::String ("NOISE-ENVELOPE")         ? p.settings.noiseEnvelope
                                                             : p.settings.tonalEnvelope;
        ASSERT_EQ (e.segments.size(), 2u) << tag;
        EXPECT_EQ (e.segments[0].x, 0) << tag;
        EXPECT_EQ (e.segments[0].y, 1.0) << tag;
        EXPECT_EQ (e.segments[1].x, 999) << tag;
        EXPECT_EQ (e.segments[1].y, 0.0) << tag;
        EXPECT_EQ (e.segments[1].slope, 1.0) << tag;
        // Clamping is not damage, so no preset error is shown.
        EXPECT_TRUE (p.presetErrorText.isEmpty()) << tag;
    }
}

TEST (StateRestore, AStateFromBeforeALaterSwitchLoadsWithItOffAndAsItWasSaved)
{
    BrondalAudioProcessor source;
    source.startSample = 300;
    source.endSample = 4000;
    source.settings.stereoOutputEnabled = false;
    source.settings.noiseEnvelopeEnabled = true;
    source.settings.mixEnvelope.setData (3000, 0.0, 1.0, { { 10, 0.25, 0.0 }, { 2000, 0.5, 0.0 } });
    const auto current = stateOf (source);

    const struct
    {
        const char* key;
        bool KickSettings::*member;
    } laterSwitches[] = { { "KICKONSETENABLED", &KickSettings::kickOnsetEnabled },
                          { "BASSREMOVALENABLED", &KickSettings::bassRemovalEnabled },
                          { "PARTIALBODYENABLED", &KickSettings::partialBodyEnabled },
                          { "REPEATREMOVALENABLED", &KickSettings::repeatRemovalEnabled } };
    for (const auto& later : laterSwitches)
    {
        // The same state as saved before the switch existed: its element left out.
        auto older = xmlOf (source);
        // Removing the switch's element gives what an older build would have saved for the same
        // settings.
        older->removeChildElement (older->getChildByName (later.key), true);
        juce::MemoryBlock olderBytes;
        StateFormat::copyXmlToBinary (*older, olderBytes);

        BrondalAudioProcessor target;
        // The switch is turned on first, so the check proves that restoring turns it off rather
        // than leaving the current value.
        target.settings.*later.member = true;
        restore (target, olderBytes);
        EXPECT_FALSE (target.settings.*later.member) << later.key;
        EXPECT_TRUE (target.presetErrorText.isEmpty()) << later.key;
        // The restored state saves to the same bytes as the source's, including the later switch
        // written as off.
        EXPECT_EQ (stateOf (target), current) << later.key;
    }
}

TEST (StateRestore, ElementNamesInAnyCaseAndMissingElementsKeepCurrentValues)
{
    BrondalAudioProcessor p;
    p.startSample = 11;
    p.endSample = 22;
    p.settings.noiseEnvelopeEnabled = true;
    const auto tonalBefore = p.settings.tonalEnvelope.segments.size();

    // These names differ in case from the written ones and still match. Only four elements are
    // given, so everything else must keep its current value.
    restore (p,
             "<parameters><sliderstartsample value=\"7\"/><Noise-Envelope-Enabled value=\"0\"/>"
             "<TONAL-ENVELOPE><LENGTH/></TONAL-ENVELOPE><SMOOTHRELEASEENABLED/></parameters>");
    EXPECT_EQ (p.startSample, 7);
    EXPECT_EQ (p.endSample, 22);
    EXPECT_FALSE (p.settings.noiseEnvelopeEnabled);
    EXPECT_FALSE (p.settings.smoothReleaseEnabled); // present without a value: false
    EXPECT_TRUE (p.settings.stereoOutputEnabled); // absent: kept
    // LENGTH without a value: one sample, until the next kick sets the length; SEGMENTS missing:
    // the current breakpoints stay.
    EXPECT_EQ (p.settings.tonalEnvelope.buffer.size(), 1u);
    EXPECT_EQ (p.settings.tonalEnvelope.segments.size(), tonalBefore);
    // The untouched mix envelope keeps its default 44100-sample buffer.
    EXPECT_EQ (p.settings.mixEnvelope.buffer.size(), 44100u);
    EXPECT_TRUE (p.presetErrorText.isEmpty());
}

TEST (StateRestore, ForeignDataChangesNothingAndShowsNoMessage)
{
    BrondalAudioProcessor p;
    p.startSample = 3;
    ChangeCounter stateChanged (p.stateChangedBroadcaster);
    const auto before = stateOf (p);

    // Three blobs: empty, a header announcing five bytes with none following, and a header whose
    // first byte differs, followed by a complete body (8 + 4 + 1 = 13 bytes).
    const std::pair<const char*, int> blobs[]
        = { { "", 0 }, { "VC2!\x05\0\0\0", 8 }, { "XC2!\x05\0\0\0<a/>\0", 13 } };
    for (const auto& [blob, size] : blobs)
        p.setStateInformation (blob, size);
    // A well-formed state under another root element is also foreign.
    restore (p, "<SETTINGS><SLIDERSTARTSAMPLE value=\"9\"/></SETTINGS>");
    p.setStateInformation (nullptr, 0);

    EXPECT_EQ (stateOf (p), before);
    EXPECT_TRUE (p.presetErrorText.isEmpty());
    pumpFor (50);
    // Since nothing was applied, no state-changed notification is sent either.
    EXPECT_EQ (stateChanged.count, 0);
}

TEST (StateRestore, DamagedStateKeepsWhatCameBeforeAndALaterGoodOneClearsTheError)
{
    BrondalAudioProcessor p;
    ChangeCounter finished (p.extractionFinishedBroadcaster);
    const auto sensitivityBefore = p.settings.sensitivityEnvelope.segments.size();

    // Elements are read in order: the start marker and the mix envelope are applied, the
    // sensitivity envelope with length -3 is damaged, and reading stops there.
    restore (p,
             "<PARAMETERS><SLIDERSTARTSAMPLE value=\"40\"/>"
                 + envelopeXml ("MIX-ENVELOPE", "<LENGTH value=\"500\"/>",
                                "<SEGMENT x=\"10\" y=\"0.5\" slope=\"0\"/>")
                 + envelopeXml ("SENSITIVITY-ENVELOPE", "<LENGTH value=\"-3\"/>", "")
                 + "<PLAYOUTPUTONCHANGE value=\"0\"/></PARAMETERS>");
    EXPECT_EQ (p.presetErrorText, "Preset is in a bad state and causes an error when trying to load.");
    EXPECT_EQ (p.startSample, 40);
    EXPECT_EQ (p.settings.mixEnvelope.buffer.size(), 500u);
    // The damaged sensitivity envelope keeps its earlier breakpoints and its 44100-sample buffer.
    EXPECT_EQ (p.settings.sensitivityEnvelope.segments.size(), sensitivityBefore);
    EXPECT_EQ (p.settings.sensitivityEnvelope.buffer.size(), 44100u);
    // PLAYOUTPUTONCHANGE came after the damage, so it keeps its current true instead of the saved
    // 0.
    EXPECT_TRUE (p.playOutputOnChange);
    // A damaged state still leaves the processor running, not suspended.
    EXPECT_FALSE (p.isSuspended());

    restore (p, "<PARAMETERS><SLIDERSTARTSAMPLE value=\"41\"/></PARAMETERS>");
    // Any later complete state clears the error text.
    EXPECT_TRUE (p.presetErrorText.isEmpty());
    EXPECT_EQ (p.startSample, 41);
}

TEST (StateRestore, HugeEnvelopeStatesAllocateNothingLarge)
{
    // 2^31-1 samples would be 16 GB of rendered envelope; 10^9 breakpoints cannot even be written.
    BrondalAudioProcessor p;
    restore (p,
             "<PARAMETERS>" + envelopeXml ("NOISE-ENVELOPE", "<LENGTH value=\"2147483647\"/>", "")
                 + "</PARAMETERS>");
    // The length is reported as damage, and the noise buffer keeps its default 44100 samples.
    EXPECT_FALSE (p.presetErrorText.isEmpty());
    EXPECT_EQ (p.settings.noiseEnvelope.buffer.size(), 44100u);
}

TEST (StateRestore, MarkersBeyondTheLoadedFileAreLimitedToIt)
{
    TempFolder folder;
    const auto file = writeKickFile (folder.file ("kick.wav"), 44100.0, 0.5);
    BrondalAudioProcessor p;
    restore (p,
             "<PARAMETERS><INPUTFILEPATH value=\"" + file.getFullPathName()
                 + "\"/><SLIDERSTARTSAMPLE value=\"-20\"/><SLIDERENDSAMPLE value=\"999999\"/></PARAMETERS>");
    // The markers are limited to the loaded file: -20 rises to 0 and 999999 falls to 22049.
    EXPECT_EQ (p.startSample, 0);
    EXPECT_EQ (p.endSample, 22049);

    // A missing file: the settings are restored all the same.
    BrondalAudioProcessor q;
    restore (q,
             "<PARAMETERS><INPUTFILEPATH value=\"" + folder.file ("gone.wav").getFullPathName()
                 + "\"/><SLIDERENDSAMPLE value=\"300\"/></PARAMETERS>");
    // With the file missing, no input is ready, but the end marker is still restored as stored and
    // no preset error appears.
    EXPECT_FALSE (q.inputReady);
    EXPECT_EQ (q.endSample, 300);
    EXPECT_TRUE (q.presetErrorText.isEmpty());
}

// Issue 7, fault 5: a state whose file is not there (an unmounted drive) keeps naming it.
TEST (StateRestore, AMissingFileStaysTheProjectsInputUntilAnotherIsLoaded)
{
    TempFolder folder;
    const auto good = writeKickFile (folder.file ("kick.wav"), 44100.0, 0.5);
    const juce::String absent = folder.file ("unmounted/drive/loop.wav").getFullPathName();

    struct Case
    {
        const char* what;
        juce::String storedPath;
        bool inputLoadedBefore;
    };
    // Absolute and relative paths alike are kept exactly as stored. The third case checks that a
    // previously loaded file does not stay in play under the missing file's name.
    const Case cases[] = {
        { "an absolute path that is not there", absent, false },
        { "a relative path", "loops/loop.wav", false },
        { "a path that is not there, over a loaded input", absent, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        BrondalAudioProcessor p;
        ChangeCounter finished (p.extractionFinishedBroadcaster);
        if (c.inputLoadedBefore)
        {
            ASSERT_TRUE (p.load (good));
            // Waits for the first extraction to finish, so the loaded input is fully in place
            // before the restore replaces it.
            ASSERT_TRUE (waitForExtraction (p, finished, 1));
        }

        restore (p,
                 "<PARAMETERS><INPUTFILEPATH value=\"" + c.storedPath
                     + "\"/><SLIDERSTARTSAMPLE value=\"12\"/><SLIDERENDSAMPLE value=\"3400\"/></PARAMETERS>");
        EXPECT_EQ (p.inputFilePath, c.storedPath);
        // A missing input file is a load error, not a preset error, and the markers are restored
        // as stored.
        EXPECT_EQ (p.loadErrorText, "input file not found");
        EXPECT_TRUE (p.presetErrorText.isEmpty());
        EXPECT_EQ (p.startSample, 12);
        EXPECT_EQ (p.endSample, 3400);
        // Nothing of another file stays in play under the missing file's name.
        EXPECT_EQ (p.inputSource, nullptr);
        EXPECT_FALSE (p.extractor.hasInput());
        EXPECT_EQ (p.extractionOutput.getNumSamples(), 0);
        EXPECT_EQ (p.synthesiser.getNumVoices(), 0);
        EXPECT_FALSE (p.isSuspended());

        // Saved again, the project still names the file, and restores the same way.
        const auto xml = xmlOf (p);
        EXPECT_EQ (xml->getChildByName ("INPUTFILEPATH")->getStringAttribute ("value"), c.storedPath);
        BrondalAudioProcessor again;
        restore (again, stateOf (p));
        EXPECT_EQ (again.inputFilePath, c.storedPath);
        // Restoring the resaved state gives the same bytes, so the missing path survives round
        // trips.
        EXPECT_EQ (stateOf (again), stateOf (p));

        // Loading a file replaces it and the text.
        ASSERT_TRUE (p.load (good));
        EXPECT_EQ (p.inputFilePath, good.getFullPathName());
        EXPECT_TRUE (p.loadErrorText.isEmpty());
        pumpFor (20);
    }
}

TEST (StateRestore, ConsensusIsSavedAndReadAsOffWhenAbsent)
{
    BrondalAudioProcessor source;
    EXPECT_FALSE (source.consensusEnabled) << "a new instance";
    source.setConsensusEnabled (true);
    const auto saved = stateOf (source);
    // The switch is written as "1" when on.
    EXPECT_EQ (xmlOf (source)->getChildByName ("CONSENSUSENABLED")->getStringAttribute ("value"), "1");

    BrondalAudioProcessor target;
    restore (target, saved);
    EXPECT_TRUE (target.consensusEnabled);

    // A state saved before the switch existed was made with it off, whatever is on now.
    restore (target, "<PARAMETERS><SLIDERSTARTSAMPLE value=\"5\"/></PARAMETERS>");
    EXPECT_FALSE (target.consensusEnabled);
    EXPECT_EQ (target.startSample, 5);
    restore (target, "<PARAMETERS><consensusenabled value=\"1\"/></PARAMETERS>");
    EXPECT_TRUE (target.consensusEnabled) << "names match ignoring case";
}

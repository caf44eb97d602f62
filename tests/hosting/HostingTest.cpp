// Loads the built plug-in bundles the way a host does, through JUCE's VST3 and LV2 hosting
// code, and checks what a host sees: the description, the buses, a restored state that names an
// audio file, the kick played by MIDI, and a state read back that restores to the same settings.
// With --editors (which needs an X display) the plug-in's window is also opened in a host window,
// resized and closed several times, as hosts and validators do.
//
// Usage: velmora-hosting-tests [--editors] <velmora.vst3> <velmora.lv2>

#include "HostedState.h"
#include "TestKickFile.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <pluginterfaces/base/ipluginbase.h>

#include <cmath>
#include <dlfcn.h>
#include <iostream>

namespace
{
constexpr double hostRate = 44100.0;
constexpr int blockSize = 512;

// Long enough for a loaded bundle to finish an extraction on a busy two-core machine with
// another build running; a healthy run needs well under a second.
constexpr int extractionDeadlineMs = 120000;

struct Results
{
    int passed = 0;
    int failed = 0;

    bool check (bool ok, const juce::String& what)
    {
        if (ok)
            ++passed;
        else
            ++failed;
        std::cout << (ok ? "  ok    " : "  FAIL  ") << what << std::endl;
        return ok;
    }
};

// Settings that differ from the processor's defaults wherever the state allows it, so that
// reading them back proves the restore rather than the defaults.
struct StateSettings
{
    int startSample = TestKickFile::silenceSamples - 2205; // 50 ms before the kick
    int endSample = TestKickFile::silenceSamples + 26460; // 600 ms after it
    bool smoothRelease = false;
    bool stereoOutput = false;
    bool mixEnabled = true;
    bool sensitivityEnabled = false;
    bool noiseEnabled = true;
    bool tonalEnabled = false;
    bool playOutputOnChange = false;
};

struct Point
{
    int x;
    double y;
    double slope;
};

// Breakpoints inside the first 3000 samples: any kick the extraction makes of this file is
// longer, so fitting the envelopes to the kick keeps them where they are.
const std::vector<std::pair<juce::String, std::vector<Point>>> envelopePoints {
    { "MIX-ENVELOPE", { { 0, 1.0, 0.0 }, { 900, 0.75, 0.3 }, { 2000, 0.1, 0.0 }, { 2900, 0.0, 0.0 } } },
    { "SENSITIVITY-ENVELOPE", { { 30, 0.4, 0.0 }, { 500, 0.6, 0.5 }, { 2500, 0.45, 0.0 } } },
    { "NOISE-ENVELOPE", { { 99, 0.8, 0.0 }, { 1500, 0.25, 0.0 } } },
    { "TONAL-ENVELOPE", { { 18, 0.9, 0.25 }, { 700, 0.5, 0.0 }, { 2800, 0.95, 0.0 } } },
};

const juce::StringArray valueElements { "INPUTFILEPATH",
                                        "SLIDERSTARTSAMPLE",
                                        "SLIDERENDSAMPLE",
                                        "SMOOTHRELEASEENABLED",
                                        "STEREOOUTPUTENABLED",
                                        "MIX-ENVELOPE-ENABLED",
                                        "SENSITIVITY-ENVELOPE-ENABLED",
                                        "NOISE-ENVELOPE-ENABLED",
                                        "TONAL-ENVELOPE-ENABLED",
                                        "PLAYOUTPUTONCHANGE" };

void addValue (juce::XmlElement& root, const juce::String& tag, const juce::var& value)
{
    auto* element = root.createNewChildElement (tag);
    if (value.isString())
        element->setAttribute ("value", value.toString());
    else if (value.isDouble())
        element->setAttribute ("value", (double) value);
    else
        element->setAttribute ("value", (int) value);
}

juce::MemoryBlock makePluginState (const juce::File& input, const StateSettings& settings)
{
    juce::XmlElement root ("PARAMETERS");
    addValue (root, "INPUTFILEPATH", input.getFullPathName());
    addValue (root, "LASTSAMPLERATE", 44100.0);
    addValue (root, "KICKEXTRACTED", 0);
    addValue (root, "SLIDERSTARTSAMPLE", settings.startSample);
    addValue (root, "SLIDERENDSAMPLE", settings.endSample);
    addValue (root, "SMOOTHRELEASEENABLED", settings.smoothRelease ? 1 : 0);
    addValue (root, "STEREOOUTPUTENABLED", settings.stereoOutput ? 1 : 0);

    const bool enabled[] { settings.mixEnabled, settings.sensitivityEnabled, settings.noiseEnabled,
                           settings.tonalEnabled };
    for (size_t i = 0; i < envelopePoints.size(); ++i)
    {
        const auto& [tag, points] = envelopePoints[i];
        auto* envelope = root.createNewChildElement (tag);
        envelope->createNewChildElement ("LENGTH")->setAttribute ("value", 44100);
        auto* segments = envelope->createNewChildElement ("SEGMENTS");
        for (const auto& point : points)
        {
            auto* segment = segments->createNewChildElement ("SEGMENT");
            segment->setAttribute ("x", point.x);
            segment->setAttribute ("y", point.y);
            segment->setAttribute ("slope", point.slope);
        }
        addValue (root, tag + "-ENABLED", enabled[i] ? 1 : 0);
    }
    addValue (root, "PLAYOUTPUTONCHANGE", settings.playOutputOnChange ? 1 : 0);

    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (root, block);
    return block;
}

struct Render
{
    std::vector<float> left, right;

    float peak (size_t begin = 0, size_t end = SIZE_MAX) const
    {
        float result = 0.0f;
        const auto stop = std::min ({ end, left.size(), right.size() });
        for (auto i = begin; i < stop; ++i)
            result = std::max ({ result, std::abs (left[i]), std::abs (right[i]) });
        return result;
    }
};

/** Plays `numBlocks` blocks with a note-on at the first sample and, when `noteOffAt` is not
    negative, its note-off at that sample; a probe without note-off ends with one after the last
    block so that the next render starts from a resting voice. */
Render render (juce::AudioPluginInstance& instance, int numBlocks, int noteOffAt = -1)
{
    const auto channels
        = std::max (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (std::max (channels, 2), blockSize);
    Render result;

    for (int block = 0; block < numBlocks; ++block)
    {
        juce::MidiBuffer midi;
        const int blockStart = block * blockSize;
        if (block == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), 0);
        if (noteOffAt >= blockStart && noteOffAt < blockStart + blockSize)
            midi.addEvent (juce::MidiMessage::noteOff (1, 36), noteOffAt - blockStart);

        buffer.clear();
        instance.processBlock (buffer, midi);
        for (int i = 0; i < blockSize; ++i)
        {
            result.left.push_back (buffer.getSample (0, i));
            result.right.push_back (buffer.getSample (1, i));
        }
    }

    if (noteOffAt < 0)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOff (1, 36), 0);
        buffer.clear();
        instance.processBlock (buffer, midi);
    }
    return result;
}

/** Pumps the message loop and probes with a note until the kick sounds; false at the deadline. */
bool waitForKick (juce::AudioPluginInstance& instance)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) extractionDeadlineMs;
    while (juce::Time::getMillisecondCounter() < deadline)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        if (render (instance, 4).peak() > 0.0f)
            return true;
    }
    return false;
}

/** Mean frequency from zero crossings of the left channel over `seconds` from the first
    sounding sample. */
double crossingFrequency (const Render& r, double seconds)
{
    size_t first = 0;
    while (first < r.left.size() && r.left[first] == 0.0f)
        ++first;
    const auto end = std::min (r.left.size(), first + (size_t) (seconds * hostRate));
    int crossings = 0;
    for (size_t i = first + 1; i < end; ++i)
        if ((r.left[i - 1] < 0.0f) != (r.left[i] < 0.0f))
            ++crossings;
    return crossings / 2.0 / seconds;
}

void compareSettings (Results& results, const juce::String& format, const juce::XmlElement& expected,
                      const juce::XmlElement* actual)
{
    if (!results.check (actual != nullptr && actual->hasTagName ("PARAMETERS"),
                        format + ": state read back through the host is a PARAMETERS document"))
        return;

    juce::StringArray mismatches;
    for (const auto& tag : valueElements)
    {
        const auto* want = expected.getChildByName (tag);
        const auto* got = actual->getChildByName (tag);
        if (got == nullptr || want->getStringAttribute ("value") != got->getStringAttribute ("value"))
            mismatches.add (tag);
    }

    for (const auto& [tag, points] : envelopePoints)
    {
        const auto* segments = actual->getChildByName (tag) != nullptr
            ? actual->getChildByName (tag)->getChildByName ("SEGMENTS")
            : nullptr;
        bool same = segments != nullptr && segments->getNumChildElements() == (int) points.size();
        for (int i = 0; same && i < (int) points.size(); ++i)
        {
            const auto* segment = segments->getChildElement (i);
            same = segment->getIntAttribute ("x") == points[(size_t) i].x
                && segment->getDoubleAttribute ("y") == points[(size_t) i].y
                && segment->getDoubleAttribute ("slope") == points[(size_t) i].slope;
        }
        if (!same)
            mismatches.add (tag);
    }

    results.check (mismatches.isEmpty(),
                   format + ": path, markers, switches and envelopes read back as restored"
                       + (mismatches.isEmpty() ? juce::String()
                                               : " (differ: " + mismatches.joinIntoString (", ") + ")"));
    const auto* kickExtracted = actual->getChildByName ("KICKEXTRACTED");
    results.check (kickExtracted != nullptr && kickExtracted->getIntAttribute ("value") == 1,
                   format + ": state read back records an extracted kick");
}

/** What a host does with a plug-in's window: asks for it, shows it in a window of its own, sizes
    it, closes it, and again. Only the framework's side is asserted (an editor comes, takes a size,
    goes away and leaves the instance working), so that any editor the plug-in returns passes. */
void cycleEditors (Results& results, juce::AudioPluginInstance& instance, const juce::String& name)
{
    const auto pump = [] (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); };

    if (!results.check (instance.hasEditor(), name + ": has an editor"))
        return;

    // The window's usual size, a taller one, and one off the layout's grid that the window may snap.
    const juce::Rectangle<int> sizes[] { { 1100, 603 }, { 990, 510 }, { 990, 504 } };
    const int rounds = 3;
    int opened = 0, sized = 0, closed = 0;
    juce::StringArray reached;

    for (int round = 0; round < rounds; ++round)
    {
        auto* editor = instance.createEditorIfNeeded();
        if (editor == nullptr || instance.getActiveEditor() != editor)
            break;
        ++opened;

        {
            juce::DocumentWindow window ("velmora host", juce::Colours::darkgrey, 0, true);
            window.setUsingNativeTitleBar (false);
            window.setContentNonOwned (editor, true);
            window.setVisible (true);
            pump (200);

            for (const auto& size : sizes)
            {
                editor->setSize (size.getWidth(), size.getHeight());
                pump (200);
                if (!editor->getLocalBounds().isEmpty())
                    ++sized;
                if (round == 0)
                    reached.add (juce::String (size.getWidth()) + "x" + juce::String (size.getHeight())
                                 + " -> " + juce::String (editor->getWidth()) + "x"
                                 + juce::String (editor->getHeight()));
            }

            window.clearContentComponent();
        }

        // The host owns the editor it was given and deletes it as a window closes.
        delete editor;
        pump (100);
        if (instance.getActiveEditor() == nullptr)
            ++closed;
    }

    std::cout << "        sizes asked and reached: " << reached.joinIntoString (", ") << std::endl;
    results.check (opened == rounds,
                   name + ": the editor opens " + juce::String (rounds) + " times (" + juce::String (opened)
                       + ")");
    results.check (sized == rounds * (int) std::size (sizes),
                   name + ": the editor keeps a size after every resize");
    results.check (closed == rounds, name + ": every closed editor is gone from the instance");
}

std::unique_ptr<juce::AudioPluginInstance>
createInstance (juce::AudioPluginFormat& format, const juce::PluginDescription& description, Results& results)
{
    juce::String error;
    auto instance = format.createInstanceFromDescription (description, hostRate, blockSize, error);
    results.check (instance != nullptr,
                   description.pluginFormatName + ": instance created"
                       + (error.isEmpty() ? juce::String() : " (" + error + ")"));
    if (instance != nullptr)
        instance->prepareToPlay (hostRate, blockSize);
    return instance;
}

void runFormat (Results& results, juce::AudioPluginFormat& format, const juce::PluginDescription& description,
                const juce::File& kickFile, bool checkVersion, bool editors)
{
    const auto name = description.pluginFormatName;
    std::cout << name << " (" << description.fileOrIdentifier << ")" << std::endl;

    results.check (description.name == "velmora", name + ": name is velmora (" + description.name + ")");
    results.check (description.manufacturerName == "ostrane",
                   name + ": vendor is ostrane (" + description.manufacturerName + ")");
    if (checkVersion)
        results.check (description.version == "0.4.1",
                       name + ": version is 0.4.1 (" + description.version + ")");
    results.check (description.isInstrument, name + ": listed as an instrument");
    results.check (description.numInputChannels == 0 && description.numOutputChannels == 2,
                   name + ": no audio input, two output channels ("
                       + juce::String (description.numInputChannels) + " in, "
                       + juce::String (description.numOutputChannels) + " out)");

    auto first = createInstance (format, description, results);
    if (first == nullptr)
        return;

    results.check (first->getTotalNumInputChannels() == 0 && first->getTotalNumOutputChannels() == 2
                       && first->getBusCount (false) == 1,
                   name + ": instance has no input and one stereo output bus");
    results.check (first->acceptsMidi() && !first->producesMidi(), name + ": takes MIDI in, gives none out");
    results.check (render (*first, 8).peak() == 0.0f, name + ": a note before any state plays nothing");

    StateSettings settings;
    const auto pluginState = makePluginState (kickFile, settings);
    const auto hostState = HostedState::wrap (*first, pluginState);
    if (!results.check (hostState.getSize() > 0, name + ": state wrapped for the host"))
        return;
    first->setStateInformation (hostState.getData(), (int) hostState.getSize());

    const auto start = juce::Time::getMillisecondCounterHiRes();
    if (!results.check (waitForKick (*first), name + ": restored state loads the file and extracts a kick"))
        return;
    std::cout << "        kick heard " << juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - start)
              << " ms after the state was set" << std::endl;

    // Two seconds hold the whole kick: the marked region is 650 ms and extraction never reads
    // more than 1.5 s of it.
    const int kickBlocks = (int) (2.0 * hostRate) / blockSize;
    const auto kick = render (*first, kickBlocks);
    const auto frequency = crossingFrequency (kick, 0.1);
    results.check (kick.peak() > 0.05f,
                   name + ": note-on plays the kick (peak " + juce::String (kick.peak(), 3) + ")");
    results.check (frequency > 30.0 && frequency < 250.0,
                   name + ": the sound is low like the kick in the file (" + juce::String (frequency, 1)
                       + " Hz)");
    results.check (kick.peak ((size_t) (1.6 * hostRate)) == 0.0f, name + ": the kick plays once and ends");

    // 10 ms of note: the same first samples as the full kick, then silence.
    const int noteOffAt = 441;
    const auto shortNote = render (*first, 4, noteOffAt);
    bool sameStart = true;
    for (size_t i = 0; i < (size_t) noteOffAt; ++i)
        sameStart = sameStart && shortNote.left[i] == kick.left[i] && shortNote.right[i] == kick.right[i];
    results.check (sameStart && shortNote.peak (0, noteOffAt) > 0.0f,
                   name + ": the note starts the kick from its beginning");
    results.check (shortNote.peak ((size_t) noteOffAt) == 0.0f,
                   name + ": note-off stops the kick at its sample");

    const auto expectedXml
        = juce::AudioProcessor::getXmlFromBinary (pluginState.getData(), (int) pluginState.getSize());
    const auto firstXml = HostedState::readPluginXml (*first);
    compareSettings (results, name, *expectedXml, firstXml.get());

    if (editors)
    {
        // Opened on a loaded, extracted state, which is what a real window shows first.
        cycleEditors (results, *first, name);
        const auto afterEditors = HostedState::readPluginXml (*first);
        results.check (firstXml != nullptr && afterEditors != nullptr
                           && firstXml->isEquivalentTo (afterEditors.get(), false),
                       name + ": opening and closing the editor leaves the state as it was");
        const auto heard = render (*first, kickBlocks);
        results.check (heard.left == kick.left && heard.right == kick.right,
                       name + ": the kick plays the same after the editor closed");
    }

    // A host saves the project and reopens it: a fresh instance restores what the first wrote.
    juce::MemoryBlock saved;
    first->getStateInformation (saved);
    first.reset();

    auto second = createInstance (format, description, results);
    if (second == nullptr)
        return;
    second->setStateInformation (saved.getData(), (int) saved.getSize());
    if (!results.check (waitForKick (*second), name + ": saved state restores into a new instance"))
        return;
    const auto secondXml = HostedState::readPluginXml (*second);
    results.check (firstXml != nullptr && secondXml != nullptr
                       && firstXml->isEquivalentTo (secondXml.get(), false),
                   name + ": the new instance reads back the same state");
    const auto again = render (*second, kickBlocks);
    results.check (again.left == kick.left && again.right == kick.right,
                   name + ": the new instance plays the same kick, sample for sample");
}

// The vendor's e-mail a VST3 host shows: the factory information, read from the module the way a
// host's scanner reads it. The module stays loaded; JUCE's host may hold it too.
juce::String vst3FactoryEmail (const juce::File& bundle)
{
    const auto modules
        = bundle.getChildFile ("Contents").findChildFiles (juce::File::findFiles, true, "*.so");
    if (modules.isEmpty())
        return {};
    void* module = dlopen (modules[0].getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
        return {};

    using GetFactory = Steinberg::IPluginFactory*(PLUGIN_API*) ();
    juce::String email;
    if (const auto get = reinterpret_cast<GetFactory> (dlsym (module, "GetPluginFactory")))
    {
        if (auto* factory = get())
        {
            Steinberg::PFactoryInfo info;
            if (factory->getFactoryInfo (&info) == Steinberg::kResultOk)
                email = juce::String (info.email);
            factory->release();
        }
    }
    return email;
}

std::unique_ptr<juce::PluginDescription> findVst3 (juce::VST3PluginFormat& format, const juce::File& bundle)
{
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());
    return types.isEmpty() ? nullptr : std::make_unique<juce::PluginDescription> (*types[0]);
}

// JUCE's LV2 host addresses plug-ins by URI. Loading the bundle's folder into its world adds the
// bundle's plug-ins; what was not there before comes from this bundle.
std::unique_ptr<juce::PluginDescription> findLv2 (juce::LV2PluginFormat& format, const juce::File& bundle)
{
    const auto before = format.searchPathsForPlugins ({}, false, false);
    const auto after = format.searchPathsForPlugins (
        juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), false, false);
    for (const auto& uri : after)
    {
        if (before.contains (uri))
            continue;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, uri);
        if (!types.isEmpty())
            return std::make_unique<juce::PluginDescription> (*types[0]);
    }
    return nullptr;
}
} // namespace

int main (int argc, char** argv)
{
    const bool editors = argc == 4 && juce::String (argv[1]) == "--editors";
    if (argc != 3 && !editors)
    {
        std::cerr << "usage: " << argv[0] << " [--editors] <velmora.vst3> <velmora.lv2>" << std::endl;
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    Results results;

    if (editors
        && !results.check (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr,
                           "a display for the editors ("
                               + juce::SystemStats::getEnvironmentVariable ("DISPLAY", "none") + ")"))
        return 1;

    const juce::File vst3Bundle (juce::File::getCurrentWorkingDirectory().getChildFile (argv[argc - 2]));
    const juce::File lv2Bundle (juce::File::getCurrentWorkingDirectory().getChildFile (argv[argc - 1]));

    const juce::TemporaryFile kickFile (".wav");
    if (!results.check (TestKickFile::write (kickFile.getFile()), "test recording written"))
        return 1;

    {
        juce::VST3PluginFormat vst3;
        const auto description = findVst3 (vst3, vst3Bundle);
        if (results.check (description != nullptr, "VST3: velmora found in " + vst3Bundle.getFullPathName()))
            runFormat (results, vst3, *description, kickFile.getFile(), true, editors);

        // The LV2 data names the e-mail as a mailto: URI; VST3 hosts show the plain address.
        const auto email = vst3FactoryEmail (vst3Bundle);
        results.check (email == "plugins@ostrane.example", "VST3: the vendor's e-mail is shown as " + email);
    }

    {
        juce::LV2PluginFormat lv2;
        const auto description = findLv2 (lv2, lv2Bundle);
        // JUCE's LV2 host reads no version into the description; the bundle check reads it from
        // the bundle's own data.
        if (results.check (description != nullptr, "LV2: velmora found in " + lv2Bundle.getFullPathName()))
            runFormat (results, lv2, *description, kickFile.getFile(), false, editors);
    }

    std::cout << results.passed << " passed, " << results.failed << " failed" << std::endl;
    return results.failed == 0 ? 0 : 1;
}

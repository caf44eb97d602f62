/*
 * Builds the benchmark cases by rendering drum kits and bass lines with FluidSynth and summing the
 * rendered parts. kitRender and bassRender each write one MIDI file whose parts sit in
 * fixed-length blocks, and hand it to render. render names the result by a hash of its inputs,
 * reuses it from memory or the cache folder, or starts the fluidsynth command otherwise. build
 * slices the blocks, sums the loop blocks into a mix, keeps the marked kick alone as the clean
 * reference and places the markers. Choice reads the options and, through forEachCase, calls build
 * for every chosen case, calling forget after each rate because the renders are large.
 */
#include "QualityMaterial.h"

#include "MidiFile.h"
#include "extraction/job/KickDefaults.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <iostream>
#include <stdexcept>

namespace QualityMaterial
{
namespace
{
const char* const fluidSoundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
const char* const zeppelinSoundFont = "/usr/share/sounds/sf2/Red_Zeppelin_4_LV2.sf2";

// Every part is a block this long. It is a whole number of FluidSynth's 64-sample steps at each rate
// and a whole number of milliseconds, so a note lands on the same sample of every block and the kick
// rendered alone lines up with the kick in the loop to the sample.
constexpr double blockMilliseconds = 6400.0;
// Each part's first hit comes this long after its block starts, which leaves room for the program
// change and the silence before it.
constexpr double leadMilliseconds = 200.0;
constexpr double beatMilliseconds = 500.0;
constexpr int markedKick = 2; // of the four kicks, 0 .. 3
constexpr double gain = 0.5;

double kickMilliseconds (int kick)
{
    // Kicks fall every two beats; the marked kick (2) lands at 200 + 2 × 500 × 2 = 2200 ms, and
    // the next hit after it at 2450 ms.
    return leadMilliseconds + 2.0 * beatMilliseconds * kick;
}
const double markedKickMilliseconds = kickMilliseconds (markedKick);
// The next hit after the marked kick: the closed hat on the following eighth.
const double nextHitMilliseconds = markedKickMilliseconds + beatMilliseconds / 2.0;

// The bass lines' notes, E1 to D2 (41 to 73 Hz): the bass register where a kick's body sits too.
const int bassNotes[] = { 28, 31, 33, 36, 38, 29, 35 };
// Programs run from firstBassProgram to firstBassProgram + 6, always on channel 0, bank 0.
constexpr int bassProgramCount = 7;
constexpr int firstBassProgram = 33; // fingered, picked, fretless, slap 1 and 2, synth 1 and 2

// FNV-1a, 64 bits: names a render by everything that made it.
std::uint64_t hashOf (const juce::MemoryBlock& bytes)
{
    // This is the FNV-1a 64-bit offset basis; each byte is XORed in and then multiplied by the FNV
    // prime, wrapping modulo 2^64.
    std::uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < bytes.getSize(); ++i)
        hash = (hash ^ (std::uint8_t) bytes[i]) * 1099511628211ull;
    return hash;
}

// Copies length samples from start on every channel; the caller keeps start + length inside audio.
juce::AudioBuffer<float> slice (const juce::AudioBuffer<float>& audio, int start, int length)
{
    juce::AudioBuffer<float> part (audio.getNumChannels(), length);
    for (int c = 0; c < audio.getNumChannels(); ++c)
        part.copyFrom (c, 0, audio, c, start, length);
    return part;
}

// Largest absolute sample over all channels, or 0 for a buffer with no channels.
float peakOf (const juce::AudioBuffer<float>& audio)
{
    float peak = 0.0f;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        peak = std::max (peak, audio.getMagnitude (c, 0, audio.getNumSamples()));
    return peak;
}

// Averages the channels: a stereo frame with left 0.4 and right 0.2 becomes 0.3.
juce::AudioBuffer<float> downmix (const juce::AudioBuffer<float>& audio)
{
    juce::AudioBuffer<float> mono (1, audio.getNumSamples());
    mono.clear();
    for (int c = 0; c < audio.getNumChannels(); ++c)
        mono.addFrom (0, 0, audio, c, 0, audio.getNumSamples(), 1.0f / (float) audio.getNumChannels());
    return mono;
}

// The times are in milliseconds, and the note plays on the kit's channel, so the melodic kit and
// the drum-channel kits are both handled.
void addDrumHit (MidiFile& midi, double at, const Kit& kit, int note, int velocity, double length)
{
    midi.noteOn (at, kit.channel, note, velocity);
    midi.noteOff (at + length, kit.channel, note);
}
} // namespace

// Readable scene names for reports; "?" only for a value outside the enum.
const char* sceneName (Scene scene)
{
    switch (scene)
    {
    case Scene::drums:
        return "drums";
    case Scene::bassWithKick:
        return "drums+bass with kick";
    case Scene::bassHeld:
        return "drums+bass held";
    }
    return "?";
}

// The order is part of the data: Kick::kit indexes this list, and kit 0 is the only one whose
// kicks vary by velocity. Each entry gives name, sound font, channel, bank and program; the snare
// and hat notes keep their defaults.
const std::vector<Kit>& kits()
{
    // The Red Zeppelin kit is a melodic preset (bank 0): it plays on channel 1, not the drum channel.
    static const std::vector<Kit> list {
        { "zeppelin", zeppelinSoundFont, 0, 0, 0 },   { "standard", fluidSoundFont, 9, 128, 0 },
        { "room", fluidSoundFont, 9, 128, 8 },        { "power", fluidSoundFont, 9, 128, 16 },
        { "electronic", fluidSoundFont, 9, 128, 24 }, { "808", fluidSoundFont, 9, 128, 25 },
        { "jazz", fluidSoundFont, 9, 128, 32 },       { "brush", fluidSoundFont, 9, 128, 40 },
    };
    return list;
}

const std::vector<Kick>& kicks()
{
    // Built once, on first use. Kit 0 gives note 36 at four velocities, and each of the seven
    // other kits gives notes 35 and 36 at velocity 100, so there are 4 + 14 = 18 kicks. build
    // counts blocks on this order.
    static const std::vector<Kick> list = []
    {
        std::vector<Kick> made;
        for (int velocity : { 40, 70, 100, 127 })
            made.push_back ({ "zeppelin-v" + std::to_string (velocity), "acoustic", 0, 36, velocity });
        for (int kit = 1; kit < (int) kits().size(); ++kit)
        {
            const auto& name = kits()[(size_t) kit].name;
            // Only the electronic and 808 kits are of their own kind; every other kit counts as
            // acoustic.
            const std::string kind = name == "electronic" ? "electronic" : name == "808" ? "808" : "acoustic";
            for (int note : { 35, 36 })
                made.push_back ({ name + "-" + std::to_string (note), kind, kit, note, 100 });
        }
        return made;
    }();
    return list;
}

std::string caseName (const CaseSpec& spec)
{
    const char* scene = spec.scene == Scene::drums ? "drums"
        : spec.scene == Scene::bassWithKick        ? "bass-with"
                                                   : "bass-held";
    // The rate shows in kHz with one decimal: 44100 rounds to 441, giving "44.1k", and 96000 gives
    // "96.0k".
    return kicks()[(size_t) spec.kick].name + " " + scene + " "
        + std::to_string ((int) std::lround (spec.sampleRate / 100.0) / 10) + "."
        + std::to_string ((int) std::lround (spec.sampleRate / 100.0) % 10) + "k"
        + (spec.mono ? " mono" : "");
}

bool materialAvailable (juce::String& whatIsMissing)
{
    juce::StringArray missing;
    // Only these two fixed locations are checked, not the search path; every missing item is
    // listed, not just the first.
    if (!juce::File ("/usr/bin/fluidsynth").existsAsFile()
        && !juce::File ("/usr/local/bin/fluidsynth").existsAsFile())
        missing.add ("the fluidsynth command");
    for (auto* path : { fluidSoundFont, zeppelinSoundFont })
        if (!juce::File (path).existsAsFile())
            missing.add (path);
    whatIsMissing = missing.joinIntoString (", ");
    return missing.isEmpty();
}

bool readyToRun (const char* program, const std::function<void()>& parse,
                 const std::function<void()>& printUsage)
{
    try
    {
        // Options are parsed before the material is checked, so a bad option gets the usage text
        // even when material is missing too.
        parse();
    }
    catch (const std::exception& e)
    {
        std::cerr << program << ": " << e.what() << "\n";
        printUsage();
        return false;
    }
    juce::String missing;
    if (!materialAvailable (missing))
    {
        std::cerr << program << ": missing " << missing << " (scripts/quality installs them)\n";
        return false;
    }
    return true;
}

// The folder is created only when a render is first needed.
Renderer::Renderer (juce::File folder)
    : cacheFolder (std::move (folder))
{
}

void Renderer::forget()
{
    // Destroys every Render, so any reference returned by kitRender, bassRender or render dangles
    // afterwards; call it only between builds.
    held.clear();
}

const Renderer::Render& Renderer::render (const std::string& label, const std::string& soundFont,
                                          const std::vector<std::uint8_t>& midi, int blocks,
                                          double sampleRate)
{
    // Reverb and chorus are off, and the rate, gain, float samples and WAV output are set; these
    // same strings go into the hash, so changing any of them gives a new cache name.
    const juce::StringArray options {
        "-ni", "-R",    "0",  "-C", "0", "-r", juce::String ((int) sampleRate), "-g", juce::String (gain),
        "-O",  "float", "-T", "wav"
    };
    // The identity is the MIDI bytes, the options, the sound font path and the sound font's size.
    juce::MemoryBlock identity (midi.data(), midi.size());
    identity.append (options.joinIntoString (" ").toRawUTF8(),
                     options.joinIntoString (" ").getNumBytesAsUTF8());
    identity.append (soundFont.data(), soundFont.size());
    const auto size = juce::File (soundFont).getSize();
    identity.append (&size, sizeof (size));
    // For example "bass-48000-" followed by the hash in hex; the label and rate keep cache files
    // readable.
    const auto key = label + "-" + std::to_string ((int) sampleRate) + "-"
        + juce::String::toHexString ((juce::int64) hashOf (identity)).toStdString();

    // Memory is checked first, then the cache file, and only then is FluidSynth run.
    if (auto found = held.find (key); found != held.end())
        return *found->second;

    if (!cacheFolder.createDirectory())
        throw std::runtime_error ("cannot create " + cacheFolder.getFullPathName().toStdString());
    const auto wav = cacheFolder.getChildFile (key + ".wav");
    if (!wav.existsAsFile())
    {
        // Written under temporary names and moved into place: a second run, or a test running beside
        // this one, never reads half a file.
        const auto midiFile = cacheFolder.getChildFile (key + ".mid");
        // The temporary files are deleted when these objects go out of scope, so a throw below
        // leaves no partial output behind.
        const juce::TemporaryFile temporaryMidi (midiFile), temporaryWav (wav);
        if (!temporaryMidi.getFile().replaceWithData (midi.data(), midi.size())
            || !temporaryMidi.overwriteTargetFileWithTemporary())
            throw std::runtime_error ("cannot write " + midiFile.getFullPathName().toStdString());

        // The command is found on the search path; the output file comes after -F, then the sound
        // font, then the MIDI file that was just moved into place.
        juce::StringArray command { "fluidsynth" };
        command.addArray (options);
        command.add ("-F");
        command.add (temporaryWav.getFile().getFullPathName());
        command.add (juce::String (soundFont));
        command.add (midiFile.getFullPathName());
        juce::ChildProcess process;
        if (!process.start (command))
            throw std::runtime_error ("cannot start fluidsynth (scripts/quality installs it)");
        // This waits for the process to finish; the text is kept only for the error message.
        const auto output = process.readAllProcessOutput();
        if (process.getExitCode() != 0 || !temporaryWav.getFile().existsAsFile()
            || !temporaryWav.overwriteTargetFileWithTemporary())
            throw std::runtime_error ("fluidsynth failed on " + midiFile.getFullPathName().toStdString()
                                      + ": " + output.toStdString());
        // Counts only renders made in this run; cache hits are not counted.
        ++renderCount;
    }

    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (
        format.createReaderFor (wav.createInputStream().release(), true));
    // A cached file at a different rate is rejected with an error rather than rendered again.
    if (reader == nullptr || (int) reader->sampleRate != (int) sampleRate)
        throw std::runtime_error ("cannot read " + wav.getFullPathName().toStdString());
    auto made = std::make_unique<Render>();
    // 6400 ms gives 307200 samples at 48 kHz, 282240 at 44.1 kHz and 614400 at 96 kHz.
    made->blockLength = (int) std::lround (blockMilliseconds * sampleRate / 1000.0);
    // The buffer is sized from the block count, not the file: the clear leaves zeros if the file
    // is short, and a longer file is cut off.
    made->audio.setSize ((int) reader->numChannels, blocks * made->blockLength);
    made->audio.clear();
    reader->read (&made->audio, 0,
                  (int) std::min<juce::int64> (reader->lengthInSamples, made->audio.getNumSamples()), 0, true,
                  true);
    return *held.emplace (key, std::move (made)).first->second;
}

const Renderer::Render& Renderer::kitRender (int kitIndex, double sampleRate)
{
    // Blocks: snare, hats, then the loop's kicks and the marked kick alone for each kick of the kit.
    const auto& kit = kits()[(size_t) kitIndex];
    MidiFile midi;
    int block = 0;
    // Notes still sounding are stopped 20 ms before the boundary so nothing rings into the next
    // part; the program is set again for each block.
    const auto startBlock = [&]
    {
        const double at = block * blockMilliseconds;
        if (block > 0)
            midi.silenceAll (at - 20.0);
        midi.programChange (at, kit.channel, kit.bank, kit.program);
        return at + leadMilliseconds;
    };

    double origin = startBlock();
    // Odd beats 1, 3, 5 and 7 are beats 2 and 4 of each bar.
    for (int beat = 1; beat < 8; beat += 2)
        addDrumHit (midi, origin + beat * beatMilliseconds, kit, kit.snareNote, 100, 900.0);
    ++block;
    origin = startBlock();
    for (int eighth = 0; eighth < 16; ++eighth)
        addDrumHit (midi, origin + eighth * beatMilliseconds / 2.0, kit, kit.hatNote, 80, 200.0);
    for (const auto& kick : kicks())
    {
        if (kick.kit != kitIndex)
            continue;
        ++block;
        origin = startBlock();
        for (int hit = 0; hit < 4; ++hit)
            addDrumHit (midi, origin + 2.0 * beatMilliseconds * hit, kit, kick.note, kick.velocity, 900.0);
        ++block;
        origin = startBlock();
        addDrumHit (midi, origin + 2.0 * beatMilliseconds * markedKick, kit, kick.note, kick.velocity, 900.0);
    }
    ++block;
    // The render ends with the MIDI file: one last event keeps the final block whole.
    midi.silenceAll (block * blockMilliseconds);
    return render ("kit-" + kit.name, kit.soundFont, midi.bytes(), block, sampleRate);
}

const Renderer::Render& Renderer::bassRender (double sampleRate)
{
    // Blocks: for each bass program, the line whose notes start with the kicks, then the line whose
    // notes are held across them. The notes change from hit to hit and the programs start at
    // different notes, so the marked kick meets a different note in each.
    MidiFile midi;
    int block = 0;
    // Seven programs with two patterns each make 14 blocks; program p's pattern q is block 2p + q,
    // which build relies on.
    for (int program = 0; program < bassProgramCount; ++program)
        for (int pattern = 0; pattern < 2; ++pattern, ++block)
        {
            const double at = block * blockMilliseconds;
            if (block > 0)
                midi.silenceAll (at - 20.0);
            midi.programChange (at, 0, 0, firstBassProgram + program);
            for (int hit = 0; hit < 4; ++hit)
            {
                // For example program 2, pattern 1, hit 0 picks index (0 + 2 + 3) % 7 = 5, note
                // 29; consecutive hits step through the list.
                const int note = bassNotes[(hit + program + 3 * pattern) % 7];
                // Held: from the beat after a kick across the next one.
                const double start = at + kickMilliseconds (hit) + (pattern == 0 ? 0.0 : beatMilliseconds);
                midi.noteOn (start, 0, note, 100);
                midi.noteOff (start + 950.0, 0, note);
            }
        }
    midi.silenceAll (block * blockMilliseconds);
    return render ("bass", fluidSoundFont, midi.bytes(), block, sampleRate);
}

Case Renderer::build (const CaseSpec& spec)
{
    const auto& kick = kicks().at ((size_t) spec.kick);
    const auto& drums = kitRender (kick.kit, spec.sampleRate);
    const int length = drums.blockLength;

    // Blocks 0 and 1 are snare and hats, and each earlier kick of the same kit used two blocks.
    // For example room-36 (index 7) follows room-35 (index 6), so its loop is block 4 and its
    // marked kick alone is block 5.
    int kickBlock = 2;
    for (int k = 0; k < spec.kick; ++k)
        if (kicks()[(size_t) k].kit == kick.kit)
            kickBlock += 2;

    Case made;
    made.spec = spec;
    made.name = caseName (spec);
    // All blocks share one timing, so adding the snare and hat blocks to the kick loop lines them
    // up sample for sample.
    made.mix = slice (drums.audio, kickBlock * length, length);
    made.clean = slice (drums.audio, (kickBlock + 1) * length, length);
    for (int block : { 0, 1 })
        for (int c = 0; c < made.mix.getNumChannels(); ++c)
            made.mix.addFrom (c, 0, drums.audio, c, block * length, length);

    if (spec.scene != Scene::drums)
    {
        // Choosing the program from the kick index spreads the seven basses over the kicks.
        const int program = spec.kick % bassProgramCount;
        const int pattern = spec.scene == Scene::bassWithKick ? 0 : 1;
        const auto& bass = bassRender (spec.sampleRate);
        const auto line = slice (bass.audio, (2 * program + pattern) * length, length);
        // A realistic mix: the bass peaks about as high as the kick.
        const float scale
            = peakOf (slice (drums.audio, kickBlock * length, length)) / std::max (peakOf (line), 1.0e-9f);
        for (int c = 0; c < made.mix.getNumChannels(); ++c)
            made.mix.addFrom (c, 0, line, c % line.getNumChannels(), 0, length, scale);
        made.bassProgram = firstBassProgram + program;
    }

    if (spec.mono)
    {
        // Downmixing comes after all mixing, and the clean kick is downmixed the same way so the
        // two stay comparable.
        made.mix = downmix (made.mix);
        made.clean = downmix (made.clean);
    }

    made.kickStart = -1;
    // The outer loop stops at the first sample where any channel exceeds 1e-6.
    for (int i = 0; i < length && made.kickStart < 0; ++i)
        for (int c = 0; c < made.clean.getNumChannels(); ++c)
            if (std::abs (made.clean.getSample (c, i)) > 1.0e-6f)
                made.kickStart = i;
    if (made.kickStart < 0)
        throw std::runtime_error ("the kick of " + made.name + " rendered silent");

    const double rate = spec.sampleRate;
    // 5 ms is 240 samples at 48 kHz.
    made.startSample = made.kickStart - (int) std::lround (0.005 * rate);
    const int nextHit
        = made.kickStart + (int) std::lround ((nextHitMilliseconds - markedKickMilliseconds) * rate / 1000.0);
    made.endSample = std::min (nextHit, made.startSample + KickDefaults::initialEndSample (length, rate));
    return made;
}

bool Choice::parse (const juce::String& arg, const std::function<juce::String()>& next)
{
    if (arg == "--rates")
    {
        rates.clear();
        for (const auto& rate : juce::StringArray::fromTokens (next(), ",", ""))
            if (rate.getDoubleValue() >= 8000.0)
                rates.push_back (rate.getDoubleValue());
            else
                throw std::invalid_argument ("not a sample rate: " + rate.toStdString());
    }
    else if (arg == "--scenes")
    {
        // Each option replaces the defaults instead of adding to them.
        scenes.clear();
        for (const auto& scene : juce::StringArray::fromTokens (next(), ",", ""))
            if (scene == "drums")
                scenes.push_back (Scene::drums);
            else if (scene == "with")
                scenes.push_back (Scene::bassWithKick);
            else if (scene == "held")
                scenes.push_back (Scene::bassHeld);
            else
                throw std::invalid_argument ("scenes are drums, with and held");
    }
    else if (arg == "--no-mono")
        mono = false;
    else if (arg == "--kicks")
        kickFilter = next();
    else if (arg == "--cache")
        cache = juce::File::getCurrentWorkingDirectory().getChildFile (next());
    else
        return false;
    // Reaching here means the argument was one of these options and was consumed.
    return true;
}

void Choice::forEachCase (Renderer& renderer, const std::function<void (const Case&)>& visit) const
{
    for (double rate : rates)
    {
        // Within a rate the order is kick, then scene, then stereo before mono; only the renders
        // of the current rate stay held.
        for (int kick = 0; kick < (int) kicks().size(); ++kick)
        {
            // The filter is a substring of the kick's name, so "zeppelin" selects all four
            // velocities.
            if (kickFilter.isNotEmpty() && !juce::String (kicks()[(size_t) kick].name).contains (kickFilter))
                continue;
            for (auto scene : scenes)
                for (bool asMono : { false, true })
                    if (!asMono || (mono && rate == 48000.0))
                        visit (renderer.build ({ kick, scene, rate, asMono }));
        }
        renderer.forget();
    }
}
} // namespace QualityMaterial

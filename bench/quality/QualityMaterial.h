#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

/** The benchmark's material: loops played by FluidSynth from Debian's sampled drum kits and basses,
    each part rendered on its own and summed here, so that the kick rendered alone is exactly what the
    mix holds of the kick that is marked.

    A loop is two bars at 120 BPM starting 200 ms into its part: a kick on 1 and 3, a snare on 2 and 4,
    closed hats on every eighth (on the kicks too) and, in the scenes with a bass, one of two bass
    lines. The kick that is marked is the third, 2.2 s in, so that there is material before and after
    it. */
namespace QualityMaterial
{
enum class Scene
{
    drums,
    /** A bass note starts with each kick, a different note each time. */
    bassWithKick,
    /** A bass note starts a beat before each kick and is held across it. */
    bassHeld
};

const char* sceneName (Scene scene);

/** One kick sound: a note of a kit, at a velocity. */
struct Kick
{
    std::string name;
    std::string kind;
    int kit = 0;
    int note = 36;
    int velocity = 100;
};

struct Kit
{
    std::string name;
    std::string soundFont;
    int channel = 9;
    int bank = 128;
    int program = 0;
    int snareNote = 38;
    int hatNote = 42;
};

const std::vector<Kit>& kits();
const std::vector<Kick>& kicks();

struct CaseSpec
{
    int kick = 0;
    Scene scene = Scene::drums;
    double sampleRate = 48000.0;
    bool mono = false;
};

std::string caseName (const CaseSpec& spec);

/** One case: the mix, the kick alone, and the markers placed around the kick. */
struct Case
{
    CaseSpec spec;
    std::string name;
    juce::AudioBuffer<float> mix;
    juce::AudioBuffer<float> clean;
    /** The clean kick's first sample that is not silent. */
    int kickStart = 0;
    /** The markers: from 5 ms before the kick to where the next hit begins, at most the length a
        freshly loaded file is marked with. */
    int startSample = 0;
    int endSample = 0;
    /** The bass program the case plays, or -1 without a bass. */
    int bassProgram = -1;
};

/** Renders parts with the `fluidsynth` command and keeps each render as a WAV file in a cache
    folder, named by a hash of everything that made it: a second run reads them back. A render holds
    several parts one after another (one MIDI file, one start of FluidSynth), each in its own block;
    renders read during a run stay in memory until forget() is called. */
class Renderer
{
public:
    explicit Renderer (juce::File cacheFolder);

    /** Builds a case, rendering what is not cached yet. Throws std::runtime_error when FluidSynth or a
        sound font is missing or a render fails. */
    Case build (const CaseSpec& spec);

    /** Drops the renders held in memory (a 96 kHz render of a kit is tens of megabytes). */
    void forget();

    /** How many renders this object made rather than read from the cache. */
    int rendersMade() const { return renderCount; }

private:
    struct Render
    {
        juce::AudioBuffer<float> audio;
        int blockLength = 0;
    };
    const Render& kitRender (int kit, double sampleRate);
    const Render& bassRender (double sampleRate);
    const Render& render (const std::string& label, const std::string& soundFont,
                          const std::vector<std::uint8_t>& midi, int blocks, double sampleRate);

    juce::File cacheFolder;
    std::map<std::string, std::unique_ptr<Render>> held;
    int renderCount = 0;
};

/** Which loops a run takes: both benchmark programs read it from the same options. */
struct Choice
{
    explicit Choice (juce::File renderFolder)
        : cache (std::move (renderFolder))
    {
    }

    std::vector<double> rates { 44100.0, 48000.0, 96000.0 };
    std::vector<Scene> scenes { Scene::drums, Scene::bassWithKick, Scene::bassHeld };
    bool mono = true;
    juce::String kickFilter;
    juce::File cache;

    /** Takes --rates, --scenes, --no-mono, --kicks and --cache (reading a value with next); false for
        any other argument. Throws std::invalid_argument on a value it cannot use. */
    bool parse (const juce::String& arg, const std::function<juce::String()>& next);

    /** Builds every case the choice takes with renderer and hands each to visit, rate by rate (the
        renders of a rate are let go after it). Mono material is one more layout, not one more rate:
        at 48 kHz only. */
    void forEachCase (Renderer& renderer, const std::function<void (const Case&)>& visit) const;
};

/** True if the `fluidsynth` command and both sound fonts are present. */
bool materialAvailable (juce::String& whatIsMissing);

/** A quality program's start: reads its options with `parse` and checks the material. On a bad
    option or missing material, says why under `program`'s name (the usage after a bad option) and
    returns false, for the program to end with status 2. */
bool readyToRun (const char* program, const std::function<void()>& parse,
                 const std::function<void()>& printUsage);
} // namespace QualityMaterial

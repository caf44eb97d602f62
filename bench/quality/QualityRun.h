#pragma once

#include "QualityMaterial.h"
#include "QualityScores.h"
#include "extraction/job/ExtractionRequest.h"
#include "extraction/job/ExtractionWorkspace.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

#include <string>
#include <vector>

/** Runs velmora and the two plain baselines on the benchmark's cases and scores them. */
namespace QualityRun
{
/** The extraction switches the benchmark's command line sets; the rest is a fresh plug-in's. */
struct Switches
{
    bool removeBass = false;
    bool fullBody = false;
    bool removeRepeats = false;
    bool kickOnset = false;

    bool any() const { return removeBass || fullBody || removeRepeats || kickOnset; }
    std::string describe() const;
};

/** A fresh plug-in's settings for material at `sampleRate`, with `switches` applied. */
KickSettings settingsFor (const Switches& switches, double sampleRate);

/** The marked region as it is, in the case's timeline from the start marker. */
juce::AudioBuffer<float> rawRegion (const QualityMaterial::Case& item);

/** The marked region through a zero-phase 4th-order 150 Hz low-pass. */
juce::AudioBuffer<float> lowPassRegion (const QualityMaterial::Case& item);

/** velmora's extraction, fed the whole mix through a reader as a loaded file feeds the job, so that
    whatever the pipeline reads around the region is there; run on the calling thread. */
class Velmora
{
public:
    /** The case's mix becomes the job's input file. */
    void load (const QualityMaterial::Case& item);

    /** The kick at the file's rate for the case's markers, starting at the start marker; empty (with
        `failure` set) when the job reports a failure. */
    juce::AudioBuffer<float> extract (const QualityMaterial::Case& item, const Switches& switches,
                                      std::string& failure);

private:
    std::unique_ptr<juce::AudioFormatReader> input;
    std::unique_ptr<ExtractionWorkspace> workspace = std::make_unique<ExtractionWorkspace>();
};

/** The methods a case is scored with: the baselines, then velmora with the switches off, then (in a
    comparison) with them on. */
struct Outcome
{
    std::string name;
    std::string scene;
    QualityScores::Scores raw, lowPass;
    std::vector<QualityScores::Scores> velmora;
    std::vector<std::string> failures;
    /** Per run: whether its kick is bit for bit the first run's (in a comparison, a switch that found
        nothing to do leaves the kick as it was). */
    std::vector<bool> sameAsFirst;
    std::string kind;
    /** What the worst-case picture needs: the clean kick and velmora's kick of the last run, aligned,
        for 300 ms from the kick's start, and the rate. */
    juce::AudioBuffer<float> clean, extracted;
    double sampleRate = 0.0;
};

/** Scores one case: the baselines and velmora with each of `runs`. */
Outcome run (Velmora& velmora, const QualityMaterial::Case& item, const std::vector<Switches>& runs);
} // namespace QualityRun

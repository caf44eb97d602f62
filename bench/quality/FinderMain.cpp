// velmora_quality_finder: the kick finder scored on the quality benchmark's loops. Each loop holds
// four kicks a second apart, each the same render as the marked kick's clean one, so the true start
// of each is known to the sample. Per case it prints what was missed and what was
// found that is no kick; per scene and rate the recall, the precision and how close the onsets lie
// to the true starts. With --consensus it also builds the consensus of each loop's found kicks and
// scores the region against the clean kick beside the single hits and the hits cut at their true
// starts. Nothing here passes or fails: the figures are read.
#include "QualityMaterial.h"
#include "QualityScores.h"
#include "extraction/analysis/ConsensusKick.h"
#include "extraction/analysis/KickFinder.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>

namespace
{
using QualityMaterial::Scene;
using QualityScores::median;

// The loop's kicks are a second apart; the marked one is the third.
constexpr int kicksPerLoop = 4;
constexpr int markedKick = 2;
constexpr double kickSpacingSeconds = 1.0;
constexpr int fluidSynthStep = 64;
// A found onset further than this from every true start is no kick.
constexpr double matchSeconds = 0.03;
// The consensus region: from 5 ms before the kick, as long as the benchmark's longest region.
constexpr double consensusLeadSeconds = 0.005;
constexpr double consensusLengthSeconds = 0.25;

struct Options
{
    QualityMaterial::Choice material { juce::File (VELMORA_QUALITY_CACHE) };
    bool consensus = false;
    bool quiet = false;
};

void printUsage()
{
    std::cout << R"(velmora_quality_finder [--rates 44100,48000,96000] [--scenes drums,with,held] [--no-mono]
                       [--kicks TEXT] [--cache DIR] [--consensus] [--quiet]

Finds the kicks of the quality benchmark's loops (rendered with fluidsynth, cached in DIR as
velmora_quality caches them) and scores them against the kicks' true starts: recall, precision, and
the share of onsets within 1 and 2 ms of the true start, per scene and rate. --consensus scores the
consensus of each loop's found kicks (SI-SDR of the region against the clean kick, in dB) beside
the mean of the hits cut at their true starts, the best and the median single hit, medians per
group; "below" counts the loops whose consensus is more than 0.1 dB under their best hit.
)";
}

void parse (int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        const auto next = [&]() -> juce::String
        {
            if (i + 1 >= argc)
                throw std::invalid_argument (arg.toStdString() + " needs a value");
            return argv[++i];
        };
        if (options.material.parse (arg, next))
            continue;
        if (arg == "--consensus")
            options.consensus = true;
        else if (arg == "--quiet")
            options.quiet = true;
        else if (arg == "--help" || arg == "-h")
        {
            printUsage();
            std::exit (0);
        }
        else
            throw std::invalid_argument ("unknown argument " + arg.toStdString());
    }
}

struct Tally
{
    int kicks = 0, found = 0, matched = 0, within1 = 0, within2 = 0;
    std::vector<double> errors;
    // Consensus, per loop: SI-SDR of the consensus region, of the true-start mean, of the best and of
    // the median single hit, in dB.
    std::vector<double> consensus, trueStartMean, bestHit, medianHit;
    int consensusBelowBestHit = 0;

    void add (const Tally& other)
    {
        kicks += other.kicks;
        found += other.found;
        matched += other.matched;
        within1 += other.within1;
        within2 += other.within2;
        errors.insert (errors.end(), other.errors.begin(), other.errors.end());
        consensus.insert (consensus.end(), other.consensus.begin(), other.consensus.end());
        trueStartMean.insert (trueStartMean.end(), other.trueStartMean.begin(), other.trueStartMean.end());
        bestHit.insert (bestHit.end(), other.bestHit.begin(), other.bestHit.end());
        medianHit.insert (medianHit.end(), other.medianHit.begin(), other.medianHit.end());
        consensusBelowBestHit += other.consensusBelowBestHit;
    }
};

double largest (const std::vector<double>& values)
{
    double most = 0.0;
    for (const double v : values)
        most = std::max (most, std::abs (v));
    return most;
}

// The region of `audio` from `start` (a fraction of a sample allowed: cubic interpolation), `length`
// samples, mono.
juce::AudioBuffer<float> monoRegion (const juce::AudioBuffer<float>& audio, double start, int length)
{
    juce::AudioBuffer<float> region (1, length);
    region.clear();
    const int n = audio.getNumSamples();
    const int channels = audio.getNumChannels();
    for (int c = 0; c < channels; ++c)
    {
        const float* x = audio.getReadPointer (c);
        const auto at = [x, n] (long long k) { return k >= 0 && k < n ? (double) x[k] : 0.0; };
        float* out = region.getWritePointer (0);
        for (int i = 0; i < length; ++i)
        {
            const double p = start + i;
            const auto k = (long long) std::floor (p);
            const double t = p - (double) k;
            const double p0 = at (k - 1), p1 = at (k), p2 = at (k + 1), p3 = at (k + 2);
            const double v = p1
                + 0.5 * t
                    * (p2 - p0 + t * (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3 + t * (3.0 * (p1 - p2) + p3 - p0)));
            out[i] += (float) (v / channels);
        }
    }
    return region;
}

// SI-SDR of `estimate` against the clean kick from `cleanStart`, at the best lag within 5 ms: the
// consensus takes its onset from one hit, which may sit a little off its true start.
double regionSiSdr (const juce::AudioBuffer<float>& estimate, const juce::AudioBuffer<float>& cleanMono,
                    int cleanStart, double rate)
{
    const int n = estimate.getNumSamples();
    const int reach = (int) std::lround (0.005 * rate);
    const std::vector<double> guess (estimate.getReadPointer (0), estimate.getReadPointer (0) + n);
    double best = -1.0e9;
    for (int lag = -reach; lag <= reach; ++lag)
        if (cleanStart + lag >= 0 && cleanStart + lag + n <= cleanMono.getNumSamples())
        {
            const float* x = cleanMono.getReadPointer (0, cleanStart + lag);
            best = std::max (best,
                             QualityScores::siSdr (guess, std::vector<double> (x, x + n), 0, (size_t) n));
        }
    return best;
}

// The true starts of the loop's four kicks. FluidSynth starts a note on its 64-sample step: at
// 44.1 kHz a second is no whole number of steps, so the other kicks sit a few samples off the marked
// kick's spacing. Each is found where the clean kick (the same render) lines up best, within 2 ms
// of its place, among the places a whole number of steps from the marked kick. It is read on the
// loop without its bass (`drums`: the same kit render, so the same places): a bass note starting
// with the kick, itself on the grid, pulled the best match a whole step (1.3 ms) away, and a sample
// either side of a step, once allowed, is never where a note starts, though a bass often won it.
std::vector<int> trueStarts (const QualityMaterial::Case& item, const QualityMaterial::Case& drums)
{
    const double rate = item.spec.sampleRate;
    const auto spacing = (int) std::lround (kickSpacingSeconds * rate);
    std::vector<int> truth;
    const int reach = (int) std::lround (0.002 * rate);
    const int span = (int) std::lround (0.03 * rate);
    for (int k = 0; k < kicksPerLoop; ++k)
    {
        const int nominal = item.kickStart + (k - markedKick) * spacing;
        int best = 0;
        double bestScore = -1.0e300;
        for (int lag = -reach; lag <= reach && k != markedKick; ++lag)
        {
            if ((((k - markedKick) * spacing + lag) % fluidSynthStep + fluidSynthStep) % fluidSynthStep != 0)
                continue;
            double sum = 0.0;
            for (int c = 0; c < drums.mix.getNumChannels(); ++c)
                for (int i = 0; i < span; ++i)
                    sum += (double) drums.clean.getSample (c, drums.kickStart + i)
                        * drums.mix.getSample (c, nominal + lag + i);
            if (sum > bestScore)
            {
                bestScore = sum;
                best = lag;
            }
        }
        truth.push_back (nominal + best);
    }
    return truth;
}

Tally score (const QualityMaterial::Case& item, const QualityMaterial::Case& drums, const Options& options)
{
    const double rate = item.spec.sampleRate;
    const auto truth = trueStarts (item, drums);

    KickFinder::BufferSource source (item.mix, rate);
    const auto found = KickFinder::findKicks (source, {}).value_or (std::vector<juce::int64> {});

    Tally tally;
    tally.kicks = (int) truth.size();
    tally.found = (int) found.size();
    const auto matchReach = (juce::int64) std::lround (matchSeconds * rate);
    std::string report;
    std::vector<bool> used (found.size(), false);
    std::vector<int> matchedOnsets;
    for (const int start : truth)
    {
        size_t nearest = found.size();
        for (size_t f = 0; f < found.size(); ++f)
            if (!used[f] && std::abs (found[f] - start) <= matchReach
                && (nearest == found.size()
                    || std::abs (found[f] - start) < std::abs (found[nearest] - start)))
                nearest = f;
        if (nearest == found.size())
        {
            report += " missed " + juce::String (start / rate, 3).toStdString() + " s;";
            continue;
        }
        used[nearest] = true;
        ++tally.matched;
        matchedOnsets.push_back ((int) found[nearest]);
        const double errorMs = 1000.0 * (double) (found[nearest] - start) / rate;
        tally.errors.push_back (errorMs);
        if (std::abs (errorMs) <= 1.0)
            ++tally.within1;
        if (std::abs (errorMs) <= 2.0)
            ++tally.within2;
        if (std::abs (errorMs) > 1.0)
            report += " off " + juce::String (errorMs, 2).toStdString() + " ms at "
                + juce::String (start / rate, 3).toStdString() + " s;";
    }
    for (size_t f = 0; f < found.size(); ++f)
        if (!used[f])
            report += " not a kick at " + juce::String ((double) found[f] / rate, 3).toStdString() + " s;";

    if (options.consensus && !found.empty())
    {
        const int lead = (int) std::lround (consensusLeadSeconds * rate);
        const int length = (int) std::lround (consensusLengthSeconds * rate);
        std::vector<int> onsets (found.begin(), found.end());
        const auto built = ConsensusKick::build (item.mix, onsets, lead, length, rate);
        juce::AudioBuffer<float> cleanMono (1, item.clean.getNumSamples());
        cleanMono.clear();
        for (int c = 0; c < item.clean.getNumChannels(); ++c)
            cleanMono.addFrom (0, 0, item.clean, c, 0, item.clean.getNumSamples(),
                               1.0f / (float) item.clean.getNumChannels());
        // The clean kick is the marked one; every hit of the loop is the same render, so each is
        // scored against it at its own true start.
        const int cleanStart = item.kickStart - lead;
        const double mine = regionSiSdr (monoRegion (built.region, 0.0, length), cleanMono, cleanStart, rate);
        juce::AudioBuffer<float> mean (1, length);
        mean.clear();
        std::vector<double> singles;
        for (const int start : truth)
        {
            const auto hit = monoRegion (item.mix, start - lead, length);
            mean.addFrom (0, 0, hit, 0, 0, length, 1.0f / (float) truth.size());
            singles.push_back (regionSiSdr (hit, cleanMono, cleanStart, rate));
        }
        std::sort (singles.begin(), singles.end());
        tally.consensus.push_back (mine);
        tally.trueStartMean.push_back (regionSiSdr (mean, cleanMono, cleanStart, rate));
        tally.bestHit.push_back (singles.back());
        tally.medianHit.push_back (median (singles));
        if (mine < singles.back() - 0.1)
            ++tally.consensusBelowBestHit;
        report += " consensus " + juce::String (mine, 2).toStdString() + " dB (true-start mean "
            + juce::String (tally.trueStartMean.back(), 2).toStdString() + ", best hit "
            + juce::String (singles.back(), 2).toStdString() + ", kept "
            + std::to_string (std::count_if (built.weights.begin(), built.weights.end(),
                                             [] (double w) { return w > 0.0; }))
            + ");";
    }

    if (!options.quiet && !report.empty())
        std::printf ("%-34s%s\n", item.name.c_str(), report.c_str());
    return tally;
}

void printRow (const std::string& group, const Tally& t, bool consensus)
{
    std::printf ("%-34s %5d %5d %7.3f %9.3f %7.1f%% %7.1f%% %9.2f %8.2f", group.c_str(), t.kicks, t.found,
                 t.kicks > 0 ? (double) t.matched / t.kicks : 0.0,
                 t.found > 0 ? (double) t.matched / t.found : 0.0,
                 100.0 * t.within1 / std::max (1, t.matched), 100.0 * t.within2 / std::max (1, t.matched),
                 median (
                     [&]
                     {
                         auto magnitudes = t.errors;
                         for (auto& e : magnitudes)
                             e = std::abs (e);
                         return magnitudes;
                     }()),
                 largest (t.errors));
    if (consensus)
        std::printf (" | %9.2f %9.2f %9.2f %9.2f %5d", median (t.consensus), median (t.trueStartMean),
                     median (t.bestHit), median (t.medianHit), t.consensusBelowBestHit);
    std::printf ("\n");
}
} // namespace

int main (int argc, char** argv)
{
    Options options;
    if (!QualityMaterial::readyToRun (
            "velmora_quality_finder", [&] { parse (argc, argv, options); }, printUsage))
        return 2;

    juce::ScopedJuceInitialiser_GUI juce;
    QualityMaterial::Renderer renderer (options.material.cache);
    std::vector<std::string> groups;
    std::map<std::string, Tally> tallies;
    Tally all;
    try
    {
        options.material.forEachCase (renderer,
                                      [&] (const QualityMaterial::Case& item)
                                      {
                                          auto drumsSpec = item.spec;
                                          drumsSpec.scene = Scene::drums;
                                          const auto tally
                                              = score (item, renderer.build (drumsSpec), options);
                                          const auto& spec = item.spec;
                                          const auto group
                                              = std::string (QualityMaterial::sceneName (spec.scene)) + " "
                                              + juce::String (spec.sampleRate / 1000.0, 1).toStdString()
                                              + " kHz" + (spec.mono ? " mono" : "");
                                          if (tallies.find (group) == tallies.end())
                                              groups.push_back (group);
                                          tallies[group].add (tally);
                                          tallies[QualityMaterial::sceneName (spec.scene)].add (tally);
                                          all.add (tally);
                                      });
    }
    catch (const std::exception& e)
    {
        std::cerr << "velmora_quality_finder: " << e.what() << "\n";
        return 1;
    }

    std::printf ("\n%-34s %5s %5s %7s %9s %8s %8s %9s %8s", "scene and rate", "kicks", "found", "recall",
                 "precision", "<=1 ms", "<=2 ms", "med |ms|", "worst ms");
    if (options.consensus)
        std::printf (" | %9s %9s %9s %9s %5s", "consensus", "true mean", "best hit", "med hit", "below");
    std::printf ("\n");
    for (const auto& group : groups)
        printRow (group, tallies[group], options.consensus);
    for (auto scene : options.material.scenes)
        printRow (QualityMaterial::sceneName (scene), tallies[QualityMaterial::sceneName (scene)],
                  options.consensus);
    printRow ("all", all, options.consensus);
    return 0;
}

/*
 * Runs one benchmark case through the extraction pipeline once for each set of switches and scores
 * every result against the clean kick. It also scores two plain references, the raw marked region
 * and that region low-passed. Velmora::load turns the mix into an in-memory WAV and keeps a reader
 * on it; extract then runs the pipeline on that reader with the case's markers, so load must come
 * first. run collects the scores and failure messages, and whether each output matches the first
 * bit for bit. After the last switch set it stores the clean kick and the extracted kick, aligned
 * to each other, for inspection.
 */
#include "QualityRun.h"

#include "extraction/job/ExtractionPipeline.h"
#include "extraction/job/ExtractionWorkspace.h"
#include "extraction/job/KickDefaults.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cstring>

namespace QualityRun
{
namespace
{

// Compares raw bytes, so differing channel counts or lengths are unequal and any bit difference
// counts, including 0 against −0.
bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c),
                         sizeof (float) * (size_t) a.getNumSamples())
            != 0)
            return false;
    return true;
}
} // namespace

// The switches written as the command-line options that set them, in a fixed order, or "defaults"
// when none is on.
std::string Switches::describe() const
{
    std::string text;
    const auto add = [&text] (bool on, const char* name)
    {
        if (on)
            text += (text.empty() ? "" : " ") + std::string (name);
    };
    add (removeBass, "--remove-bass");
    add (fullBody, "--full-body");
    add (removeRepeats, "--remove-repeats");
    add (kickOnset, "--onset kick");
    return text.empty() ? "defaults" : text;
}

KickSettings settingsFor (const Switches& switches, double sampleRate)
{
    // Only the settings are used from the default request, so its markers of 0 and 0 do not
    // matter.
    auto settings = KickDefaults::request (0, 0, sampleRate).settings;
    settings.bassRemovalEnabled = switches.removeBass;
    settings.partialBodyEnabled = switches.fullBody;
    settings.repeatRemovalEnabled = switches.removeRepeats;
    settings.kickOnsetEnabled = switches.kickOnset;
    return settings;
}

juce::AudioBuffer<float> rawRegion (const QualityMaterial::Case& item)
{
    // Assumes endSample lies after startSample and inside the mix.
    const int length = item.endSample - item.startSample;
    juce::AudioBuffer<float> region (item.mix.getNumChannels(), length);
    for (int c = 0; c < region.getNumChannels(); ++c)
        region.copyFrom (c, 0, item.mix, c, item.startSample, length);
    return region;
}

juce::AudioBuffer<float> lowPassRegion (const QualityMaterial::Case& item)
{
    // Filtered with silence around the region, as the region alone is what a plain low-pass would
    // be given; the response that rings past the end marker is kept.
    const auto region = rawRegion (item);
    // 100 ms of zeros, 4800 samples at 48 kHz, so the filter's tail past the region is kept.
    const int margin = (int) std::lround (0.1 * item.spec.sampleRate);
    juce::AudioBuffer<float> filtered (region.getNumChannels(), region.getNumSamples() + margin);
    for (int c = 0; c < region.getNumChannels(); ++c)
    {
        std::vector<double> x ((size_t) filtered.getNumSamples(), 0.0);
        for (int i = 0; i < region.getNumSamples(); ++i)
            x[(size_t) i] = region.getSample (c, i);
        QualityScores::zeroPhaseButterworth (x, 150.0, false, item.spec.sampleRate);
        for (int i = 0; i < filtered.getNumSamples(); ++i)
            filtered.setSample (c, i, (float) x[(size_t) i]);
    }
    return filtered;
}

void Velmora::load (const QualityMaterial::Case& item)
{
    // The mix as a 32-bit float WAV in memory: read through a reader exactly as a file would be.
    auto* stream = new juce::MemoryOutputStream();
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (
        stream, item.spec.sampleRate, (unsigned int) item.mix.getNumChannels(), 32, {}, 0));
    if (writer == nullptr)
        throw std::runtime_error ("cannot write the mix of " + item.name);
    writer->writeFromAudioSampleBuffer (item.mix, 0, item.mix.getNumSamples());
    writer->flush();
    // Copied while the stream still exists: resetting the writer deletes the stream it owns.
    juce::MemoryBlock bytes (stream->getData(), stream->getDataSize());
    writer.reset();

    std::unique_ptr<juce::AudioFormatReader> reader (
        format.createReaderFor (new juce::MemoryInputStream (std::move (bytes)), true));
    if (reader == nullptr)
        throw std::runtime_error ("cannot read back the mix of " + item.name);
    // Replaces any reader from an earlier case.
    input = std::move (reader);
}

juce::AudioBuffer<float> Velmora::extract (const QualityMaterial::Case& item, const Switches& switches,
                                           std::string& failure)
{
    ExtractionParameters request;
    request.startSample = item.startSample;
    request.endSample = item.endSample;
    request.settings = settingsFor (switches, item.spec.sampleRate);

    // The host's rate is a fresh plug-in's until its host prepares it.
    auto result = ExtractionPipeline::extract (*input, std::move (request), 44100.0, *workspace);
    // Left unchanged on success, so callers pass a fresh string for each run.
    if (!result.success)
        failure = result.message.toStdString();
    return std::move (result.kick);
}

Outcome run (Velmora& velmora, const QualityMaterial::Case& item, const std::vector<Switches>& runs)
{
    const double rate = item.spec.sampleRate;
    Outcome outcome;
    outcome.name = item.name;
    outcome.scene
        = std::string (QualityMaterial::sceneName (item.spec.scene)) + (item.spec.mono ? " mono" : "");
    outcome.sampleRate = rate;
    outcome.kind = QualityMaterial::kicks()[(size_t) item.spec.kick].kind;
    // The references go through the same score as the extractions, so all the numbers can be
    // compared.
    outcome.raw = QualityScores::score (item.clean, item.kickStart, rawRegion (item), item.startSample, rate);
    outcome.lowPass
        = QualityScores::score (item.clean, item.kickStart, lowPassRegion (item), item.startSample, rate);

    velmora.load (item);
    juce::AudioBuffer<float> first;
    for (const auto& switches : runs)
    {
        std::string failure;
        const auto kick = velmora.extract (item, switches, failure);
        outcome.velmora.push_back (
            QualityScores::score (item.clean, item.kickStart, kick, item.startSample, rate));
        outcome.failures.push_back (failure);
        // The first run is compared with itself and so always reports true.
        if (outcome.velmora.size() == 1)
            first.makeCopyOf (kick);
        outcome.sameAsFirst.push_back (identical (kick, first));
        if (outcome.velmora.size() == runs.size())
        {
            // Kept aligned by the lag the scores used, from the kick's start.
            const int lag = QualityScores::bestLag (item.clean, item.kickStart, kick, item.startSample, rate);
            // Only the last run's output is kept, covering the scored span from the kick's start.
            const int length = (int) std::lround (QualityScores::scoredSeconds * rate);
            outcome.clean.setSize (item.clean.getNumChannels(), length);
            outcome.extracted.setSize (item.clean.getNumChannels(), length);
            outcome.extracted.clear();
            for (int c = 0; c < item.clean.getNumChannels(); ++c)
            {
                outcome.clean.copyFrom (c, 0, item.clean, c, item.kickStart, length);
                if (kick.getNumChannels() == 0)
                    continue;
                // A kick with fewer channels reuses its last channel for the rest.
                const int source = std::min (c, kick.getNumChannels() - 1);
                for (int i = 0; i < length; ++i)
                {
                    // The extracted kick begins at startSample on the mix's timeline; at 48 kHz
                    // with a lag of 0, the clean kick's first sample maps to index 240 of the
                    // extraction.
                    const int at = item.kickStart + lag + i - item.startSample;
                    if (at >= 0 && at < kick.getNumSamples())
                        outcome.extracted.setSample (c, i, kick.getSample (source, at));
                }
            }
        }
    }
    return outcome;
}
} // namespace QualityRun

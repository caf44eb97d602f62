#include "plugin/KickSearch.h"

#include "extraction/analysis/ConsensusKick.h"
#include "extraction/io/InputFile.h"
#include "extraction/analysis/KickFinder.h"

#include <algorithm>
#include <cmath>

namespace
{
// The finder's own spacing: two onsets closer than this from neighbouring blocks are one kick.
constexpr double shortestSpacingSeconds = 0.06;
// The extraction reads this much context around a region (50 ms); the consensus covers a little more.
constexpr double contextSeconds = 0.06;
constexpr double longestRegionSeconds = 1.5;
// Each hit is read with room around what the consensus takes from it, for the alignment to look in.
constexpr double hitPaddingSeconds = 0.1;
// Likeness is judged on the attack and the first cycles of the low band, at a coarse step: enough
// to tell one drum from another, cheap enough for every kick of a long file.
constexpr double likenessBeforeSeconds = 0.005;
constexpr double likenessAfterSeconds = 0.06;
// Wide enough for a found onset that lands up to 20 ms off the kick's start (a hit with a snare
// soon after it can be placed that late); the consensus then aligns the hits to a fraction of a sample.
constexpr double likenessShiftSeconds = 0.02;
constexpr double likenessStepHz = 4000.0;
constexpr double lowBandHz = 300.0;

int samplesOf (double seconds, double rate)
{
    return (int) std::lround (seconds * rate);
}
} // namespace

KickSearch::KickSearch()
    : juce::Thread ("Kick search")
{
    formats.registerBasicFormats();
    startThread (juce::Thread::Priority::low);
}

KickSearch::~KickSearch()
{
    // The work stops at its next check, within one block or hit: waiting without a limit is safe.
    stopThread (-1);
}

void KickSearch::search (const juce::File& newFile)
{
    {
        const juce::ScopedLock scope (lock);
        ++searchSerial;
        file = newFile;
        kicks.clear();
        // Even without a file the thread lets go of the old one's reader.
        complete = false;
        searchPending = true;
        consensusPending.reset();
    }
    notify();
}

std::vector<juce::int64> KickSearch::getKicks (bool* finished) const
{
    const juce::ScopedLock scope (lock);
    if (finished != nullptr)
        *finished = complete;
    return kicks;
}

void KickSearch::requestConsensus (juce::int64 startSample, juce::int64 endSample, juce::uint64 job)
{
    {
        const juce::ScopedLock scope (lock);
        consensusPending = ConsensusRequest { startSample, endSample, job };
    }
    notify();
}

bool KickSearch::stillWanted (juce::uint64 serial) const
{
    return !threadShouldExit() && searchSerial.load() == serial;
}

void KickSearch::run()
{
    while (!threadShouldExit())
    {
        bool doSearch = false;
        std::optional<ConsensusRequest> consensus;
        juce::uint64 serial = 0;
        {
            const juce::ScopedLock scope (lock);
            serial = searchSerial.load();
            doSearch = std::exchange (searchPending, false);
            // A consensus needs the kicks: it waits for the search of its file to end.
            if (!doSearch && complete)
                consensus = std::exchange (consensusPending, std::nullopt);
        }

        if (doSearch)
            runSearch (serial);
        else if (consensus)
            runConsensus (serial, consensus->startSample, consensus->endSample, consensus->job);
        else
            wait (-1);
    }
}

void KickSearch::runSearch (juce::uint64 serial)
{
    juce::File toSearch;
    {
        const juce::ScopedLock scope (lock);
        toSearch = file;
    }
    reader = InputFile::open (formats, toSearch).reader;

    std::vector<juce::int64> found;
    const auto publish = [&] (bool finished)
    {
        {
            const juce::ScopedLock scope (lock);
            if (searchSerial.load() != serial)
                return false;
            kicks = found;
            complete = finished;
        }
        onKicksFound();
        return true;
    };

    if (reader == nullptr)
    {
        publish (true);
        return;
    }

    const double rate = reader->sampleRate;
    const juce::int64 length = reader->lengthInSamples;
    const int block = samplesOf (blockSeconds, rate);
    const int before = samplesOf (contextBeforeSeconds, rate);
    const int after = samplesOf (contextAfterSeconds, rate);
    const int spacing = samplesOf (shortestSpacingSeconds, rate);
    juce::AudioBuffer<float> audio ((int) reader->numChannels, before + block + after);

    for (juce::int64 blockStart = 0; blockStart < length; blockStart += block)
    {
        if (!stillWanted (serial))
            return;

        // Before the file's start and past its end the reader gives silence, as the finder expects
        // around a whole buffer.
        const juce::int64 readStart = blockStart - before;
        audio.clear();
        reader->read (&audio, 0, audio.getNumSamples(), readStart, true, true);

        // Each block keeps the kicks that begin inside it; the context only lets the finder see them
        // rise and decay as it would in the whole file.
        for (const int onset : KickFinder::findKicks (audio, rate))
        {
            // A kick on the file's first sample may be placed a hair before it, into the silence.
            const juce::int64 at
                = blockStart == 0 ? juce::jmax<juce::int64> (0, readStart + onset) : readStart + onset;
            if (at < blockStart || at >= blockStart + block || at >= length)
                continue;
            if (found.empty() || at - found.back() >= spacing)
                found.push_back (at);
        }

        if (!publish (blockStart + block >= length))
            return;
    }
}

void KickSearch::runConsensus (juce::uint64 serial, juce::int64 startSample, juce::int64 endSample,
                               juce::uint64 job)
{
    Consensus consensus;
    consensus.job = job;
    if (reader == nullptr || !stillWanted (serial))
    {
        if (stillWanted (serial))
            onConsensus (consensus);
        return;
    }

    const double rate = reader->sampleRate;
    const int channels = (int) reader->numChannels;
    const juce::int64 regionLength
        = juce::jmin (endSample - startSample + 1, (juce::int64) samplesOf (longestRegionSeconds, rate) + 1);
    if (regionLength <= 0)
    {
        onConsensus (consensus);
        return;
    }

    const auto read = [&] (juce::int64 from, int count)
    {
        juce::AudioBuffer<float> audio (channels, count);
        audio.clear();
        reader->read (&audio, 0, count, from, true, true);
        return audio;
    };

    // The marked hit: a found kick inside the region, or else the kick the region itself shows.
    const auto found = getKicks();
    juce::int64 marked = -1;
    for (const auto onset : found)
        if (onset >= startSample && onset < startSample + regionLength)
        {
            marked = onset;
            break;
        }
    if (marked < 0)
    {
        const int inRegion = KickFinder::findKickInRegion (read (startSample, (int) regionLength), rate);
        if (inRegion < 0)
        {
            onConsensus (consensus);
            return;
        }
        marked = startSample + inRegion;
    }

    // The low band around an onset at a coarse step, with room for the shifts either side.
    const int step = juce::jmax (1, (int) (rate / likenessStepHz));
    const int shift = samplesOf (likenessShiftSeconds, rate) / step;
    const int beforeOnset = samplesOf (likenessBeforeSeconds, rate);
    const int span = (beforeOnset + samplesOf (likenessAfterSeconds, rate)) / step;
    const auto lowBandAround = [&] (juce::int64 onset)
    {
        const int reach = shift * step;
        const auto band = KickFinder::lowBand (
            read (onset - beforeOnset - reach, (span + 2 * shift) * step + 1), lowBandHz, rate);
        std::vector<double> coarse;
        for (size_t i = 0; i < band.size(); i += (size_t) step)
            coarse.push_back (band[i]);
        coarse.resize ((size_t) (span + 2 * shift), 0.0);
        return coarse;
    };
    const auto energy = [span] (const std::vector<double>& band, int offset)
    {
        double sum = 0.0;
        for (int i = 0; i < span; ++i)
            sum += band[(size_t) (offset + i)] * band[(size_t) (offset + i)];
        return sum;
    };

    const auto reference = lowBandAround (marked);
    const double referenceEnergy = energy (reference, shift);
    struct Alike
    {
        juce::int64 onset;
        double likeness;
    };
    std::vector<Alike> alike;
    const int spacing = samplesOf (shortestSpacingSeconds, rate);
    for (const auto onset : found)
    {
        if (!stillWanted (serial))
            return;
        if (std::abs (onset - marked) < spacing || !(referenceEnergy > 0.0))
            continue;

        const auto band = lowBandAround (onset);
        double best = -1.0;
        double bestEnergy = 0.0;
        for (int d = 0; d <= 2 * shift; ++d)
        {
            double product = 0.0;
            for (int i = 0; i < span; ++i)
                product += reference[(size_t) (shift + i)] * band[(size_t) (d + i)];
            const double e = energy (band, d);
            const double likeness = e > 0.0 ? product / std::sqrt (referenceEnergy * e) : 0.0;
            if (likeness > best)
            {
                best = likeness;
                bestEnergy = e;
            }
        }
        // Within a factor of two in level (four in energy).
        if (best >= leastLikeness && bestEnergy >= 0.25 * referenceEnergy
            && bestEnergy <= 4.0 * referenceEnergy)
            alike.push_back ({ onset, best });
    }
    std::sort (alike.begin(), alike.end(),
               [] (const Alike& a, const Alike& b) { return a.likeness > b.likeness; });
    if ((int) alike.size() > mostHits - 1)
        alike.resize ((size_t) (mostHits - 1));

    // Every hit read into one buffer, the marked one first, each with padding for the alignment;
    // the consensus region covers the marked region with context on both sides.
    const int margin = samplesOf (contextSeconds, rate);
    const int total = (int) regionLength + 2 * margin;
    const int lead = (int) (marked - startSample) + margin;
    const int padding = samplesOf (hitPaddingSeconds, rate);
    const int stride = total + 2 * padding;
    std::vector<juce::int64> hits { marked };
    for (const auto& hit : alike)
        hits.push_back (hit.onset);

    juce::AudioBuffer<float> gathered (channels, stride * (int) hits.size());
    gathered.clear();
    std::vector<int> onsets;
    for (size_t h = 0; h < hits.size(); ++h)
    {
        if (!stillWanted (serial))
            return;
        const int at = (int) h * stride;
        reader->read (&gathered, at, stride, hits[h] - lead - padding, true, true);
        onsets.push_back (at + padding + lead);
    }

    auto built = ConsensusKick::build (gathered, onsets, lead, total, rate);
    if (!stillWanted (serial))
        return;
    consensus.start = startSample - margin;
    consensus.region = std::move (built.region);
    consensus.hits = (int) hits.size();
    onConsensus (consensus);
}

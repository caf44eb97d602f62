#include "plugin/KickSearch.h"

#include "extraction/analysis/ConsensusKick.h"
#include "extraction/analysis/KickFinder.h"
#include "extraction/io/InputFile.h"
#include "extraction/job/ExtractionCancellation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// The finder's own spacing: two onsets closer than this from neighbouring blocks are one kick.
constexpr double shortestSpacingSeconds = 0.06;
// The extraction reads this much context around a region (50 ms); the consensus covers a little more.
constexpr double contextSeconds = 0.06;
constexpr double longestRegionSeconds = 1.5;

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

    // The hits go to the consensus as they are found, the marked one among them: which are the same
    // drum as the marked one, and the most alike of those, the consensus decides. Positions are
    // taken from the marked hit, so that a file of any length fits; a hit too far from it for that
    // (hours away at the highest rates) is left out.
    const int margin = samplesOf (contextSeconds, rate);
    const int total = (int) regionLength + 2 * margin;
    const int lead = (int) (marked - startSample) + margin;
    const juce::int64 base = marked - lead;
    std::vector<int> onsets;
    ConsensusKick::Selection selection;
    selection.mostHits = (size_t) mostHits;
    const int spacing = samplesOf (shortestSpacingSeconds, rate);
    for (const auto onset : found)
    {
        if (std::abs (onset - marked) < spacing && onset != marked)
            continue;
        const auto at = onset - base;
        if (std::abs (at) > (juce::int64) (std::numeric_limits<int>::max() / 2))
            continue;
        if (onset == marked)
            selection.reference = onsets.size();
        onsets.push_back ((int) at);
    }
    if (selection.reference == ConsensusKick::Selection::noReference)
    {
        selection.reference
            = (size_t) (std::lower_bound (onsets.begin(), onsets.end(), lead) - onsets.begin());
        onsets.insert (onsets.begin() + (long) selection.reference, lead);
    }

    const auto readHit = [&] (juce::int64 from, juce::AudioBuffer<float>& destination)
    {
        destination.clear();
        if (channels == 1)
        {
            reader->read (destination.getArrayOfWritePointers(), 1, base + from, destination.getNumSamples());
            destination.copyFrom (1, 0, destination, 0, 0, destination.getNumSamples());
        }
        else
            reader->read (&destination, 0, destination.getNumSamples(), base + from, true, true);
    };
    ConsensusKick::Consensus built;
    try
    {
        built = ConsensusKick::build (readHit, onsets, lead, total, rate,
                                      ConsensusKick::Combination::meanLowMedianHigh, selection);
    }
    catch (const ExtractionCancelled&)
    {
        return; // the thread is asked to exit
    }
    if (!stillWanted (serial))
        return;
    consensus.hits
        = (int) std::count_if (built.weights.begin(), built.weights.end(), [] (double w) { return w > 0.0; });
    consensus.start = startSample - margin;
    consensus.region = std::move (built.region);
    onConsensus (consensus);
}

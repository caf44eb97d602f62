#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

/** The kicks of the whole input file, found on a thread of its own ("Kick search"), and the
    consensus of the hits like a marked one, built on the same thread once the kicks are known.

    The file is read and searched in blocks of a few seconds with some context on either side, so
    neither the time nor the memory it takes grows with the file beyond the list of kicks; the loops
    check between blocks (and hits) whether the work is still wanted. A new search (a new file) or
    the destructor stops the work at its next check; the thread is never killed. The message thread
    never waits for a search. */
class KickSearch : private juce::Thread
{
public:
    /** One consensus region, ready to stand in for the marked region. */
    struct Consensus
    {
        /** The number requestConsensus gave the request. */
        juce::uint64 job = 0;
        /** The file position of the region's first sample. */
        juce::int64 start = 0;
        /** Two channels; empty when no kick was found in the marked region. */
        juce::AudioBuffer<float> region;
        /** How many hits went into it, the marked one included; 0 without a marked kick. */
        int hits = 0;
    };

    KickSearch();
    /** Stops the work at its next check and waits for the thread, however long that takes. */
    ~KickSearch() override;

    /** Message thread. Drops the file searched so far (its kicks and any consensus asked of it) and
        starts finding the kicks of `file`. An empty file only drops the old one. */
    void search (const juce::File& file);

    /** Any thread. The kicks found so far in the file of the latest search, as onset samples in
        time order, and whether the search has finished (it always has without a file). */
    std::vector<juce::int64> getKicks (bool* complete = nullptr) const;

    /** Any thread. Asks for the consensus of the region startSample .. endSample (file samples, end
        included) under the number `job`, replacing a request not yet begun. It is built once the
        kicks are found and handed to onConsensus on the search thread. */
    void requestConsensus (juce::int64 startSample, juce::int64 endSample, juce::uint64 job);

    /** Called on the search thread after each searched block and when the search ends. */
    std::function<void()> onKicksFound = [] {};
    /** Called on the search thread with each consensus built. */
    std::function<void (Consensus&)> onConsensus = [] (Consensus&) {};

    /** No more hits than this go into a consensus (the marked one and the most alike): the mean of
        a few dozen hits leaves little that only some of them share, and the work stays short. */
    static constexpr int mostHits = 32;

    /** Where each searched block of the file begins and what it covers, in seconds. */
    static constexpr double blockSeconds = 10.0;
    static constexpr double contextBeforeSeconds = 1.0;
    static constexpr double contextAfterSeconds = 0.5;

private:
    void run() override;
    bool stillWanted (juce::uint64 serial) const;
    void runSearch (juce::uint64 serial);
    void runConsensus (juce::uint64 serial, juce::int64 startSample, juce::int64 endSample, juce::uint64 job);

    juce::AudioFormatManager formats;
    std::unique_ptr<juce::AudioFormatReader> reader;

    /** Guards what the other threads hand in and read out: the file, the kicks and the request. */
    juce::CriticalSection lock;
    juce::File file;
    std::vector<juce::int64> kicks;
    bool complete = true;
    bool searchPending = false;
    struct ConsensusRequest
    {
        juce::int64 startSample = 0;
        juce::int64 endSample = 0;
        juce::uint64 job = 0;
    };
    std::optional<ConsensusRequest> consensusPending;
    /** Counts the searches asked for: work for an older one is no longer wanted. */
    std::atomic<juce::uint64> searchSerial { 0 };

    JUCE_DECLARE_NON_COPYABLE (KickSearch)
};

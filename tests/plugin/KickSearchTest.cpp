/*
 * Tests KickSearch, which scans a WAV file away from the message thread and reports kick
 * positions. The test material is synthetic loops rendered from a LoopScore, and the results are
 * checked against the whole-file KickFinder. Watcher hooks onKicksFound to count calls and note
 * the calling thread, then pumps the message loop until getKicks reports the search complete.
 * Consensuses hooks onConsensus and stores each reply's job, start, hit count and region length
 * under a lock, and waitFor pumps until the reply for a given job appears. The tests cover
 * block-wise finding, cancellation by a new file, destruction mid-search and consensus over
 * similar hits.
 */
#include "PluginTestSupport.h"

#include "extraction/analysis/KickFinder.h"
#include "plugin/KickSearch.h"
#include "tools/demo-loop/DemoLoop.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

using namespace PluginTest;

namespace
{
// Used for every file written here and every seconds-to-samples conversion.
constexpr double rate = 44100.0;

juce::File writeBuffer (const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    // Always 24-bit at the shared rate, with channel count and length taken from the buffer.
    return writeWav (file, rate, audio.getNumChannels(), audio.getNumSamples(), 24,
                     [&] (int c, int i) { return audio.getSample (c, i); });
}

/** Kicks at the given seconds over quiet hats, `seconds` long. */
juce::AudioBuffer<float> kicksAt (const std::vector<double>& times, double seconds)
{
    // Kick times are truncated to samples, so 0.5 s becomes 22050; hats fall every 0.25 s from
    // 0.125 s, so a 2 s loop gets eight of them.
    LoopScore score;
    score.sampleRate = rate;
    score.length = (int) (seconds * rate);
    for (double t : times)
        score.kicks.push_back ((int) (t * rate));
    for (double t = 0.125; t < seconds; t += 0.25)
        score.closedHats.push_back ((int) (t * rate));
    return renderLoop (score);
}

/** Waits for the search to finish; counts the calls and notes whether any came on this thread. */
struct Watcher
{
    explicit Watcher (KickSearch& s)
        : search (s)
    {
        // The callback may run on the search thread, which is why both fields are atomics.
        search.onKicksFound = [this]
        {
            ++calls;
            if (juce::MessageManager::getInstance()->isThisTheMessageThread())
                onMessageThread = true;
        };
    }

    std::vector<juce::int64> wait()
    {
        bool complete = false;
        // The pointer form of getKicks only reports completion; the wait gives up after the limit
        // passed to pumpUntil.
        EXPECT_TRUE (pumpUntil (
            [&]
            {
                search.getKicks (&complete);
                return complete;
            },
            120000));
        // Once complete, the plain call returns the full list.
        return search.getKicks();
    }

    KickSearch& search;
    std::atomic<int> calls { 0 };
    std::atomic<bool> onMessageThread { false };
};

struct Consensuses
{
    explicit Consensuses (KickSearch& search)
    {
        // Only plain copies are kept, not the region buffer, and the lock guards them against
        // waitFor reading on the message thread.
        search.onConsensus = [this] (KickSearch::Consensus& c)
        {
            const juce::ScopedLock scope (lock);
            got.push_back ({ c.job, c.start, c.hits, c.region.getNumSamples() });
        };
    }

    struct Got
    {
        juce::uint64 job;
        juce::int64 start;
        int hits;
        int length;
    };

    Got waitFor (juce::uint64 job)
    {
        // Hits of -1 mark a reply not yet seen, because a real reply can carry zero hits.
        Got found { 0, 0, -1, 0 };
        EXPECT_TRUE (pumpUntil (
            [&]
            {
                const juce::ScopedLock scope (lock);
                // A later reply for the same job overwrites an earlier one.
                for (const auto& g : got)
                    if (g.job == job)
                        found = g;
                return found.hits >= 0;
            },
            60000))
            << "job " << job;
        return found;
    }

    juce::CriticalSection lock;
    std::vector<Got> got;
};
} // namespace

TEST (KickSearch, FindsTheKicksOfAFileBlockByBlockAsTheWholeFileFinderDoes)
{
    TempFolder temp;
    // Irregular spacing, with kicks just before, on and just after the boundaries of the blocks.
    const double onBoundaries[] = { 10.0, 19.95 };
    std::vector<double> times (std::begin (onBoundaries), std::end (onBoundaries));
    for (double t = 0.3; t < 24.0; t += 0.73)
        if (std::none_of (std::begin (onBoundaries), std::end (onBoundaries),
                          [t] (double b) { return std::abs (t - b) < 0.3; }))
            times.push_back (t);
    // The boundary times were added first, and the index-by-index comparison below needs ascending
    // order.
    std::sort (times.begin(), times.end());
    const auto audio = kicksAt (times, 25.0);
    const auto file = writeBuffer (temp.file ("kicks.wav"), audio);

    KickSearch search;
    Watcher watcher (search);
    search.search (file);
    const auto found = watcher.wait();

    const auto whole = KickFinder::findKicks (audio, rate);
    ASSERT_EQ (found.size(), whole.size());
    ASSERT_EQ (found.size(), times.size()) << "every kick, once";
    for (size_t i = 0; i < found.size(); ++i)
    {
        // 0.002 * rate is about 88 samples of agreement with the whole-file finder; the placed
        // times must match within 10 ms.
        EXPECT_NEAR ((double) found[i], (double) whole[i], 0.002 * rate) << i;
        EXPECT_NEAR ((double) found[i] / rate, times[i], 0.01) << i;
    }
    // More than two callbacks shows that results arrive progressively rather than once at the end.
    EXPECT_GT (watcher.calls.load(), 2) << "the ticks appear block by block";
    EXPECT_FALSE (watcher.onMessageThread.load()) << "found on the search thread";
}

TEST (KickSearch, ANewFileCancelsTheSearchAndTheConsensusOfTheOldOne)
{
    TempFolder temp;
    std::vector<double> many;
    for (double t = 0.25; t < 300.0; t += 0.5)
        many.push_back (t);
    const auto longFile = writeBuffer (temp.file ("long.wav"), kicksAt (many, 300.0));
    const auto shortFile = writeBuffer (temp.file ("short.wav"), kicksAt ({ 0.5, 1.5 }, 2.0));

    KickSearch search;
    Watcher watcher (search);
    Consensuses consensuses (search);
    search.search (longFile);
    // Job 1 belongs to the 600-kick long file, which the next search call replaces, so its reply
    // must never show up.
    search.requestConsensus (0, 6615, 1);
    search.search (shortFile);
    // 1.495 s to 1.645 s is samples 65929 to 72544, around the short file's kick at 1.5 s; both of
    // its kicks should match.
    search.requestConsensus ((juce::int64) (1.495 * rate), (juce::int64) (1.645 * rate), 2);

    const auto found = watcher.wait();
    ASSERT_EQ (found.size(), 2u) << "the short file's kicks only";
    const auto second = consensuses.waitFor (2);
    EXPECT_EQ (second.hits, 2);
    // Held while reading because callbacks may still be arriving.
    const juce::ScopedLock scope (consensuses.lock);
    for (const auto& got : consensuses.got)
        EXPECT_NE (got.job, 1u) << "the old file's consensus is dropped";
}

TEST (KickSearch, StopsAtOnceWhenDestroyedMidSearch)
{
    TempFolder temp;
    std::vector<double> many;
    for (double t = 0.25; t < 300.0; t += 0.5)
        many.push_back (t);
    const auto file = writeBuffer (temp.file ("long.wav"), kicksAt (many, 300.0));

    auto search = std::make_unique<KickSearch>();
    Watcher watcher (*search);
    search->search (file);
    // A first callback proves the search thread is running, and the 300 s file keeps it busy past
    // the completeness check.
    ASSERT_TRUE (pumpUntil ([&] { return watcher.calls.load() > 0; }));
    bool complete = true;
    search->getKicks (&complete);
    ASSERT_FALSE (complete) << "still searching";
    search.reset(); // returns once the search has stopped at its next check; never kills the thread
}

TEST (KickSearch, ConsensusTakesTheHitsLikeTheMarkedOne)
{
    TempFolder temp;
    // Six hits of one kick and four of a quieter, shorter, higher one, interleaved.
    LoopScore score;
    score.sampleRate = rate;
    score.length = (int) (10.0 * rate);
    std::vector<int> other;
    for (int h = 0; h < 10; ++h)
        (h % 5 == 1 || h % 5 == 3 ? other : score.kicks).push_back ((int) ((0.5 + h) * rate));
    auto audio = renderLoop (score);
    for (const int at : other)
        for (int i = 0; i < (int) (0.2 * rate) && at + i < audio.getNumSamples(); ++i)
        {
            const double t = i / rate;
            // A tom-like drum: a steady 70 Hz that dies within a tenth of a second.
            const float v = (float) (0.8 * juce::jmin (1.0, t / 0.002) * std::exp (-t / 0.04)
                                     * std::sin (2.0 * juce::MathConstants<double>::pi * 70.0 * t));
            for (int c = 0; c < audio.getNumChannels(); ++c)
                audio.addSample (c, at + i, v);
        }
    const auto file = writeBuffer (temp.file ("two kicks.wav"), audio);

    KickSearch search;
    Watcher watcher (search);
    Consensuses consensuses (search);
    search.search (file);
    const auto found = watcher.wait();
    ASSERT_EQ (found.size(), 10u);

    const auto region
        = [] (int at) { return std::make_pair ((juce::int64) at - 220, (juce::int64) at + 6615); };
    const auto [firstStart, firstEnd] = region (score.kicks.front());
    search.requestConsensus (firstStart, firstEnd, 1);
    const auto first = consensuses.waitFor (1);
    EXPECT_EQ (first.hits, 6);
    // The reply reaches 0.06 s (2646 samples) further on both sides; for the hit at 22050, start
    // is 21830 - 2646 = 19184 and length is 6836 + 5292 = 12128.
    EXPECT_EQ (first.start, firstStart - (juce::int64) std::lround (0.06 * rate));
    EXPECT_EQ (first.length, (int) (firstEnd - firstStart + 1) + 2 * (int) std::lround (0.06 * rate));

    const auto [otherStart, otherEnd] = region (other.front());
    search.requestConsensus (otherStart, otherEnd, 2);
    EXPECT_EQ (consensuses.waitFor (2).hits, 4);

    // A region of hats alone holds no kick to agree on.
    search.requestConsensus ((juce::int64) (0.1 * rate), (juce::int64) (0.3 * rate), 3);
    const auto none = consensuses.waitFor (3);
    EXPECT_EQ (none.hits, 0);
    EXPECT_EQ (none.length, 0);
}

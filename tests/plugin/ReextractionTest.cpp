#include "PluginTestSupport.h"

using namespace PluginTest;

namespace
{
/** Pumps until `finished` has counted at least one more message and then none for half a second:
    a later message would mean a later kick. */
bool waitForTheLastExtraction (BrondalAudioProcessor& p, ChangeCounter& finished, int countBefore)
{
    if (!waitForExtraction (p, finished, countBefore + 1))
        return false;
    for (int seen = finished.count;; seen = finished.count)
    {
        pumpFor (500);
        if (finished.count == seen)
            return true;
    }
}

void expectSameKick (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, const char* what)
{
    ASSERT_EQ (a.getNumChannels(), b.getNumChannels()) << what;
    ASSERT_EQ (a.getNumSamples(), b.getNumSamples()) << what;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            ASSERT_EQ (a.getSample (c, i), b.getSample (c, i))
                << what << ": channel " << c << " sample " << i;
}

// The envelopes are refitted to each kick's length once it arrives; a kick far shorter than the
// second the envelopes start with is where that used to change the next kick. Both rates: at
// 96 kHz every envelope and the built-in curve hold twice the samples.
class Reextraction : public ::testing::TestWithParam<double>
{
};

TEST_P (Reextraction, TheSameMarkersAndSettingsGiveTheSameKickAgain)
{
    const double rate = GetParam();
    TempFolder folder;
    BrondalAudioProcessor p;
    ChangeCounter finished (p.extractionFinishedBroadcaster);
    ASSERT_TRUE (p.load (writeKickFile (folder.file ("kick.wav"), rate)));
    ASSERT_TRUE (waitForTheLastExtraction (p, finished, 0));
    p.setMarkers (0, (int) (0.45 * rate));
    p.extractAsync();
    ASSERT_TRUE (waitForTheLastExtraction (p, finished, 1));
    ASSERT_TRUE (p.kickExtracted) << p.extractionMessage;
    const juce::AudioBuffer<float> first (p.extractionOutput);
    ASSERT_EQ (p.settings.sensitivityEnvelope.buffer.size(), (size_t) first.getNumSamples())
        << "the envelopes are fitted to the kick";
    ASSERT_LT (first.getNumSamples(), (int) (0.6 * rate)) << "shorter than the built-in curve's fall";

    for (int pass = 2; pass <= 3; ++pass)
    {
        const int before = finished.count;
        p.extractAsync();
        ASSERT_TRUE (waitForTheLastExtraction (p, finished, before));
        ASSERT_TRUE (p.kickExtracted) << p.extractionMessage;
        expectSameKick (p.extractionOutput, first, pass == 2 ? "second extraction" : "third extraction");
    }
}

TEST_P (Reextraction, ARestoredProjectGivesTheKickItWasSavedWith)
{
    const double rate = GetParam();
    TempFolder folder;
    const auto file = writeKickFile (folder.file ("kick.wav"), rate);

    juce::MemoryBlock saved;
    juce::AudioBuffer<float> heard;
    {
        BrondalAudioProcessor source;
        ChangeCounter finished (source.extractionFinishedBroadcaster);
        ASSERT_TRUE (source.load (file));
        ASSERT_TRUE (waitForTheLastExtraction (source, finished, 0));
        // A region of the user's own, and a sensitivity drawn over it.
        source.setMarkers ((int) (0.01 * rate), (int) (0.4 * rate));
        source.editEnvelope (&KickSettings::sensitivityEnvelope,
                             [rate] (BreakpointEnvelope& e)
                             {
                                 e.setData ((long) e.buffer.size(), 0.0, 1.0,
                                            { { (int64_t) (0.002 * rate), 0.7, 0.0 },
                                              { (int64_t) (0.05 * rate), 0.4, 0.0 },
                                              { (int64_t) (0.15 * rate), 0.55, 0.0 } });
                             });
        const int before = finished.count;
        source.extractAsync();
        ASSERT_TRUE (waitForTheLastExtraction (source, finished, before));
        ASSERT_TRUE (source.kickExtracted) << source.extractionMessage;
        heard.makeCopyOf (source.extractionOutput);
        source.getStateInformation (saved);
    }

    BrondalAudioProcessor restored;
    ChangeCounter finished (restored.extractionFinishedBroadcaster);
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_TRUE (waitForTheLastExtraction (restored, finished, 0));
    ASSERT_TRUE (restored.kickExtracted) << restored.extractionMessage;
    expectSameKick (restored.extractionOutput, heard, "restored project");

    // Saved again and restored again, as a project opened, saved and reopened is.
    juce::MemoryBlock savedAgain;
    restored.getStateInformation (savedAgain);
    BrondalAudioProcessor reopened;
    ChangeCounter reopenedFinished (reopened.extractionFinishedBroadcaster);
    reopened.setStateInformation (savedAgain.getData(), (int) savedAgain.getSize());
    ASSERT_TRUE (waitForTheLastExtraction (reopened, reopenedFinished, 0));
    expectSameKick (reopened.extractionOutput, heard, "project saved and reopened");
}

std::string rateName (const ::testing::TestParamInfo<double>& rate)
{
    return std::to_string ((int) rate.param);
}

INSTANTIATE_TEST_SUITE_P (Rates, Reextraction, ::testing::Values (44100.0, 96000.0), rateName);
} // namespace

/*
 * Sets up what a newly loaded file gets: an end marker 150 ms in, limited to the last sample, and
 * the default settings with their envelopes rescaled to the file's rate.
 */
#include "extraction/job/KickDefaults.h"

namespace KickDefaults
{
int initialEndSample (juce::int64 lengthInSamples, double sampleRate)
{
    const auto section = static_cast<juce::int64> (sampleRate * initialSectionMilliseconds / 1000.0);
    // At 48000 Hz the section is 7200 samples, so a 5000-sample file ends at 4999.
    return static_cast<int> (juce::jmin (lengthInSamples - 1, section));
}

ExtractionParameters request (int startSample, int endSample, double sampleRate)
{
    ExtractionParameters p;
    p.startSample = startSample;
    p.endSample = endSample;
    p.settings = KickSettings::defaults();
    p.settings.rescaleEnvelopes (sampleRate / KickSettings::defaultEnvelopeSampleRate);
    return p;
}
} // namespace KickDefaults

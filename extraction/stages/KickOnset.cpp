#include "extraction/stages/KickOnset.h"

#include "extraction/analysis/KickFinder.h"

Onset detectKickOnset (const juce::AudioBuffer<float>& region, double sampleRate)
{
    const int kickStart = KickFinder::findKickInRegion (region, sampleRate);
    if (kickStart < 0)
        return detectOnset (region, sampleRate);

    Onset onset;
    onset.onsetIndex = kickStart;
    // The flux peak anchors the cutoff curve on the attack; a soft attack's flux is low and may
    // fall at once, which puts the anchor on the onset itself, where that attack is.
    const auto flux = spectralFluxCurve (region, sampleRate);
    for (size_t i = (size_t) kickStart + 1; i < flux.size(); ++i)
        if (flux[i - 1] > flux[i])
        {
            onset.fluxPeakIndex = (int) i;
            break;
        }
    return onset;
}

Onset detectOnsetBy (OnsetRule rule, const juce::AudioBuffer<float>& region, double sampleRate)
{
    return rule == OnsetRule::kick ? detectKickOnset (region, sampleRate) : detectOnset (region, sampleRate);
}

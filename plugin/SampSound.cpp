/*
 * Accepts every note and channel, so any MIDI note triggers the kick.
 */
#include "plugin/SampSound.h"

bool SampSound::appliesToNote (int)
{
    return true;
}

bool SampSound::appliesToChannel (int)
{
    return true;
}

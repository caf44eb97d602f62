#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The extraction job announces results through change messages, which need JUCE's message loop;
// one initialiser for the whole run keeps the message manager alive across tests.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}

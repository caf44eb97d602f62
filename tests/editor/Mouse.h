#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Mouse events as the framework delivers them, for driving components' handlers directly. Positions
    are given in the coordinates of `relativeTo` (a handle's parent, say), so that a drag of several
    steps follows a handle that moves under the mouse. */
namespace Mouse
{
inline juce::MouseEvent event (juce::Component& target, juce::Component& relativeTo,
                               juce::Point<int> position, juce::Point<int> downAt, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(),
             position.toFloat(),
             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
             0.0f,
             0.0f,
             0.0f,
             0.0f,
             0.0f,
             &relativeTo,
             &target,
             now,
             downAt.toFloat(),
             now,
             clicks,
             position != downAt };
}

/** Presses on `target` at `from` and drags through each point of `path` (all in the coordinates of
    `relativeTo`), then releases. */
template <typename Target>
void drag (Target& target, juce::Component& relativeTo, juce::Point<int> from,
           std::initializer_list<juce::Point<int>> path)
{
    target.mouseDown (event (target, relativeTo, from, from));

    for (auto to : path)
        target.mouseDrag (event (target, relativeTo, to, from));

    target.mouseUp (event (target, relativeTo, path.size() > 0 ? *(path.end() - 1) : from, from));
}

/** Holds the alt (option) key down for as long as it lives. */
struct AltHeld
{
    AltHeld() { juce::ModifierKeys::currentModifiers = juce::ModifierKeys (juce::ModifierKeys::altModifier); }
    ~AltHeld() { juce::ModifierKeys::currentModifiers = juce::ModifierKeys(); }
};
} // namespace Mouse

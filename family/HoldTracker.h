#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace family
{
// Remembers the component on which the current mouse press began; empty when no
// press is held. Add it as a mouse listener (with nested children) to a parent.
class HoldTracker : public juce::MouseListener
{
public:
    void mouseDown (const juce::MouseEvent& e) override { held = e.eventComponent; }
    void mouseUp (const juce::MouseEvent&) override { held = nullptr; }

    juce::Component::SafePointer<juce::Component> held;
};
} // namespace family

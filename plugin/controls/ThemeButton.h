#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The circular light/dark button in the header. Its click is wired by the editor.
class ThemeButton : public juce::Button
{
public:
    ThemeButton();

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ThemeButton)
};

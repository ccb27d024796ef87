#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The circular "?" button that switches pop-up help on and off for every plug-in
// of the family. The kit's tip window recognises it by its name "help" and keeps
// explaining it while help is off.
class HelpButton : public juce::Button
{
public:
    HelpButton();

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

protected:
    using juce::Button::clicked;
    void clicked() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HelpButton)
};

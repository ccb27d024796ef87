#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// A pill-shaped row of segments, one of them selected. A segment is picked when
// the mouse is released over it; pressing alone does nothing.
class SegmentedSwitch : public juce::Component, public juce::SettableTooltipClient
{
public:
    explicit SegmentedSwitch (juce::StringArray segmentTexts);

    // Selects the segment (clamped), repaints, then tells onPick with the index as given.
    virtual void userPicked (int index);

    // The segment under an x position in this switch's pixels.
    int segmentAt (int x) const noexcept;

    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    std::function<void (int)> onPick;
    juce::StringArray items;
    int selected = 0;
    int hoverIndex = -1;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SegmentedSwitch)
};

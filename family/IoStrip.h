#pragma once

#include "FamilyLookAndFeel.h"
#include "IoStage.h"

#include <memory>

namespace family
{
// The strip's look: the family look with a slimmer linear slider.
class StripLook : public FamilyLookAndFeel
{
public:
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    int getSliderThumbRadius (juce::Slider&) override;
};

// The bypass switch: an outline when off, a red pill when bypass is engaged.
class BypassToggle : public juce::ToggleButton
{
public:
    BypassToggle() : juce::ToggleButton ("Bypass") {}
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};

// The band under the product's content: input gain, gain match with its readout,
// bypass and output gain, bound to the host's parameters.
class IoStrip : public juce::Component, public juce::Timer
{
public:
    class MatchButton : public juce::ToggleButton
    {
    public:
        MatchButton() : juce::ToggleButton ("Match") {}
    };

    explicit IoStrip (IoHost& host);
    ~IoStrip() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    // The readout for a correction of `db`: sign (U+2212 for negative), one decimal, " dB".
    static juce::String matchText (float db);

    IoHost& host;
    StripLook look;
    juce::Slider inSlider, outSlider;
    MatchButton matchButton;
    BypassToggle bypassButton;
    juce::Rectangle<int> matchLabelArea;
    juce::AudioProcessorValueTreeState::SliderAttachment inAttachment, outAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> matchAttachment, bypassAttachment;

private:
    bool showsMatch() const { return host.ioHasMatch(); }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IoStrip)
};
} // namespace family

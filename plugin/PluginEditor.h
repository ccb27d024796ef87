#pragma once

#include "PluginProcessor.h"
#include "controls/FocusStrip.h"
#include "controls/HelpButton.h"
#include "controls/SegmentedSwitch.h"
#include "controls/ThemeButton.h"

#include "FamilyLookAndFeel.h"
#include "HoldTracker.h"
#include "PopupHelp.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// The content of the plug-in window (760 × 620): three knobs, the focus curve,
// the noise-source switch, Learn and Listen, the theme and help buttons, and the
// painted picture of the sound and the noise. The scaling window puts the I/O
// strip and the meters around it.
class WendleAudioProcessorEditor : public juce::Component, public juce::Timer
{
public:
    static constexpr int contentWidth = 760;
    static constexpr int contentHeight = 620;

    explicit WendleAudioProcessorEditor (WendleAudioProcessor&);
    ~WendleAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    // The knobs' value texts.
    static juce::String reductionText (double percent);
    static juce::String thresholdText (double decibels);

    // The status line under the picture and whether it is drawn in the accent colour.
    juce::String statusText() const;
    bool statusIsAccent() const;

    // Opacity of the orange noise fill and thickness of its line, by guide state.
    float noiseFillAlpha() const noexcept;
    float noiseLineThickness() const noexcept;

    WendleAudioProcessor& processor;
    FamilyLookAndFeel look;
    family::HelpTooltipWindow tips;
    juce::Slider reduceSlider;
    juce::Slider thresholdSlider;
    juce::Slider voiceSlider;
    FocusStrip focusStrip;
    SegmentedSwitch modeSwitch;
    juce::ToggleButton learnButton;
    juce::ToggleButton listenButton;
    ThemeButton themeButton;
    HelpButton helpButton;

    // Where resized() put the window's parts, in content coordinates.
    struct Layout
    {
        juce::Rectangle<int> card, control, picture, reduceCell, thresholdCell, voiceCell, status, sourceCaption;
    };
    const Layout& layoutAreas() const noexcept { return layout; }

    // Whether the host has been calling (the block counter moved within the last four ticks).
    bool isAudioRunning() const noexcept { return audioRunning; }

    // The guide drawn over the picture while a control is held, and its text.
    bool isGuideShown() const noexcept { return guideActive; }
    const juce::String& guideMessage() const noexcept { return guideText; }

    // Follows which control the mouse holds; the window listens to every child through it.
    family::HoldTracker& heldControl() noexcept { return holdTracker; }

private:
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> reduceAttachment, thresholdAttachment,
        voiceAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> listenAttachment;
    Layout layout;
    bool audioRunning = false;
    family::HoldTracker holdTracker;
    bool guideActive = false;
    juce::String guideText;
    int lastBlockCount = 0;
    int staleTicks = 0;
    float guideLevel = 1.0f;

    void setMode (float normalisedValue);
    void updateGuide();
    bool guideMatches (juce::Component& control, juce::Component* held) const;

    void paintHeader (juce::Graphics&, const FamilyPalette&);
    void paintPicture (juce::Graphics&, const FamilyPalette&);
    void paintGuide (juce::Graphics&, const FamilyPalette&);
    void paintStatus (juce::Graphics&, const FamilyPalette&);
    void paintControlPanel (juce::Graphics&, const FamilyPalette&);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WendleAudioProcessorEditor)
};

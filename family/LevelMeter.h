#pragma once

#include "FamilyLookAndFeel.h"
#include "IoStage.h"

namespace family
{
// One of the two meters beside the product's content: per-channel peak bars on a
// 0 .. -60 dBFS scale with two-second hold lines, the loudest peak so far (click
// to reset), the peak/true-peak word (click to switch) and the over mark. It
// drains one meter tap of the I/O stage every 33 ms.
class LevelMeter : public juce::Component, public juce::SettableTooltipClient, public juce::Timer
{
public:
    LevelMeter (IoHost& host, bool isOutput, int topInset, int bottomInset);

    void timerCallback() override;
    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;

    // TQ_PICTURE in the environment (any value): soft-knee levels and no over mark,
    // for pictures of loud material.
    static bool pictureMode();

    // The peak number: "-inf", or dBFS with one decimal.
    static juce::String numberText (float peakSoFar);

    // Empties the number, the over mark and the hold lines.
    void resetPeaks();

    IoHost& host;
    FamilyLookAndFeel look;
    bool isOutput;
    int topInset;
    int bottomInset;
    int numBars = 2;
    int ticks = 0;
    float peakSoFar = 0.0f;
    int overTicks = 0;
    float bar[2] { -120.0f, -120.0f };
    float hold[2] { -120.0f, -120.0f };
    int holdAge[2] { 0, 0 };

private:
    IoStage::MeterTap& tap() { return isOutput ? host.ioStage().outTap : host.ioStage().inTap; }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelMeter)
};
} // namespace family

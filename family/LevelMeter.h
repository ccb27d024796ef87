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

    // What the meter shows (the output, else the input): bars (1 or 2), each bar's level and hold line in
    // dB, the loudest sample peak so far (linear) and the ticks the over mark
    // stays lit.
    bool measuresOutput() const noexcept { return isOutput; }
    int bars() const noexcept { return numBars; }
    float barLevel (int channel) const noexcept { return bar[channel > 0 ? 1 : 0]; }
    float holdLevel (int channel) const noexcept { return hold[channel > 0 ? 1 : 0]; }
    float peak() const noexcept { return peakSoFar; }
    int overMarkTicks() const noexcept { return overTicks; }

    FamilyLookAndFeel look; // the palette source, following the host's theme

private:
    IoHost& host;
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

    IoStage::MeterTap& tap() { return isOutput ? host.ioStage().outTap : host.ioStage().inTap; }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelMeter)
};
} // namespace family

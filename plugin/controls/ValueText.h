#pragma once

#include <juce_core/juce_core.h>

#include <cmath>

// The texts the editor shows for its values (knob text boxes, the guide line and
// the focus strip's point label).
namespace tq
{
// "off" below half a percent, else the whole percent, ties to the even number.
inline juce::String percentText (double value)
{
    if (value < 0.5)
        return "off";
    return juce::String ((int) std::nearbyint (value)) + " %";
}

// One decimal and " dB", with a "+" only above 0.05 dB, so that values that
// round to zero never carry a sign.
inline juce::String decibelText (double value)
{
    auto number = juce::String::formatted ("%.1f", value);
    if (number == "-0.0")
        number = "0.0";
    return (value > 0.05 ? "+" : "") + number + " dB";
}
} // namespace tq

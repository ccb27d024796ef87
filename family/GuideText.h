#pragma once

#include <juce_core/juce_core.h>

namespace family
{
// The one-line readout of the control under the mouse: the title in upper case,
// two spaces, then the value as it is.
inline juce::String guideText (const juce::String& title, const juce::String& value)
{
    return title.toUpperCase() + "  " + value;
}
} // namespace family

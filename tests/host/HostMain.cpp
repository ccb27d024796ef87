#include "HostX11.h"

#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    // Before JUCE or the plug-in open their own connections to the display.
    tq::host::x11::prepareForWindows();
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}

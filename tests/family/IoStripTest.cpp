/*
 * Checks the strip of level controls from the outside: its readout text, its layout, its links to
 * the host's parameters and its painted bypass colour. Apart from the text test, each case builds
 * a fake host first and then a strip that refers to it, so the host outlives the strip. Values are
 * pushed through the controls and read back from the host's parameters, while the paint test
 * renders into an off-screen image and needs no window.
 */
#include "family/KitSupport.h"

#include "IoStrip.h"

#include <gtest/gtest.h>

using namespace tq::test;

TEST (IoStrip, ReadoutShowsSignOneDecimalAndUnit)
{
    const juce::String minus (juce::CharPointer_UTF8 ("\xe2\x88\x92"));
    // The sign follows the value before rounding: -0.02 rounds to 0.0 but keeps its minus, while
    // exact zero gets a plus.
    const std::pair<float, juce::String> cases[] = {
        { 3.2f, "+3.2 dB" },   { -0.5f, minus + "0.5 dB" },    { 0.0f, "+0.0 dB" },
        { 24.0f, "+24.0 dB" }, { -12.34f, minus + "12.3 dB" }, { -0.02f, minus + "0.0 dB" },
    };
    for (const auto& [db, text] : cases)
        EXPECT_EQ (family::IoStrip::matchText (db), text) << db;
    EXPECT_EQ (family::IoStrip::matchText (-1.0f).toUTF32()[0], (juce::juce_wchar) 0x2212);
}

TEST (IoStrip, LayoutWithAndWithoutGainMatch)
{
    struct Case
    {
        bool match;
        juce::Rectangle<int> matchButton, label, bypass;
    };
    // Each group is centred in the 888-pixel width, at x = 444. With match it runs from 315 to 489
    // + 84 = 573, and without it the bypass button alone runs from 402 to 486.
    const Case cases[] = {
        { true, { 315, 25, 80, 28 }, { 403, 25, 66, 28 }, { 489, 25, 84, 28 } },
        { false, {}, {}, { 402, 25, 84, 28 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.match ? "with match" : "without match");
        FakeHost host (c.match);
        family::IoStrip strip (host);
        strip.setSize (888, 78);
        EXPECT_EQ (strip.inSlider.getBounds(), juce::Rectangle<int> (4, 6, 56, 60));
        EXPECT_EQ (strip.outSlider.getBounds(), juce::Rectangle<int> (828, 6, 56, 60));
        EXPECT_EQ (strip.bypassButton.getBounds(), c.bypass);
        EXPECT_EQ (strip.matchButton.isVisible(), c.match);
        EXPECT_EQ (strip.matchAttachment != nullptr, c.match);
        if (c.match)
        {
            EXPECT_EQ (strip.matchButton.getBounds(), c.matchButton);
            EXPECT_EQ (strip.matchLabelArea, c.label);
        }
    }
}

TEST (IoStrip, ControlsDriveTheHostsParameters)
{
    FakeHost host;
    // The value is set before the strip exists, so the slider has to pick it up while being built.
    // The call takes a normalised value, hence the conversion from 6 dB.
    host.parameters.getParameter ("inGain")->setValueNotifyingHost (
        host.parameters.getParameterRange ("inGain").convertTo0to1 (6.0f));
    family::IoStrip strip (host);
    strip.setSize (888, 78);

    EXPECT_DOUBLE_EQ (strip.inSlider.getValue(), 6.0);
    EXPECT_EQ (strip.inSlider.getTextFromValue (6.0), "6.0 dB");
    EXPECT_DOUBLE_EQ (strip.inSlider.getDoubleClickReturnValue(), 0.0); // the parameter's default
    EXPECT_TRUE (strip.inSlider.isDoubleClickReturnEnabled());

    // Synchronous notification makes the parameter change before the next line reads it, with no
    // message loop running.
    strip.inSlider.setValue (strip.inSlider.getValueFromText ("3"), juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (host.parameters.getRawParameterValue ("inGain")->load(), 3.0f);
    strip.outSlider.setValue (-2.5, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (host.parameters.getRawParameterValue ("out")->load(), -2.5f); // the host's output ID

    for (auto* b : { (juce::Button*) &strip.matchButton, (juce::Button*) &strip.bypassButton })
    {
        EXPECT_FALSE (b->getWantsKeyboardFocus());
        EXPECT_FALSE (b->getMouseClickGrabsKeyboardFocus());
    }
    strip.matchButton.setToggleState (true, juce::sendNotificationSync);
    strip.bypassButton.setToggleState (true, juce::sendNotificationSync);
    EXPECT_GT (host.parameters.getRawParameterValue ("gainMatch")->load(), 0.5f);
    EXPECT_GT (host.parameters.getRawParameterValue ("bypass")->load(), 0.5f);
}

TEST (IoStrip, BypassPaintsRedOnlyWhenEngaged)
{
    FakeHost host;
    family::IoStrip strip (host);
    strip.setSize (888, 78);

    const auto centreOfBypass = [&] {
        juce::Image image (juce::Image::ARGB, 888, 78, true);
        juce::Graphics g (image);
        strip.paintEntireComponent (g, false);
        const auto b = strip.bypassButton.getBounds();
        // Reads one pixel 6 in from the button's left edge at mid-height. The colours are compared
        // exactly, so text or a blended edge reaching that spot would fail the test.
        return image.getPixelAt (b.getX() + 6, b.getCentreY());
    };
    EXPECT_EQ (centreOfBypass().getARGB(), strip.look.palette.backgroundLow.getARGB());
    // No listener is told, so the colour has to come from the button's own toggle state at paint
    // time.
    strip.bypassButton.setToggleState (true, juce::dontSendNotification);
    EXPECT_EQ (centreOfBypass().getARGB(), strip.look.palette.alert.getARGB());
}

/*
 * Exercises the editor's small controls by themselves, without an editor window around them, by
 * calling their mouse handlers with made-up events. The focus strip tests follow a press from the
 * mouse event into a processor parameter, on to the host's event log, and back into the values the
 * strip keeps. The switch and button tests need no processor and look at picks, hover and the
 * stored help setting. The value texts and the curve are checked by calling the formatting and
 * geometry functions directly with worked numbers.
 */
#include "EditorSupport.h"

#include "controls/FocusStrip.h"
#include "controls/HelpButton.h"
#include "controls/SegmentedSwitch.h"
#include "controls/ThemeButton.h"
#include "controls/ValueText.h"

#include "PopupHelp.h"

#include <gtest/gtest.h>

using namespace tq::test;

namespace
{
// The literal coordinates in the cases hold only at this size: x = 255 is midway between points 2
// and 3, and y = 26 is 0 dB.
constexpr int stripWidth = 680;
constexpr int stripHeight = 52;

float pointX (int index)
{
    return FocusStrip::pointX (index, (float) stripWidth);
}

// Points count from 0 but the parameter IDs from 1, so point 0 is "focus1" and point 7 is
// "focus8". The pointer is dereferenced unchecked, so `point` has to name an existing parameter.
juce::RangedAudioParameter& focusParameter (WendleAudioProcessor& p, int point)
{
    return *p.parameters.getParameter ("focus" + juce::String (point + 1));
}

// A processor and a strip at the editor's size, with the host's view of both.
struct StripFixture
{
    StripFixture()
    {
        strip.setSize (stripWidth, stripHeight);
        processor.addListener (&host);
    }
    // Runs before the members are destroyed. `host` goes first of them, so without this the
    // processor would be left with a pointer to a dead listener.
    ~StripFixture() { processor.removeListener (&host); }

    // getValue() is the host's 0..1 value, so it is converted back to dB.
    float focusDb (int point)
    {
        return focusParameter (processor, point).convertFrom0to1 (focusParameter (processor, point).getValue());
    }

    // Declared before the strip, which is built on its parameters and has to be destroyed before
    // them.
    WendleAudioProcessor processor;
    FocusStrip strip { processor.parameters };
    HostLog host;
};
} // namespace

//==============================================================================
TEST (EditorFocusStrip, PressAndDragMoveOnePointInsideOneGesture)
{
    struct Case
    {
        const char* what;
        juce::Point<float> press;
        std::vector<juce::Point<float>> drags;
        int point;
        float valueDb;
    };
    // Height maps linearly onto 24 dB: y = 13 gives 12 - 24 * 13 / 52 = 6 dB, and y = 39 gives -6
    // dB. Sideways movement only matters for the press, which chooses the point.
    const Case cases[] {
        { "a press halfway between points 2 and 3 grabs point 2", { 255.0f, 0.0f }, {}, 2, 12.0f },
        { "a press on the bottom edge sets -12 dB", { pointX (6), 52.0f }, {}, 6, -12.0f },
        { "dragging point 5 sideways over point 6 keeps point 5",
          { pointX (5), 26.0f },
          { { pointX (6), 20.0f }, { pointX (7) + 30.0f, 13.0f } },
          5,
          6.0f },
        { "dragging above the strip clamps to +12 dB", { pointX (0), 26.0f }, { { pointX (0), -40.0f } }, 0, 12.0f },
        { "dragging below the strip clamps to -12 dB", { pointX (7), 26.0f }, { { pointX (7), 90.0f } }, 7, -12.0f },
        { "a press far from every point still grabs the nearest", { 1.0f, 39.0f }, {}, 0, -6.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        StripFixture f;
        f.strip.mouseDown (mouseAt (f.strip, c.press.x, c.press.y));
        for (auto d : c.drags)
        {
            f.strip.mouseDrag (mouseAt (f.strip, d.x, d.y));
            EXPECT_EQ (f.strip.dragIndex, c.point);
        }
        EXPECT_EQ (f.strip.activeIndex(), c.point);
        // The release is sent at the press position, not where the drag ended. Point 5 still has
        // to read 6 dB afterwards, although the release is at y = 26, so letting go must not set a
        // value.
        f.strip.mouseUp (mouseAt (f.strip, c.press.x, c.press.y));
        EXPECT_EQ (f.strip.dragIndex, -1);

        // All points are checked, so a drag that passes over a neighbour and moves it fails here.
        // The strip's own copy has to agree with the parameter far more closely than the parameter
        // with the expected value.
        for (int i = 0; i < FocusStrip::numPoints; ++i)
        {
            const float expected = i == c.point ? c.valueDb : 0.0f;
            EXPECT_NEAR (f.focusDb (i), expected, 0.051f) << "point " << i;
            EXPECT_NEAR (f.strip.values[(size_t) i], f.focusDb (i), 1.0e-4f) << "point " << i;
        }

        const int index = focusParameter (f.processor, c.point).getParameterIndex();
        EXPECT_TRUE (f.host.gesturesPaired());
        EXPECT_EQ (f.host.count (HostLog::Kind::begin, index), 1);
        EXPECT_EQ (f.host.count (HostLog::Kind::end, index), 1);
        // Changes count too, not only the begin and end of the gesture: nothing may be reported
        // for another parameter.
        for (const auto& e : f.host.events)
            EXPECT_EQ (e.index, index);
    }
}

TEST (EditorFocusStrip, DoubleClickResetsThePointWithOneCompleteGesture)
{
    StripFixture f;
    // Index 3 counts from zero, so this is "focus4".
    auto& third = focusParameter (f.processor, 3);
    third.setValueNotifyingHost (third.convertTo0to1 (5.0f));
    // Drops the change made by the line above, which did not come from the mouse.
    f.host.events.clear();

    // The framework's order for a double-click: down, up, down, double-click, up.
    const float x = pointX (3) + 20.0f;
    // This press already moves the point, to 12 - 24 * 10 / 52, about 7.4 dB, so the double-click
    // has something to undo. 20 px beside the point is still nearest to it.
    f.strip.mouseDown (mouseAt (f.strip, x, 10.0f));
    f.strip.mouseUp (mouseAt (f.strip, x, 10.0f));
    f.strip.mouseDown (mouseAt (f.strip, x, 10.0f, 2));
    // Marks the end of the log so far, so that `reset` holds just what mouseDoubleClick() itself
    // reports.
    const auto before = f.host.events.size();
    f.strip.mouseDoubleClick (mouseAt (f.strip, x, 10.0f, 2));
    const std::vector<HostLog::Event> reset (f.host.events.begin() + (long) before, f.host.events.end());
    f.strip.mouseUp (mouseAt (f.strip, x, 10.0f, 2));

    const int index = third.getParameterIndex();
    ASSERT_EQ (reset.size(), 3u);
    EXPECT_EQ (reset[0].kind, HostLog::Kind::begin);
    EXPECT_EQ (reset[1].kind, HostLog::Kind::change);
    // The host's value for 0 dB, the middle of -12 to +12.
    EXPECT_FLOAT_EQ (reset[1].value, 0.5f);
    EXPECT_EQ (reset[2].kind, HostLog::Kind::end);
    for (const auto& e : reset)
        EXPECT_EQ (e.index, index);

    EXPECT_FLOAT_EQ (f.focusDb (3), 0.0f);
    EXPECT_FLOAT_EQ (f.strip.values[3], 0.0f);
    // Counted over the whole sequence, both presses included, so a begin without its end shows up
    // here.
    EXPECT_EQ (f.host.count (HostLog::Kind::begin, index), f.host.count (HostLog::Kind::end, index));
}

TEST (EditorFocusStrip, FollowsHostAutomationWithoutTheMouse)
{
    StripFixture f;
    auto& third = focusParameter (f.processor, 2);
    third.setValueNotifyingHost (third.convertTo0to1 (7.5f));
    // No message loop runs in between, so the strip has to be up to date as soon as the parameter
    // call returns. Automation must not mark a point as active either.
    EXPECT_NEAR (f.strip.values[2], 7.5f, 1.0e-4f);
    EXPECT_EQ (f.strip.activeIndex(), -1);

    // A strip built later starts from the current values.
    FocusStrip late (f.processor.parameters);
    EXPECT_NEAR (late.values[2], 7.5f, 1.0e-4f);
}

TEST (EditorFocusStrip, HoverMarksTheNearestPointUntilTheMouseLeaves)
{
    StripFixture f;
    f.strip.mouseMove (mouseAt (f.strip, pointX (4) + 40.0f, 30.0f));
    EXPECT_EQ (f.strip.hoverIndex, 4);
    EXPECT_EQ (f.strip.activeIndex(), 4);
    f.strip.mouseExit (mouseAt (f.strip, 700.0f, 30.0f));
    EXPECT_EQ (f.strip.hoverIndex, -1);
    // Hovering is display only and must not reach the host.
    EXPECT_TRUE (f.host.events.empty());
}

TEST (EditorFocusStrip, CurveAndGeometry)
{
    // The counts fit one segment per 3 px, rounded down, with at least 8: 680 / 3 gives 226, 27
    // gives 9, and 26 would give 8 anyway. Width 0 still gets 8.
    const std::pair<int, int> segments[] { { 680, 226 }, { 27, 9 }, { 26, 8 }, { 0, 8 } };
    for (auto [width, expected] : segments)
        EXPECT_EQ (FocusStrip::curveSegments (width), expected) << "width " << width;

    EXPECT_FLOAT_EQ (FocusStrip::valueToY (12.0f, 52.0f), 0.0f);
    EXPECT_FLOAT_EQ (FocusStrip::valueToY (0.0f, 52.0f), 26.0f);
    EXPECT_FLOAT_EQ (FocusStrip::valueToY (-12.0f, 52.0f), 52.0f);

    std::array<float, FocusStrip::numPoints> flat {};
    std::array<float, FocusStrip::numPoints> peak {};
    peak[3] = 12.0f;
    const float w = (float) stripWidth;
    struct Case
    {
        // A reference, so `flat` and `peak` must outlive the table.
        const std::array<float, FocusStrip::numPoints>& values;
        float x, expected;
    };
    // Between two points the curve follows smoothstep, 3t^2 - 2t^3. A quarter of the way that is
    // 0.1875 - 0.03125 = 0.15625, so 1.875 dB of the 12.
    const Case cases[] {
        { flat, 0.0f, 0.0f },
        { flat, 333.0f, 0.0f },
        { peak, pointX (3), 12.0f },
        { peak, pointX (2), 0.0f },
        { peak, pointX (4), 0.0f },
        { peak, (pointX (2) + pointX (3)) / 2.0f, 6.0f }, // smoothstep's middle
        { peak, pointX (2) + 0.25f * (pointX (3) - pointX (2)), 12.0f * 0.15625f },
        { peak, 0.0f, 0.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (FocusStrip::curveValue (c.values, c.x, w), c.expected, 1.0e-4f) << "x " << c.x;

    std::array<float, FocusStrip::numPoints> ends {};
    ends[0] = -4.0f;
    ends[7] = 9.0f;
    EXPECT_FLOAT_EQ (FocusStrip::curveValue (ends, 2.0f, w), -4.0f); // flat left of the first point
    EXPECT_FLOAT_EQ (FocusStrip::curveValue (ends, w, w), 9.0f);     // and right of the last
}

TEST (EditorValueText, PointLabelsAndKnobTexts)
{
    struct Case
    {
        double value;
        const char* text;
    };
    // The sign is taken from the rounded value: 0.04 and -0.04 both read "0.0 dB" without a sign,
    // while 0.06 rounds up to "+0.1 dB".
    const Case decibels[] {
        { 3.0, "+3.0 dB" },  { 0.0, "0.0 dB" },  { -2.5, "-2.5 dB" },   { 0.04, "0.0 dB" },   { 0.06, "+0.1 dB" },
        { -3.5, "-3.5 dB" }, { 2.0, "+2.0 dB" }, { -12.0, "-12.0 dB" }, { 12.0, "+12.0 dB" }, { -0.04, "0.0 dB" },
    };
    for (const auto& c : decibels)
        EXPECT_EQ (tq::decibelText (c.value), c.text) << c.value;

    // Anything below 0.5 reads "off". From there halves go to the even neighbour, so 0.5 is "0 %",
    // 62.5 is "62 %" and 63.5 is "64 %".
    const Case percents[] {
        { 0.0, "off" },   { 0.4, "off" },   { 0.5, "0 %" },    { 0.6, "1 %" },     { 60.0, "60 %" },
        { 62.5, "62 %" }, { 63.5, "64 %" }, { 99.5, "100 %" }, { 100.0, "100 %" },
    };
    for (const auto& c : percents)
        EXPECT_EQ (tq::percentText (c.value), c.text) << c.value;
}

//==============================================================================
TEST (EditorSwitch, PicksTheSegmentUnderTheReleaseOnly)
{
    struct Case
    {
        const char* what;
        int pressX, releaseX, releaseY;
        int picked; // -1: nothing picked
    };
    // Two items share 156 px, 78 each, so x = 77 is the last pixel of the first and x = 156 is
    // already outside. With a height of 30, y = 30 is outside too. Where the press landed does not
    // affect the pick.
    const Case cases[] {
        { "x = 77 is Auto", 77, 77, 15, 0 },
        { "x = 78 is Learned", 78, 78, 15, 1 },
        { "pressed on Auto, released on Learned", 20, 120, 15, 1 },
        { "pressed on Learned, released right of the switch", 120, 156, 15, -1 },
        { "released below the switch", 120, 120, 30, -1 },
        { "released left of the switch", 20, -1, 15, -1 },
        { "the selected segment again still picks", 20, 0, 0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SegmentedSwitch modeSwitch ({ "Auto", "Learned" });
        modeSwitch.setSize (156, 30);
        std::vector<int> picks;
        modeSwitch.onPick = [&] (int i) { picks.push_back (i); };

        modeSwitch.mouseDown (mouseAt (modeSwitch, (float) c.pressX, 15.0f));
        EXPECT_TRUE (picks.empty()); // nothing happens on press
        modeSwitch.mouseUp (mouseAt (modeSwitch, (float) c.releaseX, (float) c.releaseY));

        if (c.picked < 0)
        {
            // The selection starts at 0, so finding 0 here means the cancelled release left it
            // alone.
            EXPECT_TRUE (picks.empty());
            EXPECT_EQ (modeSwitch.selected, 0);
        }
        else
        {
            EXPECT_EQ (picks, std::vector<int> { c.picked });
            EXPECT_EQ (modeSwitch.selected, c.picked);
        }
    }
}

TEST (EditorSwitch, HoverFollowsTheMouseWithAPointingHand)
{
    SegmentedSwitch modeSwitch ({ "Auto", "Learned" });
    modeSwitch.setSize (156, 30);
    EXPECT_EQ (modeSwitch.hoverIndex, -1);
    modeSwitch.mouseMove (mouseAt (modeSwitch, 100.0f, 10.0f));
    EXPECT_EQ (modeSwitch.hoverIndex, 1);
    EXPECT_EQ (modeSwitch.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    modeSwitch.mouseExit (mouseAt (modeSwitch, 200.0f, 10.0f));
    EXPECT_EQ (modeSwitch.hoverIndex, -1);

    // Picks are clamped to the items; an empty switch still answers.
    modeSwitch.userPicked (5);
    EXPECT_EQ (modeSwitch.selected, 1);
    SegmentedSwitch empty ({});
    empty.setSize (100, 20);
    // Without items there is no last index to clamp to, yet both calls have to settle on 0.
    EXPECT_EQ (empty.segmentAt (50), 0);
    empty.userPicked (0);
    EXPECT_EQ (empty.selected, 0);
}

//==============================================================================
TEST (EditorHelpButton, SwitchesHelpAtOnceAndAlwaysExplainsItself)
{
    HelpButton help;
    ThemeButton theme;
    EXPECT_EQ (help.getName(), "help");
    EXPECT_EQ (help.getTooltip(), "Pop-up help: on or off");
    EXPECT_EQ (theme.getName(), "theme");
    EXPECT_EQ (theme.getTooltip(), "Switch light / dark");
    // The casts give the list a single element type.
    for (juce::Button* b : { (juce::Button*) &help, (juce::Button*) &theme })
    {
        EXPECT_FALSE (b->getWantsKeyboardFocus());
        EXPECT_FALSE (b->getMouseClickGrabsKeyboardFocus());
    }

    juce::Slider other;
    const bool before = family::helpOn();
    // Switches to the opposite and then back, so the shared setting ends as the test found it.
    for (const bool expected : { ! before, before })
    {
        click (help);
        EXPECT_EQ (family::helpOn(), expected); // no wait for the cache
        family::detail::clearHelpCache();
        EXPECT_EQ (family::helpOn(), expected); // and it is in the shared file
        // Its own tip stays allowed with help off, or nothing would tell the user how to get help
        // back.
        EXPECT_TRUE (family::HelpTooltipWindow::tipAllowed (help));
        EXPECT_EQ (family::HelpTooltipWindow::tipAllowed (other), expected);
    }
}

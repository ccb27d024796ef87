/*
 * Checks the pop-up help switch, the rule for which tips stay when it is off, and the printed list
 * of controls and their tips. The help setting is read from the shared file through a cache
 * lasting half a second, so tests write the file behind the cache or clear the cache to tell the
 * two apart. Times are passed in as numbers and the audit's timer callback is called by hand, so
 * nothing waits. The audit prints to stdout, which is captured and compared as text.
 */
#include "family/KitSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <typeinfo>

using namespace tq::test;

namespace
{
class PopupHelpTest : public ::testing::Test
{
protected:
    SettingsSandbox sandbox;
};

std::string typeName (const juce::Component& c)
{
    // Returns the compiler's raw name, such as "N4juce6SliderE" for juce::Slider under GCC and
    // Clang. The expected audit text relies on that form.
    return typeid (c).name();
}

std::string captureAudit (juce::Component& parent)
{
    testing::internal::CaptureStdout();
    family::auditTooltips (parent, 0);
    // Pushes anything still buffered into the capture before it is read back.
    std::fflush (stdout);
    return testing::internal::GetCapturedStdout();
}

// Sets an environment variable for one scope.
struct ScopedEnv
{
    ScopedEnv (const char* n, const char* value) : name (n)
    {
        // Copied into a string, because the setenv call below may invalidate the pointer getenv
        // returned. The optional keeps "not set" apart from "set to nothing", a difference the
        // audit depends on.
        if (const char* old = std::getenv (name))
            previous = old;
        // A null value removes the variable for the scope instead of setting it.
        if (value != nullptr)
            ::setenv (name, value, 1);
        else
            ::unsetenv (name);
    }
    ~ScopedEnv()
    {
        if (previous.has_value())
            ::setenv (name, previous->c_str(), 1);
        else
            ::unsetenv (name);
    }
    // Just the pointer is kept and the destructor uses it again, so the name must outlive this
    // object; a string literal does.
    const char* name;
    std::optional<std::string> previous;
};
} // namespace

TEST_F (PopupHelpTest, HelpIsReadAtMostEveryHalfSecond)
{
    // 256 ms after this start the 32-bit counter is back at 0, so t + 500 is the small number 244.
    // The age of the cached value must therefore be found by unsigned subtraction; comparing the
    // times directly would go wrong here.
    const juce::uint32 t = 0xFFFFFF00u;         // the window spans the counter's wrap
    EXPECT_TRUE (family::detail::helpOnAt (t)); // no file: on

    SettingsSandbox::writeShared ("help", false); // behind the cache's back
    struct Step
    {
        juce::uint32 now;
        bool expected;
    };
    // An age of exactly 500 ms still counts as fresh, and 501 is the first that causes a new read.
    const Step steps[] = { { t + 1, true }, { t + 500, true }, { t + 501, false } };
    for (const auto& s : steps)
        EXPECT_EQ (family::detail::helpOnAt (s.now), s.expected) << "at +" << (juce::uint32) (s.now - t);

    SettingsSandbox::writeShared ("help", true);
    // The age counts from the last read of the file, not from the last question: t + 1000 is 499
    // ms after the read at t + 501, and t + 1002 is 501 ms after it.
    EXPECT_FALSE (family::detail::helpOnAt (t + 1000)); // cached from +501
    EXPECT_TRUE (family::detail::helpOnAt (t + 1002));
}

TEST_F (PopupHelpTest, TheSwitchTakesEffectAtOnce)
{
    ASSERT_TRUE (family::helpOn()); // now cached for half a second
    // Must update the cache as well as the file, or the next question would still get the old
    // answer for up to half a second.
    family::setHelpOn (false);
    EXPECT_FALSE (family::helpOn());
    EXPECT_EQ (SettingsSandbox::readShared ("help"), "0");

    family::setHelpOn (true);
    EXPECT_TRUE (family::helpOn());
    // Forces the next question to go to the file. The file held "0" a moment ago, so an answer of
    // true shows that the second switch was written over it.
    family::detail::clearHelpCache();
    EXPECT_TRUE (family::helpOn()); // and it was saved
}

TEST_F (PopupHelpTest, WithHelpOffOnlyTheHelpButtonExplainsItself)
{
    juce::TextButton helpButton ("help"), themeButton ("theme");
    helpButton.setTooltip ("Pop-up help: on or off");
    themeButton.setTooltip ("Switch light / dark");
    // Has the right name but is no button, which shows that the exception needs both.
    juce::Label notAButton ("help", "?");
    notAButton.setTooltip ("a label named help");

    struct Case
    {
        juce::Component* component;
        bool helpSwitch;
        bool allowed;
    };
    const Case cases[] = {
        { &helpButton, true, true },    { &helpButton, false, true }, { &themeButton, true, true },
        { &themeButton, false, false }, { &notAButton, true, true },  { &notAButton, false, false },
    };

    juce::Component parent;
    family::HelpTooltipWindow tips (&parent);
    for (const auto& c : cases)
    {
        // Puts the case's switch state in place before tipAllowed and getTipFor ask for it.
        family::refreshHelpCache (c.helpSwitch);
        SCOPED_TRACE (testing::Message() << c.component->getName() << " with help " << (c.helpSwitch ? "on" : "off"));
        EXPECT_EQ (family::HelpTooltipWindow::tipAllowed (*c.component), c.allowed);
        // Calls the base class by name to get its own answer and compares with that, not with the
        // literal text, because the framework's answer can also depend on the state of the
        // desktop, such as whether this process is in front.
        if (c.allowed)
            EXPECT_EQ (tips.getTipFor (*c.component), tips.juce::TooltipWindow::getTipFor (*c.component));
        else
            EXPECT_TRUE (tips.getTipFor (*c.component).isEmpty());
    }
}

TEST_F (PopupHelpTest, AuditListsControlsWithTheirPlaceAndHelpText)
{
    juce::Component parent;
    parent.setSize (300, 200);

    juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    knob.setBounds (10, 20, 60, 70);
    knob.setTooltip ("How much.");
    parent.addAndMakeVisible (knob);

    juce::Slider boxed (juce::Slider::LinearHorizontal, juce::Slider::TextBoxBelow); // its text box has no tip
    boxed.setBounds (100, 5, 120, 40);
    parent.addAndMakeVisible (boxed);

    juce::Component group; // plain: not listed, its children one level deeper
    group.setBounds (0, 100, 300, 100);
    parent.addAndMakeVisible (group);
    juce::ToggleButton learn ("Learn noise");
    learn.setBounds (5, 6, 144, 30);
    group.addAndMakeVisible (learn);
    juce::TextButton narrow ("x"); // under 4 pixels wide: never listed
    narrow.setBounds (200, 6, 3, 30);
    group.addAndMakeVisible (narrow);

    juce::Component hidden; // invisible: nothing below it is listed
    hidden.setBounds (0, 0, 50, 50);
    parent.addChildComponent (hidden);
    juce::TextButton inside ("inside");
    inside.setBounds (0, 0, 40, 20);
    hidden.addAndMakeVisible (inside);

    // One line per control: indent by depth, the raw type name padded to 28,
    // the place in its parent, the size, the text and the help text.
    const std::string expected = "N4juce6SliderE                 10,  20  60x70  []  How much.\n"
                                 "N4juce6SliderE                100,   5  120x40  []  NO HELP TEXT\n"
                                 "  N4juce12ToggleButtonE           5,   6  144x30  [Learn noise]  NO HELP TEXT\n";
    // The indent comes before the padded type name, so it shifts the whole line: the toggle
    // button's columns start two places further right. The plain group prints no line but still
    // adds a level of depth. A control without a tip is marked NO HELP TEXT, while the slider's
    // own text box, having none either, is left out.
    EXPECT_EQ (captureAudit (parent), expected);
}

TEST_F (PopupHelpTest, TheAuditRunsOnceWhenTqTipsIsSetEvenToNothing)
{
    juce::Component content;
    content.setSize (760, 620);
    juce::TextButton button ("Go");
    button.setBounds (10, 10, 50, 20);
    button.setTooltip ("Goes.");
    content.addAndMakeVisible (button);

    {
        // Ends with this block, so the variable is back to its earlier state before the next guard
        // takes over.
        ScopedEnv unset ("TQ_TIPS", nullptr);
        family::HelpTooltipWindow tips (&content);
        EXPECT_FALSE (tips.auditor.isTimerRunning());
    }

    ScopedEnv empty ("TQ_TIPS", "");
    // The variable is looked at when the window is built, so the guard has to come first.
    family::HelpTooltipWindow tips (&content);
    ASSERT_TRUE (tips.auditor.isTimerRunning());
    EXPECT_EQ (tips.auditor.getTimerInterval(), 120);
    EXPECT_EQ (tips.getParentComponent(), &content);

    testing::internal::CaptureStdout();
    tips.auditor.timerCallback();
    const auto printed = testing::internal::GetCapturedStdout();
    // The callback stops its own timer, which is what makes the audit run once.
    EXPECT_FALSE (tips.auditor.isTimerRunning());

    const auto header = "--- help text audit of " + typeName (content) + " (760x620)\n";
    // Compares just the start of the text, then searches for the button's line, so other lines in
    // between do not matter.
    EXPECT_EQ (printed.substr (0, header.size()), header);
    EXPECT_NE (printed.find ("[Go]  Goes.\n"), std::string::npos);
}

/*
 * Opens the scaling editor on a real plug-in processor and on one without the I/O interface, and
 * checks layout, scaling, stored size and theme. The parts keep their base positions inside a
 * container, and resizing the editor changes only that container's transform. Closing an editor
 * writes its scale to the shared settings and opening one reads it, so tests that open several
 * windows depend on the order of closing. Timer callbacks are called by hand to carry a theme
 * change to the strip and meters.
 */
#include "family/KitSupport.h"

#include "PluginProcessor.h"
#include "ScalingEditor.h"

#include <gtest/gtest.h>

#include <optional>

using namespace tq::test;

namespace
{
class ScalingEditorTest : public ::testing::Test
{
protected:
    // Declared before the processor, so the settings are already empty when the processor is
    // constructed.
    SettingsSandbox sandbox;
    WendleAudioProcessor processor;

    std::unique_ptr<family::ScalingEditor> open()
    {
        // Calls createEditor directly, so each call makes a new editor, owned by the caller, and
        // two can be open at once. An editor must be gone before the processor; as locals of the
        // test body they are. The result is null if the processor returns another kind of editor.
        return std::unique_ptr<family::ScalingEditor> (dynamic_cast<family::ScalingEditor*> (processor.createEditor()));
    }
};
} // namespace

TEST_F (ScalingEditorTest, OpensAt888x698WithStripAndMeters)
{
    auto editor = open();
    ASSERT_NE (editor, nullptr);
    // The sizes add up from the parts: 64 for each meter and 760 for the content make 888, and 620
    // plus a strip of 78 make 698.
    EXPECT_EQ (editor->baseWidth, 888);
    EXPECT_EQ (editor->baseHeight, 698);
    EXPECT_EQ (editor->contentHeight, 620);
    EXPECT_EQ (editor->getWidth(), 888);
    EXPECT_EQ (editor->getHeight(), 698);
    EXPECT_EQ (editor->productName, "Wendle");

    ASSERT_NE (editor->strip, nullptr);
    ASSERT_NE (editor->inMeter, nullptr);
    ASSERT_NE (editor->outMeter, nullptr);
    EXPECT_EQ (editor->content->getBounds(), juce::Rectangle<int> (64, 0, 760, 620));
    EXPECT_EQ (editor->inMeter->getBounds(), juce::Rectangle<int> (0, 0, 64, 620));
    EXPECT_EQ (editor->outMeter->getBounds(), juce::Rectangle<int> (824, 0, 64, 620));
    EXPECT_EQ (editor->strip->getBounds(), juce::Rectangle<int> (0, 620, 888, 78));
    EXPECT_FALSE (editor->inMeter->measuresOutput());
    EXPECT_TRUE (editor->outMeter->measuresOutput());
    // The casts give the list one element type. The parts must be children of the container and
    // not of the editor, or its transform would not scale them.
    for (auto* c : { editor->content.get(), (juce::Component*) editor->strip.get(),
                     (juce::Component*) editor->inMeter.get(), (juce::Component*) editor->outMeter.get() })
    {
        EXPECT_EQ (c->getParentComponent(), &editor->container);
        EXPECT_TRUE (c->isVisible());
    }
    EXPECT_EQ (editor->container.getParentComponent(), editor.get());
    EXPECT_TRUE (editor->isResizable());
}

TEST_F (ScalingEditorTest, OpensAtTheStoredScaleClamped)
{
    struct Case
    {
        std::optional<double> stored;
        int width, height;
    };
    // The scale is held between 0.7 and 2.5: a stored 3.0 opens at 2.5 times 888, which is 2220,
    // and 0.5 opens at 0.7 times. There 621.6 and 488.6 are rounded up to 622 and 489. The first
    // row stores nothing and gets a scale of 1.
    const Case cases[] = {
        { {}, 888, 698 },    { 1.0, 888, 698 }, { 3.0, 2220, 1745 },
        { 2.5, 2220, 1745 }, { 0.5, 622, 489 }, { 1.5, 1332, 1047 },
    };
    for (const auto& c : cases)
    {
        // The editor of the previous case stored its own scale when it closed at the end of the
        // loop body, so the file has to be removed again before this case.
        SettingsSandbox::clear();
        if (c.stored)
            SettingsSandbox::writeShared ("scale", *c.stored);
        auto editor = open();
        SCOPED_TRACE (testing::Message() << "stored " << (c.stored ? *c.stored : -1.0));
        EXPECT_EQ (editor->getWidth(), c.width);
        EXPECT_EQ (editor->getHeight(), c.height);
        // The transform follows from the whole-pixel width, not from the stored number: for a
        // stored 0.5 it is 622 / 888, slightly more than 0.7.
        const auto scale = (float) c.width / 888.0f;
        EXPECT_EQ (editor->container.getTransform(), juce::AffineTransform::scale (scale));
        EXPECT_EQ (editor->container.getBounds(), juce::Rectangle<int> (0, 0, 888, 698));
    }
}

TEST_F (ScalingEditorTest, ClosingStoresTheScaleForTheNextWindow)
{
    {
        // The inner block ends the editor's life, and its destruction is what writes the scale.
        // Reading the setting any earlier would not find it.
        auto editor = open();
        editor->setSize (1332, 1047);
        EXPECT_EQ (editor->container.getTransform(), juce::AffineTransform::scale (1.5f));
        EXPECT_EQ (editor->strip->getWidth(), 888); // scaled, never resized
    }
    // The fallback of 0.0 cannot be mistaken for the expected 1.5, so a missing entry fails the
    // check.
    EXPECT_DOUBLE_EQ (family::readDoubleSetting (family::sharedSettingsOptions(), "scale", 0.0), 1.5);

    auto next = open();
    EXPECT_EQ (next->getWidth(), 1332);
    EXPECT_EQ (next->getHeight(), 1047);

    // Another plug-in of the kit opens at 1.5 times its own size.
    PlainProcessor plain;
    // What is stored is a factor and not a size in pixels, so an editor with a base of 400 by 300
    // opens at 600 by 450.
    family::ScalingEditor other (plain, family::ScalingEditor::placeholder (400, 300), "Other");
    EXPECT_EQ (other.getWidth(), 600);
    EXPECT_EQ (other.getHeight(), 450);
}

TEST_F (ScalingEditorTest, AProcessorThatIsNoIoHostGetsNeitherStripNorMeters)
{
    PlainProcessor plain;
    family::ScalingEditor editor (plain, family::ScalingEditor::placeholder (500, 400), "Plain");
    EXPECT_EQ (editor.strip, nullptr);
    EXPECT_EQ (editor.inMeter, nullptr);
    EXPECT_EQ (editor.outMeter, nullptr);
    EXPECT_EQ (editor.baseWidth, 500);
    EXPECT_EQ (editor.baseHeight, 400);
    // With no meter on the left and no strip below, the content starts at 0 and fills the whole
    // base size.
    EXPECT_EQ (editor.content->getBounds(), juce::Rectangle<int> (0, 0, 500, 400));
    EXPECT_EQ (editor.getWidth(), 500);
}

TEST_F (ScalingEditorTest, ResizingKeepsTheAspectRatioWithinTheLimits)
{
    auto editor = open();
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 888.0 / 698.0);
    // The lower limits are 621.6 and 488.6 cut down to whole pixels, whereas opening at the
    // smallest scale rounds up to 622 by 489. The opening size therefore lies within the limits.
    EXPECT_EQ (constrainer->getMinimumWidth(), 621);
    EXPECT_EQ (constrainer->getMinimumHeight(), 488);
    EXPECT_EQ (constrainer->getMaximumWidth(), 2220);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1745);

    // Drags of the corner (top-left fixed) to sizes in and out of range.
    const juce::Rectangle<int> requests[] = { { 0, 0, 1000, 700 }, { 0, 0, 3000, 2000 }, { 0, 0, 300, 900 },
                                              { 0, 0, 100, 100 },  { 0, 0, 2220, 1745 }, { 0, 0, 1200, 1200 } };
    // The requests run on one editor, so each starts from the size the previous one left.
    for (const auto& r : requests)
    {
        editor->setBoundsConstrained (r);
        const auto w = editor->getWidth(), h = editor->getHeight();
        SCOPED_TRACE (testing::Message() << "asked " << r.toString() << ", got " << w << "x" << h);
        EXPECT_GE (w, 621);
        EXPECT_LE (w, 2220);
        EXPECT_GE (h, 488);
        EXPECT_LE (h, 1745);
        // Whole pixels cannot meet the ratio exactly. At the smallest height, 488, a single pixel
        // of height changes it by about 0.0026, which the tolerance just covers.
        EXPECT_NEAR ((double) w / h, 888.0 / 698.0, 0.003);
        EXPECT_EQ (editor->container.getTransform(), juce::AffineTransform::scale ((float) w / 888.0f));
    }
}

TEST_F (ScalingEditorTest, ThemeReachesStripAndMetersWithinOneOfTheirTicks)
{
    auto editor = open();
    EXPECT_FALSE (editor->strip->look.dark);
    EXPECT_FALSE (editor->inMeter->look.dark);
    EXPECT_EQ (editor->strip->getTimerInterval(), 125);

    processor.theme.switchTheme();
    ASSERT_TRUE (processor.ioDark());
    EXPECT_FALSE (editor->strip->look.dark); // not before their ticks
    // Stands for the timers firing. A theme switch does not notify these parts; each asks for the
    // current theme on its own tick.
    editor->strip->timerCallback();
    editor->inMeter->timerCallback();
    editor->outMeter->timerCallback();
    EXPECT_TRUE (editor->strip->look.dark);
    EXPECT_TRUE (editor->inMeter->look.dark);
    EXPECT_TRUE (editor->outMeter->look.dark);
    // The strip's children draw with its palette; a meter's look is only its palette source.
    EXPECT_EQ (familyPalette (editor->strip->bypassButton), editor->strip->look.palette);
    EXPECT_EQ (familyPalette (editor->strip->bypassButton).alert.getARGB(), 0xFFFF6B7Au);
    // The meter does not install its look on itself, so asking the meter for its look and feel
    // would not lead to this palette. Code that needs a meter's colours has to read
    // `look.palette`.
    EXPECT_NE (&editor->inMeter->getLookAndFeel(), &editor->inMeter->look);

    // A window opened on a dark instance starts dark.
    auto second = open();
    // Checked without a tick, so the theme must be taken over during construction; otherwise a
    // dark window would first appear light.
    EXPECT_TRUE (second->strip->look.dark);
    EXPECT_TRUE (second->outMeter->look.dark);

    // And back to the light palette.
    processor.theme.switchTheme();
    // The first window is ticked again by hand, as the way back to light also waits for a tick.
    editor->strip->timerCallback();
    editor->outMeter->timerCallback();
    EXPECT_EQ (editor->strip->look.palette, FamilyPalette::light());
    EXPECT_EQ (editor->outMeter->look.palette, FamilyPalette::light());
}

/*
 * Runs the whole editor against a real processor and checks layout, texts, learning, theme, the
 * held-control guide, the status line and the drawn picture. The fixture stops the editor's timer,
 * so editor time passes only when a test calls tick(), and audio arrives only through playBlock().
 * Clicks and control changes act on the processor or its parameters, while several parts of the
 * display catch up only on the next tick, which is why many tests check once before and once after
 * it. The last test leaves the fixture aside and opens and closes windows while another thread
 * processes audio.
 */
#include "EditorSupport.h"

#include "support/TestAudio.h"

#include "ScalingEditor.h"
#include "Settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace tq::test;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 480;   // 10 ms
constexpr int blocksPerTick = 5; // the editor's 50 ms

// A prepared processor with its editor content; the test drives the timer itself.
struct EditorFixture
{
    // 400 blocks of 10 ms make 4 s of noise, which playBlock() goes round in.
    EditorFixture() : processor (makePrepared (1, rate, blockSize)), noise (whiteNoise (1, blockSize * 400, 0.05f, 7))
    {
        openEditor();
    }

    void openEditor()
    {
        // The constructor starts the real timer, and click() runs the message loop. Left running,
        // the timer could add ticks there and upset the tests that count them.
        editor = std::make_unique<WendleAudioProcessorEditor> (*processor);
        editor->stopTimer();
    }

    // Calls the timer callback directly, so each tick stands for 50 ms without any waiting.
    void tick (int ticks = 1)
    {
        for (int i = 0; i < ticks; ++i)
            editor->timerCallback();
    }

    void playBlock()
    {
        // processBlock() works in place, so it gets a copy and the stored noise stays as it is for
        // the next round.
        juce::AudioBuffer<float> block (1, blockSize);
        block.copyFrom (0, 0, noise, 0, noisePosition, blockSize);
        // Wrapping one block before the end keeps every read inside the buffer: the position runs
        // in steps of 480 up to 398 * 480 and then returns to 0.
        noisePosition = (noisePosition + blockSize) % (noise.getNumSamples() - blockSize);
        juce::MidiBuffer midi;
        processor->processBlock (block, midi);
    }

    // Plays noise as a host would, with the editor's timer ticking every 50 ms.
    void play (double seconds)
    {
        // Whole blocks only: 0.3 s is 30 blocks and 6 ticks, 0.05 s is 5 blocks and a single tick.
        const int blocks = (int) (seconds * rate / blockSize);
        // Counting from 1 puts each tick after its fifth block rather than before the first one.
        for (int b = 1; b <= blocks; ++b)
        {
            playBlock();
            if (b % blocksPerTick == 0 && editor != nullptr)
                tick();
        }
    }

    // The plain value, not the 0..1 one: 0 is Auto, 1 is Learned. Callers compare with 0.5 to tell
    // the two apart.
    float modeValue() const { return processor->parameters.getRawParameterValue ("mode")->load(); }

    // Declared before the editor, which refers to it, so the editor is destroyed first.
    std::unique_ptr<WendleAudioProcessor> processor;
    std::unique_ptr<WendleAudioProcessorEditor> editor;
    juce::AudioBuffer<float> noise;
    int noisePosition = 0;
};

} // namespace

//==============================================================================
TEST (EditorLayout, ChildrenTextsAndGeometryAtTheDesignSize)
{
    EditorFixture f;
    auto& e = *f.editor;
    EXPECT_EQ (e.getWidth(), 760);
    EXPECT_EQ (e.getHeight(), 620);

    // The controls in the order they stack; the help window keeps itself above them all.
    const juce::Component* order[] { &e.reduceSlider, &e.thresholdSlider, &e.voiceSlider, &e.focusStrip, &e.modeSwitch,
                                     &e.learnButton,  &e.listenButton,    &e.themeButton, &e.helpButton, &e.tips };
    // Comes before the loop so that a child missing from the list, or one too many, stops the test
    // here. Child 0 is the rearmost, the last one the frontmost.
    ASSERT_EQ (e.getNumChildComponents(), (int) std::size (order));
    for (int i = 0; i < (int) std::size (order); ++i)
        EXPECT_EQ (e.getChildComponent (i), order[i]) << "child " << i;
    EXPECT_FALSE (e.tips.isVisible());

    struct Place
    {
        const char* what;
        juce::Rectangle<int> actual, expected;
    };
    // The numbers depend on each other. The three knob cells are 112 wide and touch, at x = 36,
    // 148 and 260, with each knob inset by 10 px on both sides. On the right, the mode switch ends
    // at 558, the learn toggle starts 12 px later and ends at 714, which is also where the listen
    // toggle ends (402 + 312).
    const Place places[] {
        { "theme button", e.themeButton.getBounds(), { 708, 20, 28, 28 } },
        { "help button", e.helpButton.getBounds(), { 674, 20, 28, 28 } },
        { "card", e.layoutAreas().card, { 24, 58, 712, 538 } },
        { "status line", e.layoutAreas().status, { 40, 566, 680, 22 } },
        { "control panel", e.layoutAreas().control, { 30, 436, 700, 122 } },
        { "picture", e.layoutAreas().picture, { 40, 92, 680, 276 } },
        { "focus strip", e.focusStrip.getBounds(), { 40, 374, 680, 52 } },
        { "reduction cell", e.layoutAreas().reduceCell, { 36, 436, 112, 122 } },
        { "threshold cell", e.layoutAreas().thresholdCell, { 148, 436, 112, 122 } },
        { "voice cell", e.layoutAreas().voiceCell, { 260, 436, 112, 122 } },
        { "reduction knob", e.reduceSlider.getBounds(), { 46, 468, 92, 88 } },
        { "threshold knob", e.thresholdSlider.getBounds(), { 158, 468, 92, 88 } },
        { "voice knob", e.voiceSlider.getBounds(), { 270, 468, 92, 88 } },
        { "source caption", e.layoutAreas().sourceCaption, { 402, 448, 312, 14 } },
        { "mode switch", e.modeSwitch.getBounds(), { 402, 470, 156, 30 } },
        { "learn toggle", e.learnButton.getBounds(), { 570, 470, 144, 30 } },
        { "listen toggle", e.listenButton.getBounds(), { 402, 516, 312, 30 } },
    };
    for (const auto& p : places)
        EXPECT_EQ (p.actual, p.expected) << p.what;

    EXPECT_EQ (e.learnButton.getButtonText(), "Learn noise");
    EXPECT_EQ (e.listenButton.getButtonText(), "Listen to what is taken out");
    EXPECT_EQ (e.modeSwitch.items, juce::StringArray ({ "Auto", "Learned" }));
    EXPECT_EQ (e.focusStrip.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::UpDownResizeCursor));

    // Every control explains itself; no button takes keyboard focus.
    for (auto* child : e.getChildren())
    {
        // The help window shows the other components' tips and is not a control itself.
        if (child == &e.tips)
            continue;
        auto* client = dynamic_cast<juce::TooltipClient*> (child);
        // Has to stop the test, since the pointer is used on the next line.
        ASSERT_NE (client, nullptr);
        EXPECT_TRUE (client->getTooltip().isNotEmpty()) << child->getName();
        if (auto* button = dynamic_cast<juce::Button*> (child))
        {
            EXPECT_FALSE (button->getWantsKeyboardFocus()) << button->getName();
            EXPECT_FALSE (button->getMouseClickGrabsKeyboardFocus()) << button->getName();
        }
    }

    struct Knob
    {
        juce::Slider& slider;
        double resetValue;
        const char* text;
    };
    // The text is made from the knob's current value, so on a fresh editor this also shows that
    // each knob starts at the value a double-click returns it to.
    const Knob knobs[] { { e.reduceSlider, 60.0, "60 %" },
                         { e.thresholdSlider, 0.0, "0.0 dB" },
                         { e.voiceSlider, 0.0, "off" } };
    for (const auto& k : knobs)
    {
        EXPECT_TRUE (k.slider.isDoubleClickReturnEnabled());
        EXPECT_EQ (k.slider.getDoubleClickReturnValue(), k.resetValue);
        EXPECT_EQ (k.slider.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (k.slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_TRUE (k.slider.isTextBoxEditable());
        EXPECT_EQ (k.slider.getTextFromValue (k.slider.getValue()), k.text);
    }
}

TEST (EditorValueText, KnobsShowTheirValuesAndReadTypedText)
{
    EditorFixture f;
    auto& e = *f.editor;
    struct Case
    {
        juce::Slider& knob;
        double value;
        const char* text;
    };
    // Each knob shows its value through its own kind of text (the texts
    // themselves, with their rounding, are checked in EditorValueText.PointLabelsAndKnobTexts).
    const Case cases[] {
        { e.reduceSlider, 0.4, "off" },        { e.reduceSlider, 62.5, "62 %" },
        { e.voiceSlider, 0.0, "off" },         { e.voiceSlider, 100.0, "100 %" },
        { e.thresholdSlider, 3.0, "+3.0 dB" }, { e.thresholdSlider, -12.0, "-12.0 dB" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.knob.getTextFromValue (c.value), c.text) << c.value;

    // The knobs drive their parameters, and typed text goes through the parameter's own reading.
    e.reduceSlider.setValue (30.0, juce::sendNotificationSync);
    // The synchronous notification has already carried the value to the parameter, so no message
    // loop is needed before reading it.
    EXPECT_FLOAT_EQ (f.processor->parameters.getRawParameterValue ("reduce")->load(), 30.0f);
    // Typed without the unit, as a user would do it.
    EXPECT_NEAR (e.thresholdSlider.getValueFromText ("-4.5"), -4.5, 1.0e-6);
    e.listenButton.setToggleState (true, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (f.processor->parameters.getRawParameterValue ("listen")->load(), 1.0f);
}

//==============================================================================
TEST (EditorTimer, LearningStopsFourTicksAfterTheAudioStops)
{
    // Steps: 'B' plays one block and ticks, '.' ticks with no block.
    // States after each step: 'L' learning, '-' not learning.
    struct Case
    {
        const char* what;
        // Played before the steps begin, with the usual ticks, while learning is already on.
        double heardSeconds;
        const char* steps;
        const char* states;
    };
    // Four ticks of 50 ms without a block make the 200 ms that end a learn, but only once more
    // than 0.1 s has been heard: 0.3 s passes that, 0.05 s does not. In "B....", the tick straight
    // after the block is not a quiet one, so the fourth dot gives the '-'.
    const Case cases[] {
        { "no audio at all never ends it", 0.0, "..........", "LLLLLLLLLL" },
        { "audio too short to pass 0.1 s never ends it", 0.05, "..........", "LLLLLLLLLL" },
        { "three quiet ticks keep it, the fourth ends it", 0.3, "B....", "LLLL-" },
        { "a gap under 200 ms does not end it", 0.3, "B...B...B...", "LLLLLLLLLLLL" },
        { "the count starts again after each block", 0.3, "B...B....", "LLLLLLLL-" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EditorFixture f;
        const int generationBefore = f.processor->profileGeneration.load();
        click (f.editor->learnButton);
        ASSERT_TRUE (f.processor->learning.load());
        f.play (c.heardSeconds);

        // Collected as one string, so a failure shows the whole course of the learn next to the
        // expected one.
        std::string states;
        for (const char* s = c.steps; *s != 0; ++s)
        {
            // The block comes before the tick, so that this tick finds new audio and starts the
            // count again.
            if (*s == 'B')
                f.playBlock();
            f.tick();
            states += f.processor->learning.load() ? 'L' : '-';
        }
        EXPECT_EQ (states, c.states);

        const bool learning = f.processor->learning.load();
        // Nobody clicked the button a second time: its state and text have to follow the processor
        // through the ticks alone.
        EXPECT_EQ (f.editor->learnButton.getToggleState(), learning);
        EXPECT_EQ (f.editor->learnButton.getButtonText(), learning ? "Stop learning" : "Learn noise");

        // Every run here that ends has heard more than the minimum (0.21 s at
        // 48 kHz), so ending it must leave a picture of the noise, and Learned on.
        const bool ended = ! learning;
        EXPECT_EQ (f.processor->learnedAvailable.load(), ended);
        EXPECT_FALSE (f.processor->learnTooShort.load());
        // Goes up by one for a finished learn and stays put while one is still running.
        EXPECT_EQ (f.processor->profileGeneration.load(), generationBefore + (ended ? 1 : 0));
        EXPECT_EQ (f.modeValue() > 0.5f, ended);

        // The picture is there to be saved: two channels of 1025 noise powers,
        // none empty for white noise.
        juce::MemoryBlock state;
        f.processor->getStateInformation (state);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        ASSERT_NE (xml, nullptr);
        // An unfinished learn must not put a picture into the saved state.
        EXPECT_EQ (xml->hasAttribute ("profile"), ended);
        if (ended)
        {
            juce::MemoryOutputStream decoded;
            ASSERT_TRUE (juce::Base64::convertFromBase64 (decoded, xml->getStringAttribute ("profile")));
            // 2 * 1025 floats of 4 bytes are 8200 bytes. This has to hold before the raw bytes are
            // read as floats below.
            ASSERT_EQ (decoded.getDataSize(), 2 * 1025 * sizeof (float));
            const auto* powers = static_cast<const float*> (decoded.getData());
            // Looks at powers 1 to 1023 of the first channel, leaving out both end bins (0 and
            // 1024).
            EXPECT_GT (*std::min_element (powers + 1, powers + 1024), 0.0f);
        }
    }
}

TEST (EditorTimer, AFinishedLearnSwitchesToLearnedButALoadedPictureDoesNot)
{
    // A learn ended with the button switches the source at once, audio or not.
    EditorFixture f;
    click (f.editor->learnButton);
    f.play (0.6);
    EXPECT_EQ (f.editor->learnButton.getButtonText(), "Stop learning");
    // Twelve ticks have passed by now, and the source must still be Auto: only the end of a learn
    // switches it.
    EXPECT_LT (f.modeValue(), 0.5f);
    click (f.editor->learnButton);
    // No block and no tick since the click, so ending the learn and switching the source both
    // belong to the click itself.
    EXPECT_FALSE (f.processor->learning.load());
    EXPECT_GT (f.modeValue(), 0.5f);
    // The switch on screen follows the parameter only on a tick.
    f.tick();
    EXPECT_EQ (f.editor->modeSwitch.selected, 1);
    EXPECT_EQ (f.editor->statusText(), "using the noise you showed it (orange)");

    // A project saved in Auto with a picture, loaded while the window is open,
    // comes back in Auto, and the host hears of no change.
    setParam (*f.processor, "mode", 0.0f);
    // Saved with the mode back at Auto but the learned picture still in the processor, the
    // combination this part needs.
    juce::MemoryBlock saved;
    f.processor->getStateInformation (saved);
    // A second processor that has never learned anything, so its picture can only come from the
    // loaded state.
    EditorFixture other;
    HostLog host;
    other.processor->addListener (&host);
    // Lets the editor see the processor without a picture first. The picture then turns up between
    // two ticks, just as it would after a learn, and the editor has to tell the two apart.
    other.tick();
    other.processor->setStateInformation (saved.getData(), (int) saved.getSize());
    // Gives the editor six ticks in which it could wrongly switch to Learned.
    other.play (0.3);
    EXPECT_LT (other.modeValue(), 0.5f);
    EXPECT_TRUE (other.processor->learnedAvailable.load());
    const int modeIndex = other.processor->parameters.getParameter ("mode")->getParameterIndex();
    EXPECT_EQ (host.count (HostLog::Kind::change, modeIndex), 0);
    // The log is declared after the fixture and destroyed before it, so it has to be taken off the
    // processor here.
    other.processor->removeListener (&host);
}

TEST (EditorTimer, SwitchFollowsTheParameterAndPicksWithoutAGesture)
{
    EditorFixture f;
    HostLog host;
    f.processor->addListener (&host);
    auto& e = *f.editor;
    const int modeIndex = f.processor->parameters.getParameter ("mode")->getParameterIndex();

    // The switch acts on the release, so no press is needed. x = 78 is the first pixel of Learned.
    e.modeSwitch.mouseUp (mouseAt (e.modeSwitch, 78.0f, 15.0f));
    EXPECT_GT (f.modeValue(), 0.5f);
    // A single event for the whole pick: the change, with no gesture begin or end around it.
    ASSERT_EQ (host.events.size(), 1u);
    EXPECT_EQ (host.events[0].kind, HostLog::Kind::change);
    EXPECT_EQ (host.events[0].index, modeIndex);

    setParam (*f.processor, "mode", 0.0f); // host automation
    // Still the old segment, because the switch is brought up to date by the timer and not by the
    // parameter change.
    EXPECT_EQ (e.modeSwitch.selected, 1);
    f.tick();
    EXPECT_EQ (e.modeSwitch.selected, 0);
    setParam (*f.processor, "mode", 1.0f);
    f.tick();
    EXPECT_EQ (e.modeSwitch.selected, 1);
    f.processor->removeListener (&host);
}

TEST (EditorTimer, ThemeChangesOnTheNextTickNotAtTheClick)
{
    EditorFixture f;
    auto& e = *f.editor;
    const bool start = f.processor->theme.isDark();
    EXPECT_EQ (e.look.dark, start);

    // Goes to the other theme and back, so the shared setting ends as it was found, whichever
    // theme that was.
    for (const bool dark : { ! start, start })
    {
        click (e.themeButton);
        EXPECT_EQ (f.processor->theme.isDark(), dark);
        // The fallback is the opposite of what is expected, so a setting that was never written
        // fails instead of passing by default.
        EXPECT_EQ (family::readBoolSetting (family::sharedSettingsOptions(), "darkMode", ! dark), dark);
        EXPECT_EQ (e.look.dark, ! dark); // not yet
        f.tick();
        EXPECT_EQ (e.look.dark, dark);
        // Asked through a child component, so the new colours have to reach the controls and not
        // just the editor.
        EXPECT_EQ (familyPalette (e.focusStrip).background, juce::Colour (dark ? 0xff1f1d1au : 0xfff8f4ecu));
    }
}

TEST (EditorTimer, AudioRunsUntilFourTicksWithoutABlock)
{
    EditorFixture f;
    f.tick();
    EXPECT_TRUE (f.editor->isAudioRunning()); // four quiet ticks have not passed yet
    // Together with the first tick these make four without a block.
    f.tick (3);
    EXPECT_FALSE (f.editor->isAudioRunning());
    f.playBlock();
    // A single block is enough to count as running again.
    f.tick();
    EXPECT_TRUE (f.editor->isAudioRunning());
}

//==============================================================================
TEST (EditorGuide, ReadsTheControlUnderTheHeldPress)
{
    EditorFixture f;
    auto& e = *f.editor;
    struct Case
    {
        const char* what;
        juce::Component& held;
        float reduce;
        const char* text; // empty: no guide
        float fillAlpha;
    };
    // Holding Reduction ties the fill to its amount: 0.08 at 0 % and 0.08 + 0.5 * 0.6 = 0.38 at 60
    // %. The other held controls give 0.58, and with no guide the fill is 0.2. The text box case
    // presses a child of the knob, so the knob has to be found from the component inside it.
    const Case cases[] {
        { "Reduction at 0 %", e.reduceSlider, 0.0f, "REDUCTION  off", 0.08f },
        { "Reduction at 60 %", e.reduceSlider, 60.0f, "REDUCTION  60 %", 0.38f },
        { "Threshold", e.thresholdSlider, 60.0f, "THRESHOLD  0.0 dB", 0.58f },
        { "the text box inside the Voice knob", *e.voiceSlider.getChildComponent (0), 60.0f, "VOICE  off", 0.58f },
        { "the noise-source switch", e.modeSwitch, 60.0f, "NOISE  Auto", 0.58f },
        { "Learn", e.learnButton, 60.0f, "LEARN  off", 0.58f },
        { "Listen", e.listenButton, 60.0f, "LISTEN  off", 0.58f },
        { "the focus strip with no active point", e.focusStrip, 60.0f, "", 0.2f },
        { "the editor's own background", e, 60.0f, "", 0.2f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        setParam (*f.processor, "reduce", c.reduce);
        // The event goes to heldControl() alone and the control itself is not operated, which is
        // why Learn and Listen still read "off".
        e.heldControl().mouseDown (mouseAt (c.held, 5.0f, 5.0f));
        // The guide is worked out on the tick, after the press and again after the release.
        f.tick();
        EXPECT_EQ (e.isGuideShown(), juce::String (c.text).isNotEmpty());
        EXPECT_EQ (e.guideMessage(), c.text);
        EXPECT_FLOAT_EQ (e.noiseFillAlpha(), c.fillAlpha);
        EXPECT_FLOAT_EQ (e.noiseLineThickness(), e.isGuideShown() ? 3.0f : 1.4f);
        e.heldControl().mouseUp (mouseAt (c.held, 5.0f, 5.0f));
        f.tick();
        EXPECT_FALSE (e.isGuideShown()); // the test's mouse is never over the window
    }

    // A point dragged on the focus strip is read while the press lasts.
    e.focusStrip.mouseDown (mouseAt (e.focusStrip, FocusStrip::pointX (2, 680.0f), 0.0f));
    // Both presses are needed: the one sent to the strip makes point 2 active at the top edge, +12
    // dB, and this one marks the strip as held. The case above shows that a held strip without an
    // active point gives no guide.
    e.heldControl().mouseDown (mouseAt (e.focusStrip, FocusStrip::pointX (2, 680.0f), 0.0f));
    f.tick();
    EXPECT_EQ (e.guideMessage(), "FOCUS  +12.0 dB");
    e.focusStrip.mouseUp (mouseAt (e.focusStrip, 0.0f, 0.0f));
    e.heldControl().mouseUp (mouseAt (e.focusStrip, 0.0f, 0.0f));
}

//==============================================================================
TEST (EditorStatus, TellsWhereTheNoisePictureComesFrom)
{
    struct Case
    {
        bool learning;
        float seconds;
        bool tooShort;
        int selected;
        bool available;
        const char* text;
    };
    // The rows also fix which state wins. Learning comes before everything else, even a "too
    // short" left from an earlier try, and "too short" comes before an available picture. In Auto
    // the picture makes no difference. 0.049 s would read as "0.0 s", so the prompt stays instead.
    const Case cases[] {
        { true, 0.0f, false, 0, false, "learning: play a part with only noise..." },
        { true, 0.049f, true, 1, true, "learning: play a part with only noise..." },
        { true, 2.34f, false, 0, false, "learning the noise: 2.3 s" },
        { false, 0.1f, true, 1, true,
          "that was too short to learn from: play at least a second of only noise while Learn is on" },
        { false, 3.0f, false, 1, true, "using the noise you showed it (orange)" },
        { false, 0.0f, false, 1, false, "nothing learned yet: use Learn on a part with only noise, or switch to Auto" },
        { false, 0.0f, false, 0, true, "following the noise by itself (orange)" },
        { false, 0.0f, false, 0, false, "following the noise by itself (orange)" },
    };
    EditorFixture f;
    auto& p = *f.processor;
    for (const auto& c : cases)
    {
        // Written straight into the processor, with no tick afterwards: statusText() reads these
        // when it is called, and a tick would set the switch back to the mode parameter.
        p.learning.store (c.learning);
        p.learnSeconds.store (c.seconds);
        p.learnTooShort.store (c.tooShort);
        p.learnedAvailable.store (c.available);
        f.editor->modeSwitch.selected = c.selected;
        EXPECT_EQ (f.editor->statusText(), c.text);
        EXPECT_EQ (f.editor->statusIsAccent(), c.learning) << c.text;
    }
}

TEST (EditorPicture, DrawsTheNoiseCurveOnlyWhenABandHoldsNoise)
{
    EditorFixture f;
    auto& e = *f.editor;

    // Orange-tinted pixels inside the picture (the noise curve is the only orange there).
    const auto orangeInPicture = [&] {
        // Drawn at scale 1, so pixels in the image match the layout's coordinates.
        const auto image = e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f);
        int count = 0;
        // Two pixels more above and below, so that a line lying on the picture's edge is counted
        // with its full thickness.
        const auto area = e.layoutAreas().picture.expanded (0, 2);
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                count += c.getRed() - c.getBlue() > 30 ? 1 : 0; // the greys and creams stay below
            }
        return count;
    };

    // With every band at -120 dB there is no noise to show, so not even a line along the bottom
    // may appear.
    for (auto& band : f.processor->displayNoise)
        band.store (-120.0f);
    EXPECT_EQ (orangeInPicture(), 0);

    // One band just above that level brings in the whole curve, not just its own stretch: more
    // than 600 of the 680 columns. There is no tick in between, so painting reads the stored bands
    // itself.
    f.processor->displayNoise[30].store (-118.0f);
    EXPECT_GT (orangeInPicture(), 600); // a line along the whole bottom edge

    for (auto& band : f.processor->displayNoise)
        band.store (-50.0f);
    // 13600 pixels, an average of 20 in each column, which a line alone would not reach.
    EXPECT_GT (orangeInPicture(), 680 * 20); // a filled area up to the middle
}

//==============================================================================
TEST (EditorWindow, OpensAndClosesAHundredTimesWhileAudioRuns)
{
    auto processor = makePrepared (2, rate, blockSize);
    std::atomic<bool> running { true };
    std::thread audio ([&] {
        auto noise = whiteNoise (2, blockSize, 0.05f, 3);
        juce::MidiBuffer midi;
        while (running.load())
        {
            // A fresh copy each time, because processBlock() overwrites its buffer and would
            // otherwise be fed its own output.
            auto block = noise;
            processor->processBlock (block, midi);
        }
    });

    for (int i = 0; i < 100; ++i)
    {
        // The caller owns the returned editor. It is destroyed at the end of each pass, so the
        // next pass has to build a new window.
        std::unique_ptr<juce::AudioProcessorEditor> window (processor->createEditorIfNeeded());
        auto* scaling = dynamic_cast<family::ScalingEditor*> (window.get());
        ASSERT_NE (scaling, nullptr);
        // The window is a scaling wrapper, and the editor the other tests work with is its
        // content.
        auto* content = dynamic_cast<WendleAudioProcessorEditor*> (scaling->content.get());
        ASSERT_NE (content, nullptr);
        EXPECT_EQ (scaling->getWidth(), 888);
        // The message loop does not run here, so the tick is made by hand to have the editor read
        // the processor while audio is being processed.
        content->timerCallback();
        // Ten of the hundred windows are painted as well, which reads the display data during
        // processing.
        if (i % 10 == 0)
            (void) window->createComponentSnapshot (window->getLocalBounds());
    }
    running.store (false);
    // The thread uses the processor and `running` by reference, so it has to finish before either
    // goes out of scope.
    audio.join();
    // Each closed window must have signed off from the processor.
    EXPECT_EQ (processor->getActiveEditor(), nullptr);
    // Shows that audio really was processed, without which the test would prove little.
    EXPECT_GT (processor->blockCounter.load(), 0);
}

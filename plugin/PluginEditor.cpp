/*
 * A 50 ms timer keeps the window in step with the processor: each tick compares theme, audio
 * activity, Learn flag and mode with what is shown, then repaints. The knobs and Listen reach
 * their parameters through attachments, while the mode switch, Learn and the theme button act
 * through callbacks. resized() stores the rectangles that the paint methods later use.
 * updateGuide() leaves the guide's text, level and active flag as members, which paintPicture()
 * and paintGuide() read, so it runs before the repaint is requested.
 */
#include "PluginEditor.h"

#include "controls/ValueText.h"

#include "GuideText.h"

#include <array>
#include <cmath>

namespace
{
constexpr int numBands = tq::DisplayFeed::numBands;

// The picture's level axis: −115 dB on the bottom edge, 0 dB on the top edge.
constexpr float floorDb = 115.0f;

// Any band above this holds a noise picture; empty bands report −120 dB.
constexpr float noisePresentDb = -119.0f;

const char* const reduceTip =
    "How much of the noise is taken out. More takes out more, but too much leaves the voice thin and watery. "
    "Use Listen to hear what is being taken out: it should be only noise.";
const char* const thresholdTip =
    "Where the line between noise and sound is. Up: more is counted as noise, so more is taken out (and the voice "
    "may suffer). Down: only what is plainly noise is taken out. The orange line moves with it. Use Reduction for "
    "how much is taken out, Threshold for what.";
const char* const voiceTip =
    "Makes the voice better after the noise is out. It listens to how the voice sounds and moves it a little toward "
    "the tone of well-recorded speech (fuller if it is thin, less boxy if it is muddy), and turns the voice itself up "
    "where it is clearly voice (up to about 6 dB at full, and only while someone speaks). It leaves the pauses alone, "
    "and Listen does not include it.";
const char* const focusTip =
    "Take out more noise in one part of the spectrum than another. Pull a point up and more is counted as noise "
    "around it (hiss up high, rumble down low), pull it down and that part is left more alone (the body of a voice). "
    "Double-click a point to put it back.";
const char* const modeTip =
    "Where the noise picture comes from. Auto follows the noise by itself (it needs about a second to find it, and a "
    "long steady tone can fool it). Learned uses the noise you showed it with Learn noise: it works at once and is "
    "exact.";
const char* const learnTip =
    "Show it the noise. Play a part where nobody speaks (just the room or the hiss), press this, wait two seconds or "
    "more, press it again. It stops by itself when the music stops (or after 20 seconds), and then the plug-in "
    "switches to Learned and uses what it heard. It never learns while you play the rest.";
const char* const listenTip =
    "Hear only what the plug-in is taking out. It should be noise and nothing else: if you hear the voice, take less "
    "out.";

using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

juce::Colour shadowBlack (float opacity)
{
    return juce::Colours::black.withAlpha (family::shadowAlpha (opacity));
}
} // namespace

//==============================================================================
WendleAudioProcessorEditor::WendleAudioProcessorEditor (WendleAudioProcessor& p)
    : processor (p),
      // The look starts light; the theme is applied once the children exist.
      tips ((look.setDark (false), this)),
      reduceSlider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow),
      thresholdSlider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow),
      voiceSlider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow), focusStrip (p.parameters),
      modeSwitch ({ "Auto", "Learned" }), learnButton ("Learn"), listenButton ("Listen"),
      reduceAttachment (std::make_unique<SliderAttachment> (p.parameters, "reduce", reduceSlider)),
      thresholdAttachment (std::make_unique<SliderAttachment> (p.parameters, "threshold", thresholdSlider)),
      voiceAttachment (std::make_unique<SliderAttachment> (p.parameters, "voice", voiceSlider)),
      listenAttachment (std::make_unique<ButtonAttachment> (p.parameters, "listen", listenButton))
{
    focusStrip.setMouseCursor (juce::MouseCursor::UpDownResizeCursor);

    setLookAndFeel (&look);

    // The three knobs: default on double-click, value text, help text.
    struct Knob
    {
        juce::Slider& slider;
        double defaultValue;
        // A plain function pointer, so the text functions named in the list below have to be
        // static members.
        juce::String (*text) (double);
        const char* tip;
    };
    for (const auto& knob : { Knob { reduceSlider, 60.0, reductionText, reduceTip },
                              Knob { thresholdSlider, 0.0, thresholdText, thresholdTip },
                              Knob { voiceSlider, 0.0, reductionText, voiceTip } })
    {
        knob.slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 90, 18);
        // The return value is in the parameter's own units and repeats the default from
        // createLayout(): 60, 0 and 0. Change both places together, or a double-click will no
        // longer restore the default.
        knob.slider.setDoubleClickReturnValue (true, knob.defaultValue);
        // The attachments were built in the initialiser list and installed text functions of their
        // own. Setting this one afterwards makes it win, and updateText() below then rewrites the
        // text already shown in the old format.
        knob.slider.textFromValueFunction = knob.text;
        knob.slider.setTooltip (knob.tip);
        knob.slider.updateText();
        addAndMakeVisible (knob.slider);
    }

    focusStrip.setTooltip (focusTip);
    addAndMakeVisible (focusStrip);

    modeSwitch.setTooltip (modeTip);
    // The index is turned into the 0 to 1 form that setMode() expects: with two items, 0 stays 0.0
    // and 1 becomes 1.0. The timer later copies the parameter back into the switch.
    modeSwitch.onPick = [this] (int index) {
        if (auto* mode = processor.parameters.getParameter ("mode"))
            setMode (mode->convertTo0to1 ((float) index));
    };
    addAndMakeVisible (modeSwitch);

    learnButton.setButtonText ("Learn noise");
    learnButton.setTooltip (learnTip);
    // The toggle has already flipped: a press starts a new run or ends the one going.
    learnButton.onClick = [this] {
        if (learnButton.getToggleState())
            processor.learnSession.start();
        else
            processor.learnSession.stop();
    };
    addAndMakeVisible (learnButton);

    listenButton.setButtonText ("Listen to what is taken out");
    listenButton.setTooltip (listenTip);
    addAndMakeVisible (listenButton);

    // The look follows on the next timer tick, as it does for a switch made elsewhere.
    themeButton.onClick = [this] { processor.theme.switchTheme(); };
    addAndMakeVisible (themeButton);
    addAndMakeVisible (helpButton);

    // The instance may already be dark when the window opens. Without this first pass it would
    // stay light until the first tick noticed the difference.
    look.setDark (processor.theme.isDark());
    sendLookAndFeelChange();

    family::noKeysOnButtons (*this);
    // setSize() calls resized() at once, which fills the stored rectangles before anything is
    // painted from them.
    setSize (contentWidth, contentHeight);
    // The true flag lets the tracker hear presses on nested children too, such as a slider's text
    // box. updateGuide() depends on this to know which control is being held.
    addMouseListener (&holdTracker, true);
    startTimer (50);
}

WendleAudioProcessorEditor::~WendleAudioProcessorEditor()
{
    // The look is a member and is destroyed before the Component base class, so the pointer to it
    // has to be cleared first. The tracker is a member as well and is unregistered for the same
    // reason.
    setLookAndFeel (nullptr);
    removeMouseListener (&holdTracker);
    // Members go in reverse order: the attachments before the controls they drive.
}

//==============================================================================
juce::String WendleAudioProcessorEditor::reductionText (double percent)
{
    return tq::percentText (percent);
}

juce::String WendleAudioProcessorEditor::thresholdText (double decibels)
{
    return tq::decibelText (decibels);
}

void WendleAudioProcessorEditor::setMode (float normalisedValue)
{
    // The host hears of the change; no gesture is opened for a one-off switch.
    if (auto* mode = processor.parameters.getParameter ("mode"))
    {
        // setValue() alone tells no one. The listener call after it informs the host and also
        // refreshes the raw value in the parameter tree, which the timer and the engine settings
        // read. Both calls take the normalised value.
        mode->setValue (normalisedValue);
        mode->sendValueChangedMessageToListeners (normalisedValue);
    }
}

//==============================================================================
void WendleAudioProcessorEditor::resized()
{
    // The header is placed from the top and the lower rows from the bottom, so extra height goes
    // to the picture. At a height of 600 the picture ends at 348, the focus strip starts at 354,
    // the control panel at 416 and the status line at 546.
    const int W = getWidth();
    const int H = getHeight();

    themeButton.setBounds (W - 52, 20, 28, 28);
    helpButton.setBounds (W - 86, 20, 28, 28);
    layout.card = { 24, 58, W - 48, H - 82 };
    layout.status = { 40, H - 54, W - 80, 22 };

    // The panel sits centred in the card, 6 pixels in from its sides, at most 700 wide.
    const int panelWidth = juce::jmin (W - 60, 700);
    // At a width of 800 the panel is 700 wide and starts at 376 - 350 + 24 = 50, leaving 50 on
    // both sides. At 700 it shrinks to 640 and starts at 30, which is the 6 pixel inset from the
    // card's edge at 24.
    layout.control = { (W - 48) / 2 - panelWidth / 2 + 24, H - 184, panelWidth, 122 };

    const int pictureTop = juce::jmin (92, H - 252);
    // Below a height of 344, H - 252 is less than 92 and becomes the top as well as the bottom, so
    // the picture's height is zero and never negative.
    layout.picture = { 40, pictureTop, juce::jmax (0, W - 80), (H - 252) - pictureTop };
    focusStrip.setBounds (40, H - 246, juce::jmax (0, W - 80), 52);

    // The three cells touch: each is 112 wide, and the offsets 6, 118 and 230 grow by that same
    // width. A change to one width means moving the cells after it, and the source column follows
    // the right edge of the last.
    layout.reduceCell = { layout.control.getX() + 6, layout.control.getY(), 112, layout.control.getHeight() };
    layout.thresholdCell = { layout.control.getX() + 118, layout.control.getY(), 112, layout.control.getHeight() };
    layout.voiceCell = { layout.control.getX() + 230, layout.control.getY(), 112, layout.control.getHeight() };

    const std::array<std::pair<juce::Slider*, juce::Rectangle<int>>, 3> knobs {
        { { &reduceSlider, layout.reduceCell },
          { &thresholdSlider, layout.thresholdCell },
          { &voiceSlider, layout.voiceCell } }
    };
    // The caption in a cell starts 12 down and is 14 high, so it ends at 26 and the knob begins
    // below it at 32. In a cell of 112 by 122 the slider gets 92 by 88, text box included.
    for (const auto& [knob, cell] : knobs)
        knob->setBounds (cell.getX() + 10, cell.getY() + 32, juce::jmax (0, cell.getWidth() - 20),
                         juce::jmax (0, cell.getHeight() - 34));

    // The 46 taken from the width is the 30 pixel gap on the left plus 16 kept free on the right.
    // A 700 wide panel leaves 700 - 342 - 46 = 312.
    layout.sourceCaption = { layout.voiceCell.getRight() + 30, layout.control.getY() + 12,
                             juce::jmax (0, layout.control.getRight() - layout.voiceCell.getRight() - 46), 14 };

    // The switch takes half the column, up to 210, and Learn gets the rest after a gap of 12: a
    // 312 wide column gives 156 and 144.
    const int switchWidth = juce::jmin (layout.sourceCaption.getWidth() / 2, 210);
    modeSwitch.setBounds (layout.sourceCaption.getX(), layout.control.getY() + 34, switchWidth, 30);
    learnButton.setBounds (modeSwitch.getRight() + 12, layout.control.getY() + 34,
                           layout.sourceCaption.getWidth() - switchWidth - 12, 30);
    listenButton.setBounds (layout.sourceCaption.getX(), layout.control.getY() + 80, layout.sourceCaption.getWidth(),
                            30);
}

//==============================================================================
void WendleAudioProcessorEditor::timerCallback()
{
    // 1. Theme: a switch made here or in the saved state shows within one tick.
    if (processor.theme.isDark() != look.dark)
    {
        look.setDark (processor.theme.isDark());
        sendLookAndFeelChange();
    }

    // 2. Audio activity: the block counter stands still when the host stops calling.
    const int blocks = processor.blockCounter.load();
    // Counts ticks in a row without a new block, and one new block resets it. Audio is taken as
    // stopped at four, about 200 ms, so a host with long buffers does not flicker between the two
    // states: 4096 samples at 44.1 kHz arrive about every 93 ms. Only a difference is tested, so
    // the counter may wrap round.
    staleTicks = blocks == lastBlockCount ? staleTicks + 1 : 0;
    lastBlockCount = blocks;
    // Set before the Learn step and the repaint, because both use it in this same tick.
    audioRunning = staleTicks < 4;

    // 3. Learn: a run ends with the music, once some noise has been heard, and
    //    a finished run switches the source to Learned.
    processor.learnSession.tick (audioRunning, processor.inputSilent.load());

    // 4. The Learn toggle follows the flag.
    const bool learningNow = processor.learning.load();
    // The flag is read after the Learn step, so a run ended there can show at once. The change is
    // made silently because a notification would run onClick, which would start or stop a run.
    if (learnButton.getToggleState() != learningNow)
        learnButton.setToggleState (learningNow, juce::dontSendNotification);
    const juce::String learnLabel (learningNow ? "Stop learning" : "Learn noise");
    if (learnButton.getButtonText() != learnLabel)
        learnButton.setButtonText (learnLabel);

    // 5. The switch shows the parameter, whoever changed it.
    const bool learnedMode = processor.parameters.getRawParameterValue ("mode")->load() > 0.5f;
    // The limit keeps the index within the switch's items. statusText() reads this member rather
    // than the parameter, so the status line and the switch agree.
    modeSwitch.selected = juce::jmin (modeSwitch.items.size() - 1, learnedMode ? 1 : 0);
    modeSwitch.repaint();

    // 6. The guide line for the control under the mouse (or under the held press).
    updateGuide();

    // 7. The live picture.
    repaint();
}

bool WendleAudioProcessorEditor::guideMatches (juce::Component& control, juce::Component* held) const
{
    // During a press the mouse position is ignored and the control that was pressed keeps the
    // guide, even when the drag leaves it or crosses a neighbour. The parent test covers presses
    // on inner parts of a control.
    if (held != nullptr)
        return held == &control || control.isParentOf (held);
    return control.isMouseOverOrDragging (true);
}

void WendleAudioProcessorEditor::updateGuide()
{
    // Cleared on each call, so the guide disappears on the first tick after the mouse leaves. The
    // level of 1 stays in place for the controls other than Reduction.
    guideActive = false;
    guideLevel = 1.0f;
    guideText = {};

    auto* held = holdTracker.held.getComponent();
    // A held press has to belong to this window or one of its children. The mouse position is
    // considered only when nothing is held.
    const bool heldInside = held != nullptr && (held == this || isParentOf (held));
    if (! (heldInside || (held == nullptr && isMouseOver (true))))
        return;

    // Each test sets the guide text when its control matches; the first match wins.
    const auto knobGuide = [this, held] (juce::Slider& knob, const char* caption) {
        if (! guideMatches (knob, held))
            return false;
        guideText = family::guideText (caption, knob.getTextFromValue (knob.getValue()));
        return true;
    };
    const auto reductionGuide = [&] {
        if (! knobGuide (reduceSlider, "Reduction"))
            return false;
        // Gives the knob's position as a fraction, so 60 % becomes 0.6. noiseFillAlpha() uses it
        // to make the orange area stronger as more noise is taken out.
        guideLevel = (float) reduceSlider.valueToProportionOfLength (reduceSlider.getValue());
        return true;
    };
    const auto focusGuide = [this, held] {
        const int point = focusStrip.activeIndex();
        // The index is tested first because a negative one means that no point is active, and it
        // is used below to pick a value from the strip.
        if (point < 0 || ! guideMatches (focusStrip, held))
            return false;
        guideText = family::guideText ("Focus", tq::decibelText (focusStrip.values[(size_t) point]));
        return true;
    };
    const auto switchGuide = [this, held] {
        if (! guideMatches (modeSwitch, held))
            return false;
        guideText = family::guideText ("Noise", processor.parameters.getParameter ("mode")->getCurrentValueAsText());
        return true;
    };
    const auto toggleGuide = [this, held] (juce::ToggleButton& toggle, const char* caption) {
        if (! guideMatches (toggle, held))
            return false;
        guideText = family::guideText (caption, toggle.getToggleState() ? "on" : "off");
        return true;
    };

    // The || chain stops at the first function that returns true, so the later ones do not run and
    // cannot overwrite the text. The knobs come first, then the focus strip, the switch and the
    // two toggles.
    guideActive = reductionGuide() || knobGuide (thresholdSlider, "Threshold") || knobGuide (voiceSlider, "Voice") ||
        focusGuide() || switchGuide() || toggleGuide (learnButton, "Learn") || toggleGuide (listenButton, "Listen");
}

//==============================================================================
juce::String WendleAudioProcessorEditor::statusText() const
{
    // The states are tested in order of rank: a run in progress hides the too-short message, and
    // that message hides the description of the noise source.
    const auto seconds = processor.learnSeconds.load();
    if (processor.learning.load())
        return seconds < 0.05f ? juce::String ("learning: play a part with only noise...")
                               : "learning the noise: " + juce::String::formatted ("%.1f", (double) seconds) + " s";
    if (processor.learnTooShort.load())
        return LearnSession::tooShortMessage;
    if (modeSwitch.selected == 1)
        return processor.learnedAvailable.load()
            ? "using the noise you showed it (orange)"
            : "nothing learned yet: use Learn on a part with only noise, or switch to Auto";
    return "following the noise by itself (orange)";
}

bool WendleAudioProcessorEditor::statusIsAccent() const
{
    // This is the flag that selects the learning texts in statusText(), so the accent colour goes
    // with those texts and no others.
    return processor.learning.load();
}

float WendleAudioProcessorEditor::noiseFillAlpha() const noexcept
{
    if (! guideActive)
        return 0.2f;
    // With Reduction at 60 % the level is 0.6 and the opacity 0.08 + 0.5 * 0.6 = 0.38. The other
    // controls leave the level at 1, which gives 0.58. The fixed 0.2 above applies while no guide
    // is shown.
    return guideLevel < 0.0f ? 0.08f : 0.08f + 0.5f * juce::jmin (1.0f, guideLevel);
}

float WendleAudioProcessorEditor::noiseLineThickness() const noexcept
{
    return guideActive ? 3.0f : 1.4f;
}

//==============================================================================
void WendleAudioProcessorEditor::paint (juce::Graphics& g)
{
    const auto& palette = look.palette;

    g.setGradientFill (
        juce::ColourGradient::vertical (palette.background, 0.0f, palette.backgroundLow, (float) getHeight()));
    g.fillAll();

    // The order of these calls is the layering. paintHeader() also draws the card, so it has to
    // come before the picture, and the guide box has to follow the picture it lies on.
    paintHeader (g, palette);
    paintPicture (g, palette);
    paintGuide (g, palette);
    paintStatus (g, palette);
    paintControlPanel (g, palette);
}

void WendleAudioProcessorEditor::paintHeader (juce::Graphics& g, const FamilyPalette& palette)
{
    const bool dark = look.dark;

    // Emblem: an orange fruit with a green leaf on its stem.
    g.setColour (palette.accent);
    g.fillEllipse (30.0f, 23.927275f, 15.709091f, 20.072727f);

    juce::Path leaf;
    // The second curve returns to this point, so the leaf closes without a straight edge. The stem
    // drawn below starts here too and must move with it.
    leaf.startNewSubPath (37.854546f, 24.145454f);
    leaf.cubicTo (37.854546f, 21.309092f, 40.472729f, 20.0f, 43.309090f, 20.436363f);
    leaf.cubicTo (42.872726f, 23.272728f, 40.472729f, 24.8f, 37.854546f, 24.145454f);
    leaf.closeSubPath();
    g.setColour (juce::Colour (dark ? 0xff8fbd73 : 0xff6e9f57));
    g.fillPath (leaf);

    g.setColour (juce::Colour (dark ? 0xff6a9a52 : 0xff4f7a3c));
    g.drawLine (37.854546f, 24.145454f, 37.418182f, 21.745455f, 1.0f);

    g.setColour (palette.text);
    g.setFont (familyFont (21.0f, true).withExtraKerningFactor (0.1f));
    g.drawText ("tq de-noise", juce::Rectangle<float> { 58.0f, 18.0f, 200.0f, 28.0f }, juce::Justification::centredLeft,
                true);

    g.setColour (palette.textDim);
    g.setFont (familyFont (11.0f, true));
    // The text box ends at 98 pixels from the right edge, 12 short of the help button, which
    // starts at 86.
    g.drawText ("vantrel audio", juce::Rectangle<float> { (float) getWidth() - 298.0f, 22.0f, 200.0f, 20.0f },
                juce::Justification::centredRight, true);

    // The card behind the picture and the focus strip.
    const auto card = layout.card.toFloat();
    g.setColour (palette.panel.withAlpha ((juce::uint8) 0x8c));
    g.fillRoundedRectangle (card, 10.0f);
    g.setColour (palette.textDim.withAlpha ((juce::uint8) (dark ? 0x38 : 0x33)));
    // The half-pixel inset centres the 1 pixel stroke on whole pixels, which keeps it sharp and
    // inside the card. The size is held at zero or above for a window smaller than its margins.
    g.drawRoundedRectangle (card.getX() + 0.5f, card.getY() + 0.5f, juce::jmax (0.0f, card.getWidth() - 1.0f),
                            juce::jmax (0.0f, card.getHeight() - 1.0f), 10.0f, 1.0f);

    g.setColour (palette.textDim);
    g.setFont (familyFont (11.0f, false).withExtraKerningFactor (0.1f));
    g.drawText ("THE SOUND", juce::Rectangle<float> (card.getX() + 16.0f, card.getY() + 12.0f, 120.0f, 14.0f),
                juce::Justification::centredLeft, true);
}

void WendleAudioProcessorEditor::paintPicture (juce::Graphics& g, const FamilyPalette& palette)
{
    const auto area = layout.picture.toFloat();
    const float left = area.getX(), top = area.getY(), w = area.getWidth(), h = area.getHeight();
    const float bottom = top + h;

    // A band is drawn at the centre of its slot: if a slot is 10 pixels wide, band 0 lies 5 from
    // the left edge and band 1 lies 15.
    const auto bandX = [=] (int band) { return left + ((float) band + 0.5f) * w / (float) numBands; };
    // Maps -115 dB to the bottom, -57.5 dB to half height and 0 dB to the top. Values outside are
    // clamped, so an empty band at -120 dB rests on the bottom edge instead of falling out of the
    // picture.
    const auto levelY = [=] (float db) { return bottom - h * juce::jlimit (0.0f, 1.0f, (db + floorDb) / floorDb); };

    // Frequency grid on the display feed's logarithmic axis from 50 Hz to 20 kHz.
    struct GridLine
    {
        float logOver50;
        const char* label;
    };
    // The numbers are natural logarithms of the frequency divided by 50: 100 Hz gives ln 2 =
    // 0.693, 1 kHz gives ln 20 = 2.996 and 10 kHz gives ln 200 = 5.298. Another line needs its
    // value worked out the same way.
    static constexpr GridLine gridLines[] { { 0.6931472f, "100" }, { 2.9957323f, "1 k" }, { 5.2983174f, "10 k" } };
    g.setFont (familyFont (10.5f, true));
    for (const auto& line : gridLines)
    {
        // Cut to a whole pixel so that the 1 pixel wide line is not smeared across two columns.
        const int gx = (int) (left + w * line.logOver50 / tq::DisplayFeed::logSpan);
        if (h > 0.0f)
        {
            g.setColour (palette.textDim.withAlpha ((juce::uint8) 0x40));
            g.fillRect (juce::Rectangle<float> ((float) gx, top, 1.0f, h));
        }
        g.setColour (palette.textDim);
        g.drawText (line.label, juce::Rectangle<float> ((float) gx + 3.0f, (float) ((int) bottom - 14), 40.0f, 12.0f),
                    juce::Justification::left, true);
    }

    // The orange noise picture.
    std::array<float, numBands> noise {};
    bool anyNoise = false;
    for (int i = 0; i < numBands; ++i)
    {
        // Each band is loaded once into a local array, so the test for noise and the drawn path
        // use the same numbers even if the shared values change meanwhile.
        noise[(size_t) i] = processor.displayNoise[(size_t) i].load (std::memory_order_relaxed);
        anyNoise = anyNoise || noise[(size_t) i] > noisePresentDb;
    }
    if (anyNoise)
    {
        // Two paths follow the same points. The fill also runs down to the bottom edge and closes,
        // while the line stays open, so its stroke does not outline the sides and the base.
        juce::Path fill, line;
        fill.startNewSubPath (bandX (0), bottom);
        for (int i = 0; i < numBands; ++i)
        {
            const juce::Point<float> point (bandX (i), levelY (noise[(size_t) i]));
            fill.lineTo (point);
            if (i == 0)
                line.startNewSubPath (point);
            else
                line.lineTo (point);
        }
        // This is the x of the last band's centre, the same as bandX (numBands - 1), so the area's
        // right side drops straight down.
        fill.lineTo (left + ((float) numBands - 0.5f) * w / (float) numBands, bottom);
        fill.closeSubPath();

        g.setColour (palette.accent.withAlpha (noiseFillAlpha()));
        g.fillPath (fill);
        g.setColour (palette.accent);
        g.strokePath (
            line,
            juce::PathStrokeType (noiseLineThickness(), juce::PathStrokeType::curved, juce::PathStrokeType::butt));
    }

    // The sound line, only while audio runs and is above silence.
    if (audioRunning && processor.signalPresent.load())
    {
        juce::Path sound;
        for (int i = 0; i < numBands; ++i)
        {
            const juce::Point<float> point (
                bandX (i), levelY (processor.displaySpectrum[(size_t) i].load (std::memory_order_relaxed)));
            if (i == 0)
                sound.startNewSubPath (point);
            else
                sound.lineTo (point);
        }
        g.setColour (palette.text.withAlpha ((juce::uint8) 0xcc));
        g.strokePath (sound, juce::PathStrokeType (1.3f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
    }
    else
    {
        // The hint is drawn over the noise picture, which stays visible when the audio stops.
        g.setColour (palette.textDim);
        g.setFont (familyFont (13.0f, true));
        g.drawText ("play some audio", area, juce::Justification::centred, true);
    }
}

void WendleAudioProcessorEditor::paintGuide (juce::Graphics& g, const FamilyPalette& palette)
{
    if (! guideActive || guideText.isEmpty())
        return;

    const auto font = familyFont (10.5f, false).withExtraKerningFactor (0.05f);
    const auto textWidth = juce::GlyphArrangement::getStringWidth (font, guideText);
    const auto area = layout.picture.toFloat();
    // The box grows to the left from a right edge 8 pixels inside the picture: a text 100 wide
    // gets a box of 112 with 6 pixels of padding at each end. Its height of 15 is twice the corner
    // radius used below, which makes the ends round.
    const juce::Rectangle<float> box (area.getRight() - 8.0f - (textWidth + 12.0f), area.getY() + 8.5f,
                                      textWidth + 12.0f, 15.0f);

    g.setColour (palette.panel.withAlpha ((juce::uint8) 0xeb));
    g.fillRoundedRectangle (box, 7.5f);
    g.setColour (palette.accent);
    g.setFont (font);
    g.drawText (guideText, box, juce::Justification::centred, true);
}

void WendleAudioProcessorEditor::paintStatus (juce::Graphics& g, const FamilyPalette& palette)
{
    g.setColour (statusIsAccent() ? palette.accent : palette.textDim);
    g.setFont (familyFont (12.5f, true));
    g.drawText (statusText(), layout.status.toFloat(), juce::Justification::centredLeft, true);
}

void WendleAudioProcessorEditor::paintControlPanel (juce::Graphics& g, const FamilyPalette& palette)
{
    juce::Path panel;
    panel.addRoundedRectangle (layout.control.toFloat(), 12.0f);
    // Drawn before the panel so that the shadow lies beneath it. The opacity grows by 0.05 per
    // unit of shadow strength and stops at 0.6, which a strength of 12 reaches.
    juce::DropShadow (shadowBlack (juce::jmin (0.6f, 0.05f * palette.shadowStrength)), 10, { 0, 2 })
        .drawForPath (g, panel);
    g.setColour (palette.panel.withAlpha ((juce::uint8) 0x99));
    g.fillPath (panel);
    g.setColour (palette.textDim.withAlpha ((juce::uint8) 0x4c));
    g.strokePath (panel, juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    // The same 12 pixel offset is used for the source caption in resized(), which keeps the four
    // captions on one line. Change both together.
    const int captionY = layout.control.getY() + 12;
    family::drawCaption (g, look, "Reduction",
                         { layout.reduceCell.getX(), captionY, layout.reduceCell.getWidth(), 14 });
    family::drawCaption (g, look, "Threshold",
                         { layout.thresholdCell.getX(), captionY, layout.thresholdCell.getWidth(), 14 });
    family::drawCaption (g, look, "Voice", { layout.voiceCell.getX(), captionY, layout.voiceCell.getWidth(), 14 });

    g.setColour (palette.textDim);
    g.setFont (familyFont (11.0f, false).withExtraKerningFactor (0.1f));
    g.drawText ("WHERE THE NOISE COMES FROM", layout.sourceCaption.toFloat(), juce::Justification::centredLeft, true);
}

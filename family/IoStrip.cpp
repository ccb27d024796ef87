/*
 * Draws and runs a band of controls bound to a host's parameters: two gain sliders, a bypass
 * toggle and, where the host has gain match, a match toggle with a readout. User actions travel
 * through the parameter attachments, so no click or drag handler appears here. A timer polls the
 * host for a theme change and refreshes the readout, which paint() loads from the host's stage
 * each time. The look is a member shared by the child controls, so it has to be detached before it
 * is destroyed.
 */
#include "IoStrip.h"

#include <cmath>

namespace family
{
// Fills the track from the zero position to the thumb, so a range that spans zero grows left or
// right from its zero. For x = 0, width = 216 and an unskewed range of -12 to +12, x1 is 8, x2 is
// 208 and zero lands on 108: pos 158 fills 108 to 158, and pos 58 fills 58 to 108. A range that
// does not cross zero fills from the left end.
void StripLook::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float pos, float, float,
                                  juce::Slider::SliderStyle, juce::Slider& slider)
{
    const float cy = (float) y + (float) height / 2.0f;
    const float x1 = (float) x + 8.0f;
    const float x2 = (float) (x + width) - 8.0f;
    const bool bipolar = slider.getMinimum() < 0.0 && slider.getMaximum() > 0.0;
    const float zero = bipolar ? x1 + (x2 - x1) * (float) slider.valueToProportionOfLength (0.0) : x1;

    g.setColour (palette.line);
    g.fillRoundedRectangle (x1 - 4.0f, cy - 2.0f, x2 - x1 + 8.0f, 4.0f, 2.0f);

    g.setColour (palette.accent.withAlpha ((juce::uint8) (dark ? 0xCC : 0xB2)));
    // The thumb may be on either side of zero: min() finds the left edge and abs() keeps the width
    // from going negative.
    g.fillRoundedRectangle (std::min (pos, zero), cy - 2.0f, std::abs (pos - zero), 4.0f, 2.0f);

    g.setColour (palette.textDim.withAlpha ((juce::uint8) 0x80));
    g.fillRect (zero - 0.5f, cy - 6.0f, 1.0f, 12.0f);

    const auto circle = juce::Rectangle<float> (16.0f, 16.0f).withCentre ({ pos, cy });
    juce::Path shape;
    shape.addEllipse (circle);
    // Drawn before the thumb so that only the part outside the circle shows. The opacity stops at
    // 0.6, which a shadowStrength above about 3.3 would otherwise pass.
    juce::DropShadow (juce::Colours::black.withAlpha (shadowAlpha (std::min (0.18f * palette.shadowStrength, 0.6f))), 5,
                      { 0, 1 })
        .drawForPath (g, shape);
    g.setColour (palette.thumb);
    g.fillEllipse (circle);
    g.setColour (palette.accent);
    g.fillEllipse (juce::Rectangle<float> (6.0f, 6.0f).withCentre ({ pos, cy }));
}

int StripLook::getSliderThumbRadius (juce::Slider&)
{
    // Half of the 16 px circle painted in drawLinearSlider(); change the two together.
    return 8;
}

//==============================================================================
void BypassToggle::paintButton (juce::Graphics& g, bool over, bool)
{
    const auto palette = familyPalette (*this);
    const float w = (float) getWidth(), h = (float) getHeight();
    // The 1 px inset leaves room for the outline, as half of its 1.3 px stroke falls outside the
    // area. max() keeps the size from going negative on a button smaller than 2 px.
    const juce::Rectangle<float> area (1.0f, 1.0f, std::max (w - 2.0f, 0.0f), std::max (h - 2.0f, 0.0f));
    // Half the height of the area makes the ends full semicircles: a 28 px high button gets a
    // radius of 13.
    const float corner = (h - 2.0f) / 2.0f;
    const bool on = getToggleState();

    if (on)
    {
        g.setColour (palette.alert);
        g.fillRoundedRectangle (area, corner);
    }
    else
    {
        // Hovering changes only the outline; the filled state looks the same with or without the
        // mouse over it.
        g.setColour (over ? palette.textDim : palette.line);
        g.drawRoundedRectangle (area, corner, 1.3f);
    }

    g.setColour (on ? palette.onAccent : palette.text.withAlpha ((juce::uint8) 0xBF));
    g.setFont (familyFont (13.0f, false));
    g.drawText ("Bypass", area, juce::Justification::centred, true);
}

//==============================================================================
IoStrip::IoStrip (IoHost& h)
    : host (h), inAttachment (h.ioState(), "inGain", inSlider), outAttachment (h.ioState(), h.ioOutputId(), outSlider)
{
    look.setDark (false);
    setLookAndFeel (&look);
    look.setDark (host.ioDark());

    for (auto* slider : { &inSlider, &outSlider })
    {
        slider->setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        slider->setTextBoxStyle (juce::Slider::TextBoxBelow, false, 56, 16);
        slider->setTextValueSuffix (" dB");
        slider->setNumDecimalPlacesToDisplay (1);
        // The slider attachments were built in the initialiser list, before this body runs, so the
        // value set here replaces the one they gave the slider.
        slider->setDoubleClickReturnValue (true, 0.0);
        slider->setWantsKeyboardFocus (false);
        addAndMakeVisible (*slider);
    }
    // The In slider returns to its parameter's own default. getDefaultValue() is normalised to
    // 0..1, so it must be converted to dB first. If the parameter is not found, the 0 dB set above
    // stays.
    if (auto* inGain = host.ioState().getParameter ("inGain"))
        inSlider.setDoubleClickReturnValue (true, inGain->convertFrom0to1 (inGain->getDefaultValue()));

    inSlider.setTooltip (
        "Input gain: turns the sound up or down before this plug-in hears it. Double-click to go back to where it starts.");
    outSlider.setTooltip ("Output gain: turns what comes out of this plug-in up or down. Double-click for 0 dB.");

    if (showsMatch())
    {
        // The attachment sends the button's toggle state on a click, so the click has to flip that
        // state first.
        matchButton.setClickingTogglesState (true);
        matchButton.setWantsKeyboardFocus (false);
        matchButton.setMouseClickGrabsKeyboardFocus (false);
        matchButton.setTooltip (
            "Gain match: keeps the output as loud as the sound that came in, so that when you change "
            "settings you hear what they do to the sound and not just a change in loudness. It makes "
            "up for In and for whatever the plug-in does. Out is yours to trim on top.");
        addAndMakeVisible (matchButton);
        // Creating the attachment also sets the button to the parameter's current value.
        matchAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
            host.ioState(), "gainMatch", matchButton);
    }
    else
    {
        // Without gain match the button stays a hidden child with no attachment, and resized()
        // gives it no bounds.
        addChildComponent (matchButton);
    }

    bypassButton.setClickingTogglesState (true);
    bypassButton.setWantsKeyboardFocus (false);
    bypassButton.setMouseClickGrabsKeyboardFocus (false);
    bypassButton.setTooltip (
        "Bypass: plays the sound as it came in, without this plug-in (it stays in time with the other "
        "tracks). Your music software's own bypass button for this plug-in does the same.");
    addAndMakeVisible (bypassButton);
    bypassAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (host.ioState(), "bypass",
                                                                                               bypassButton);

    // Sent after the children are in place, so that each of them picks up the look's current
    // colours.
    sendLookAndFeelChange();
    startTimer (125);
}

IoStrip::~IoStrip()
{
    // The look is destroyed before the Component base class, which must not be left pointing at
    // it.
    setLookAndFeel (nullptr);
    // Attachments listen to their buttons and so must go first. The slider attachments follow the
    // same rule through the member order: they are declared after the sliders and destroyed before
    // them.
    bypassAttachment.reset();
    matchAttachment.reset();
}

juce::String IoStrip::matchText (float db)
{
    // The sign is chosen from the unrounded value and the digits come from its magnitude: 3.24
    // gives "+3.2 dB" and zero gives "+0.0 dB".
    const juce::String sign = db >= 0.0f ? juce::String ("+") : juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92"));
    return sign + juce::String (std::abs (db), 1) + " dB";
}

void IoStrip::resized()
{
    const int w = getWidth(), h = getHeight();
    inSlider.setBounds (4, 6, 56, h - 18);
    outSlider.setBounds (w - 60, 6, 56, h - 18);

    const int y = (h - 28) / 2;
    if (showsMatch())
    {
        // Centres a group 258 px wide: button 80, gap 8, readout 66, gap 20, bypass 84. The
        // offsets 88 and 174 below follow from these widths, so changing one means changing them
        // all.
        const int x = (w - 258) / 2;
        matchButton.setBounds (x, y, 80, 28);
        matchLabelArea = { x + 88, y, 66, 28 };
        bypassButton.setBounds (x + 174, y, 84, 28);
    }
    else
    {
        bypassButton.setBounds ((w - 84) / 2, y, 84, 28);
    }
}

void IoStrip::paint (juce::Graphics& g)
{
    const auto& palette = look.palette;
    g.fillAll (palette.backgroundLow);
    g.setColour (palette.textDim.withAlpha ((juce::uint8) 0x29));
    g.fillRect (0, 0, getWidth(), 1);

    if (showsMatch() && matchButton.getToggleState())
    {
        g.setColour (palette.text.withAlpha ((juce::uint8) 0xCC));
        g.setFont (familyFont (12.0f, true));
        // The readout is painted by the strip itself rather than by a child label, which is why
        // timerCallback() has to repaint its area.
        g.drawText (matchText (host.ioStage().matchShown.load()), matchLabelArea.toFloat(),
                    juce::Justification::centredLeft, true);
    }
}

void IoStrip::timerCallback()
{
    // setDark() changes the look in place, so the children need the look-and-feel message as well
    // as the repaint to follow the new theme.
    if (look.dark != host.ioDark())
    {
        look.setDark (host.ioDark());
        repaint();
        sendLookAndFeelChange();
    }

    if (showsMatch() && matchButton.getToggleState())
    {
        // Repaints just the readout, and only while it is shown. Clipping to the local bounds
        // drops the part that a narrow strip cuts off.
        const auto area = matchLabelArea.getIntersection (getLocalBounds());
        if (! area.isEmpty())
            repaint (area);
    }
}
} // namespace family

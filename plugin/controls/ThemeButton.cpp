/*
 * Paints a ring with a half-filled disc inside, centred in whatever size the button has, and uses
 * the stronger text colour while hovered or pressed.
 */
#include "ThemeButton.h"

#include "FamilyLookAndFeel.h"

ThemeButton::ThemeButton() : juce::Button ("theme")
{
    setTooltip ("Switch light / dark");
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
}

void ThemeButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto palette = familyPalette (*this);
    const auto ox = (float) (getWidth() - 16) / 2.0f;
    const auto oy = (float) (getHeight() - 16) / 2.0f;

    g.setColour (highlighted || down ? palette.text : palette.textDim);
    g.drawEllipse (ox + 0.75f, oy + 0.75f, 14.5f, 14.5f, 1.5f);

    // The right half filled: half light, half dark.
    juce::Path half;
    // JUCE measures these angles clockwise from twelve o'clock, so 0 to pi sweeps the right side.
    // The 11 pixel disc leaves a 1 pixel gap to the ring.
    half.addPieSegment (ox + 2.5f, oy + 2.5f, 11.0f, 11.0f, 0.0f, juce::MathConstants<float>::pi, 0.0f);
    g.fillPath (half);
}

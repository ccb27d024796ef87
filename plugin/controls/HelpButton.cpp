/*
 * Draws and handles a round toggle that keeps no state of its own: a click inverts the shared help
 * setting, and each paint reads that setting back to choose between an accent disc for on and an
 * outline for off.
 */
#include "HelpButton.h"

#include "FamilyLookAndFeel.h"
#include "PopupHelp.h"

HelpButton::HelpButton() : juce::Button ("help")
{
    setTooltip ("Pop-up help: on or off");
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
}

void HelpButton::clicked()
{
    // Writes the shared file and refreshes the help cache, so the new state
    // shows at once here and in the tip window.
    family::setHelpOn (! family::helpOn());
    repaint();
}

void HelpButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto palette = familyPalette (*this);
    const auto ox = (float) (getWidth() - 18) / 2.0f;
    const auto oy = (float) (getHeight() - 18) / 2.0f;

    if (family::helpOn())
    {
        g.setColour (palette.accent);
        g.fillEllipse (ox, oy, 18.0f, 18.0f);
        g.setColour (palette.onAccent);
    }
    else
    {
        g.setColour (highlighted || down ? palette.text : palette.textDim);
        // The 1.5 pixel stroke is centred on its path, so an inset of half that, 0.75, puts the
        // ring's outer edge on the same 18 pixel circle as the filled disc.
        g.drawEllipse (ox + 0.75f, oy + 0.75f, 16.5f, 16.5f, 1.5f);
    }

    g.setFont (familyFont (13.0f, false));
    g.drawText ("?",
                juce::Rectangle<float> ((float) juce::roundToInt (ox), (float) juce::roundToInt (oy), 18.0f, 18.0f),
                juce::Justification::centred, true);
}

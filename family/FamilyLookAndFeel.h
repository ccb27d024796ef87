#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The colours of one theme.
struct FamilyPalette
{
    juce::Colour background;    // window background, top of vertical gradients
    juce::Colour backgroundLow; // bottom of vertical gradients, the I/O strip
    juce::Colour panel;         // raised panels (drawn with partial alpha)
    juce::Colour sheen;         // faint overlay
    juce::Colour text;
    juce::Colour textDim;        // captions, scale marks, hover outlines
    juce::Colour line;           // tracks, idle outlines, disabled fills
    juce::Colour accent;         // orange: fills, values, meter bars, caret
    juce::Colour alert;          // red: bypass engaged, over marks
    juce::Colour onAccent;       // text on accent or alert
    juce::Colour thumb;          // slider thumbs
    juce::Colour well;           // recessed tracks
    juce::Colour raised;         // raised selected surfaces
    juce::Colour leaf;           // green value colour of "leaf" rotaries
    float shadowStrength = 0.0f; // multiplier of every drop-shadow opacity

    static FamilyPalette light();

    bool operator== (const FamilyPalette& other) const noexcept;
    bool operator!= (const FamilyPalette& other) const noexcept { return ! operator== (other); }
};

// Draws the kit's buttons, toggles and sliders in the palette of the current theme.
// Everything else is left to LookAndFeel_V4 with the colour identifiers set by setDark.
class FamilyLookAndFeel : public juce::LookAndFeel_V4
{
public:
    FamilyLookAndFeel();
    ~FamilyLookAndFeel() override;

    // Switches the palette and the framework colour identifiers. Does not repaint.
    void setDark (bool shouldBeDark);

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted,
                           bool shouldDrawButtonAsDown) override;
    juce::Font getLabelFont (juce::Label&) override;
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    int getSliderThumbRadius (juce::Slider&) override;

    FamilyPalette palette;
    bool dark = false;
};

// The palette a component draws with: its look and feel's, or the light palette
// when that look and feel is not a FamilyLookAndFeel.
FamilyPalette familyPalette (const juce::Component& component);

// The kit's one font entry point. "Helvetica Neue" Light or Regular where it is
// installed; elsewhere the closest installed Helvetica-metric sans face.
juce::Font familyFont (float size, bool light);

namespace family
{
// Opacity of a drop shadow as an alpha byte: <= 0 gives 0, >= 1 gives 255.
juce::uint8 shadowAlpha (float opacity) noexcept;

// Upper-case caption in textDim, always 14 high at the top of `area`.
void drawCaption (juce::Graphics& g, const FamilyLookAndFeel& look, const juce::String& text,
                  juce::Rectangle<int> area);

// Every button below `root` stops taking keyboard focus (by tab or by click).
void noKeysOnButtons (juce::Component& root);
} // namespace family

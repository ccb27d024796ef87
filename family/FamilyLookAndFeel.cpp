/*
 * Paints buttons, toggles and sliders from one of two fixed colour sets, and supplies the fonts
 * and small helpers that go with them. setDark picks a set and copies part of it into the
 * framework's colour identifiers, while the draw methods read the palette member directly, so a
 * theme change has to go through setDark to keep the two in step. Both slider painters finish with
 * the same thumb routine, whose shadow is scaled by the palette's shadowStrength. Text set here
 * takes its font from familyFont, which relies on a typeface choice made once per process. Code
 * that holds only a component can get the matching colours through familyPalette.
 */
#include "FamilyLookAndFeel.h"

#include <cmath>

namespace
{
// Bytes run alpha, red, green, blue, so 0x0FFFFFFF is white at 15/255, about 6 percent opacity.
juce::Colour argb (juce::uint32 value)
{
    return juce::Colour (value);
}

// Like FamilyPalette::light, this has to assign every colour: a field left out would stay at the
// default Colour, which is fully transparent.
FamilyPalette darkPalette()
{
    FamilyPalette p;
    p.background = argb (0xFF1F1D1A);
    p.backgroundLow = argb (0xFF151412);
    p.panel = argb (0xFF2A2724);
    p.sheen = argb (0x0FFFFFFF);
    p.text = argb (0xFFEFECE6);
    p.textDim = argb (0xFF958E83);
    p.line = argb (0xFF3B3833);
    p.accent = argb (0xFFFF9447);
    p.alert = argb (0xFFFF6B7A);
    p.onAccent = argb (0xFF1F1005);
    p.thumb = argb (0xFFF2F3F5);
    p.well = argb (0xFF1B1A17);
    p.raised = argb (0xFF403C36);
    p.leaf = argb (0xFF86C065);
    // The thumbs multiply their base opacity by this: 0.18 becomes 0.576 and 0.16 becomes 0.512,
    // both just under the 0.6 cap used there.
    p.shadowStrength = 3.2f;
    return p;
}

// A button opts in by carrying a "quiet" component property. When the property is absent the
// lookup yields a void var, which converts to false, so ordinary buttons need no setup.
bool quietButton (const juce::Button& b)
{
    return (bool) b.getProperties()["quiet"];
}

// A circle with a soft drop shadow under it and a dot of `dotColour` in its middle.
void drawThumb (juce::Graphics& g, juce::Point<float> centre, float diameter, float dotDiameter,
                const FamilyPalette& palette, juce::Colour dotColour, float shadowOpacity, int shadowRadius,
                juce::Point<int> shadowOffset)
{
    const auto circle = juce::Rectangle<float> (diameter, diameter).withCentre (centre);
    juce::Path shape;
    shape.addEllipse (circle);
    // The shadow has to come before the fill, because the circle then covers the part of the blur
    // that lies inside its outline.
    juce::DropShadow (juce::Colours::black.withAlpha (family::shadowAlpha (shadowOpacity)), shadowRadius, shadowOffset)
        .drawForPath (g, shape);
    g.setColour (palette.thumb);
    g.fillEllipse (circle);
    g.setColour (dotColour);
    g.fillEllipse (juce::Rectangle<float> (dotDiameter, dotDiameter).withCentre (centre));
}

struct FontChoice
{
    juce::String name, lightStyle, regularStyle;
};

// Helvetica Neue where it exists; otherwise the closest installed Helvetica-metric
// face. The substitutes have no Light weight, so both styles use their Regular.
const FontChoice& fontChoice()
{
    // A function-local static, so the costly scan of installed typefaces runs on the first call
    // alone. Fonts installed later are not noticed until the program restarts.
    static const FontChoice choice = [] {
        const auto names = juce::Font::findAllTypefaceNames();
        if (names.contains ("Helvetica Neue"))
        {
            const auto styles = juce::Font::findAllTypefaceStyles ("Helvetica Neue");
            return FontChoice { "Helvetica Neue", styles.contains ("Light") ? "Light" : "Regular", "Regular" };
        }
        // List order is the order of preference: the first installed name wins.
        for (const char* name : { "Nimbus Sans", "Helvetica", "Liberation Sans", "Arial" })
            if (names.contains (name))
                return FontChoice { name, "Regular", "Regular" };
        // With none of the names installed, a usable name and style are still returned, leaving
        // the substitution to the font system.
        return FontChoice { "Helvetica Neue", "Light", "Regular" };
    }();
    return choice;
}
} // namespace

//==============================================================================
FamilyPalette FamilyPalette::light()
{
    FamilyPalette p;
    p.background = argb (0xFFF8F4EC);
    p.backgroundLow = argb (0xFFEEE9DF);
    p.panel = argb (0xFFFDFBF6);
    // Alpha zero: in the light theme the overlay paints nothing.
    p.sheen = argb (0x00000000);
    p.text = argb (0xFF26231E);
    p.textDim = argb (0xFF8F897E);
    p.line = argb (0xFFE6E0D4);
    p.accent = argb (0xFFEF7D2D);
    p.alert = argb (0xFFD8444F);
    p.onAccent = argb (0xFFFFFFFF);
    p.thumb = argb (0xFFFFFFFF);
    p.well = argb (0xFFEDE8DE);
    p.raised = argb (0xFFFFFFFF);
    p.leaf = argb (0xFF5F9A48);
    p.shadowStrength = 1.0f;
    return p;
}

// Compares every field. A field added to the struct must be added here too, or two palettes
// differing only in it would count as equal; operator!= is built on this as well.
bool FamilyPalette::operator== (const FamilyPalette& o) const noexcept
{
    return background == o.background && backgroundLow == o.backgroundLow && panel == o.panel && sheen == o.sheen &&
        text == o.text && textDim == o.textDim && line == o.line && accent == o.accent && alert == o.alert &&
        onAccent == o.onAccent && thumb == o.thumb && well == o.well && raised == o.raised && leaf == o.leaf &&
        juce::exactlyEqual (shadowStrength, o.shadowStrength);
}

//==============================================================================
FamilyLookAndFeel::FamilyLookAndFeel()
{
    // Fills the palette and the colour identifiers before anything can be drawn; the
    // default-constructed palette is all transparent.
    setDark (false);
}

FamilyLookAndFeel::~FamilyLookAndFeel() = default;

void FamilyLookAndFeel::setDark (bool shouldBeDark)
{
    dark = shouldBeDark;
    palette = shouldBeDark ? darkPalette() : FamilyPalette::light();

    // The identifiers hold copies of the colours, so they must be set again whenever the palette
    // changes. They serve the parts that the base class paints itself.
    setColour (juce::Slider::textBoxTextColourId, palette.textDim);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::Slider::textBoxHighlightColourId, palette.accent.withAlpha ((juce::uint8) 0x40));
    setColour (juce::Label::textColourId, palette.textDim);
    setColour (juce::TextEditor::textColourId, palette.text);
    setColour (juce::TextEditor::backgroundColourId, palette.line);
    setColour (juce::TextEditor::highlightColourId, palette.accent.withAlpha ((juce::uint8) 0x4C));
    setColour (juce::CaretComponent::caretColourId, palette.accent);
}

// The colour passed in by the framework is ignored; the fill depends on the palette, the button's
// state and the "quiet" property.
void FamilyLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&, bool over,
                                              bool down)
{
    const float w = (float) button.getWidth(), h = (float) button.getHeight();
    // One pixel is kept free on each side, and the limit stops a tiny button from giving a
    // negative size. The corner is half the remaining height, which makes round ends: a height of
    // 30 gives an area 28 high and a corner of 14.
    const juce::Rectangle<float> area (1.0f, 1.0f, std::max (w - 2.0f, 0.0f), std::max (h - 2.0f, 0.0f));
    const float corner = (h - 2.0f) / 2.0f;

    // Tested first, so a disabled button looks the same whether or not it is quiet, hovered or
    // pressed.
    if (! button.isEnabled())
    {
        g.setColour (palette.line);
        g.fillRoundedRectangle (area, corner);
        return;
    }

    if (quietButton (button))
    {
        // Pressed wins over hovered. At rest the alpha is 0, which leaves just the outline below.
        const juce::uint8 alpha = down ? 64 : (over ? 38 : 0);
        g.setColour (palette.accent.withAlpha (alpha));
        g.fillRoundedRectangle (area, corner);
        g.setColour (palette.accent.withAlpha ((juce::uint8) 0xB2));
        // The 1.2 stroke is centred on its path, so an inset of 1.5 keeps it between 0.9 and 2.1
        // from the edge, inside the button.
        g.drawRoundedRectangle (1.5f, 1.5f, w - 3.0f, h - 3.0f, (h - 3.0f) / 2.0f, 1.2f);
        return;
    }

    auto fill = palette.accent;
    // Pressed divides a channel by 1.2; hovered shrinks its distance from 255 by 1.1. For a
    // channel of 125 that gives 104 pressed and 136 hovered. Results are cut to whole numbers and
    // stay within 0 to 255.
    auto channel = [down] (juce::uint8 c) {
        return down ? (juce::uint8) (int) (c * (1.0 / 1.2)) : (juce::uint8) (int) (255.0 - (255.0 - c) / 1.1);
    };
    if (down || over)
        fill = juce::Colour (channel (fill.getRed()), channel (fill.getGreen()), channel (fill.getBlue()),
                             fill.getAlpha());
    g.setColour (fill);
    g.fillRoundedRectangle (area, corner);
}

void FamilyLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    // Follows the same order of cases as drawButtonBackground, so the text always suits the fill
    // beneath it: disabled, then quiet, then solid accent.
    g.setColour (! button.isEnabled() ? palette.textDim : (quietButton (button) ? palette.accent : palette.onAccent));
    g.setFont (familyFont (13.0f, false));
    g.drawText (button.getButtonText(),
                juce::Rectangle<float> (0.0f, 0.0f, (float) button.getWidth(), (float) button.getHeight()),
                juce::Justification::centred, true);
}

void FamilyLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool over, bool)
{
    const float w = (float) button.getWidth(), h = (float) button.getHeight();
    const juce::Rectangle<float> area (1.0f, 1.0f, std::max (w - 2.0f, 0.0f), std::max (h - 2.0f, 0.0f));

    juce::Colour textColour;
    if (button.getToggleState())
    {
        // On is a translucent accent fill plus a full accent outline; hovering only raises the
        // fill's alpha from 43 to 61.
        g.setColour (palette.accent.withAlpha ((juce::uint8) (over ? 0x3D : 0x2B)));
        g.fillRoundedRectangle (area, (h - 2.0f) / 2.0f);
        g.setColour (palette.accent);
        g.drawRoundedRectangle (1.5f, 1.5f, w - 3.0f, h - 3.0f, (h - 3.0f) / 2.0f, 1.3f);
        textColour = palette.text;
    }
    else
    {
        // Off has no fill, so hovering shows in the outline colour instead.
        g.setColour (over ? palette.textDim : palette.line);
        g.drawRoundedRectangle (area, (h - 2.0f) / 2.0f, 1.3f);
        textColour = palette.text.withAlpha ((juce::uint8) 0xBF);
    }

    g.setColour (textColour);
    g.setFont (familyFont (13.0f, false));
    g.drawText (button.getButtonText(), area, juce::Justification::centred, true);
}

// The label is not consulted, so a font set on an individual label has no effect under this look
// and feel.
juce::Font FamilyLookAndFeel::getLabelFont (juce::Label&)
{
    return familyFont (12.0f, true);
}

// The listed horizontal styles get a fixed 14. Others get half the slider's width, capped at 12: a
// width of 20 gives 10, a width of 40 gives 12.
int FamilyLookAndFeel::getSliderThumbRadius (juce::Slider& slider)
{
    const auto style = slider.getSliderStyle();
    if (style == juce::Slider::LinearHorizontal || style == juce::Slider::LinearBar ||
        style == juce::Slider::TwoValueHorizontal || style == juce::Slider::ThreeValueHorizontal)
        return 14;
    return std::min (12, (int) (slider.getWidth() * 0.5));
}

void FamilyLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float pos, float,
                                          float, juce::Slider::SliderStyle, juce::Slider& slider)
{
    const float cy = (float) y + (float) height / 2.0f;
    const float x1 = (float) x + 14.0f;
    const float x2 = (float) (x + width) - 14.0f;
    const bool bipolar = slider.getMinimum() < 0.0 && slider.getMaximum() > 0.0;
    // For a range that crosses zero, the middle of the track stands for zero. This fits ranges
    // that are symmetric and unskewed; drawRotarySlider asks the slider for the position instead.
    const float zero = bipolar ? (x1 + x2) / 2.0f : x1;

    g.setColour (palette.line);
    g.fillRoundedRectangle (x1 - 6.0f, cy - 3.0f, x2 - x1 + 12.0f, 6.0f, 3.0f);

    g.setColour (palette.accent.withAlpha ((juce::uint8) (dark ? 0xB2 : 0x8C)));
    // Taking the smaller end and the absolute length lets the bar grow either left or right from
    // zero.
    g.fillRoundedRectangle (std::min (pos, zero), cy - 3.0f, std::abs (pos - zero), 6.0f, 3.0f);

    if (bipolar)
    {
        g.setColour (palette.textDim.withAlpha ((juce::uint8) 0x80));
        // The zero mark goes over the bar but under the thumb, which hides it when the value is
        // near zero.
        g.fillRoundedRectangle (zero - 0.75f, cy - 9.0f, 1.5f, 18.0f, 0.75f);
    }

    drawThumb (g, { pos, cy }, 26.0f, 9.0f, palette, palette.accent, std::min (0.18f * palette.shadowStrength, 0.6f), 8,
               { 0, 2 });
}

void FamilyLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float pos,
                                          float startAngle, float endAngle, juce::Slider& slider)
{
    // The margin leaves room for the thumb, which sits on the arc and sticks out past it. In a 60
    // by 60 area, radius is 24 and r is 22, so the thumb's outer edge is 28 from the centre,
    // inside the 30 available.
    const auto bounds = juce::Rectangle<float> ((float) x, (float) y, (float) width, (float) height).reduced (6.0f);
    const auto centre = bounds.getCentre();
    const float radius = std::min (bounds.getWidth(), bounds.getHeight()) / 2.0f;
    const float r = radius - 2.0f;

    const bool bipolar = slider.getMinimum() < 0.0 && slider.getMaximum() > 0.0;
    // Uses the slider's own mapping, so a skewed or lopsided range still puts zero in the right
    // place. An even range of -12 to 12 gives 0.5.
    const float zeroProportion = bipolar ? (float) slider.valueToProportionOfLength (0.0) : 0.0f;
    const juce::PathStrokeType stroke (3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc (centre.x, centre.y, r, r, 0.0f, startAngle, endAngle, true);
    g.setColour (palette.line);
    g.strokePath (track, stroke);

    const auto valueColour = (bool) slider.getProperties()["leaf"] ? palette.leaf : palette.accent;
    // Ordering the two proportions makes the arc run from zero to the value on either side: pos
    // 0.25 with zero at 0.5 covers 0.25 to 0.5.
    const float a0 = startAngle + std::min (pos, zeroProportion) * (endAngle - startAngle);
    const float a1 = startAngle + std::max (pos, zeroProportion) * (endAngle - startAngle);
    // With the value at zero the arc has no length, so no path is built.
    if (a1 - a0 > 0.001f)
    {
        juce::Path value;
        value.addCentredArc (centre.x, centre.y, r, r, 0.0f, a0, a1, true);
        g.setColour (valueColour);
        g.strokePath (value, stroke);
    }

    const float theta = startAngle + pos * (endAngle - startAngle);
    // Angles run clockwise from the top and y grows downwards, hence sine for x and minus cosine
    // for y: theta 0 lands straight above the centre.
    const juce::Point<float> thumb (centre.x + r * std::sin (theta), centre.y - r * std::cos (theta));
    drawThumb (g, thumb, 12.0f, 5.0f, palette, valueColour, std::min (0.16f * palette.shadowStrength, 0.6f), 5,
               { 0, 1 });
}

//==============================================================================
FamilyPalette familyPalette (const juce::Component& component)
{
    static const FamilyPalette fallback = FamilyPalette::light();
    // getLookAndFeel resolves through the component's parents, so a child without its own look and
    // feel gets the theme of its window. The palette is returned by value, so callers must ask
    // again after a theme change.
    if (auto* look = dynamic_cast<FamilyLookAndFeel*> (&component.getLookAndFeel()))
        return look->palette;
    return fallback;
}

// The style is passed by name, so light has an effect only where fontChoice found a Light style.
// The metrics kind influences where text sits vertically, so changing it would move text
// everywhere this font is used.
juce::Font familyFont (float size, bool light)
{
    const auto& choice = fontChoice();
    return juce::Font (juce::FontOptions (choice.name, light ? choice.lightStyle : choice.regularStyle, size)
                           .withMetricsKind (juce::TypefaceMetricsKind::legacy));
}

namespace family
{
// The two limits keep the cast in range; beyond them the byte would wrap. In between it rounds:
// 0.18 gives 45.9, hence 46.
juce::uint8 shadowAlpha (float opacity) noexcept
{
    if (opacity <= 0.0f)
        return 0;
    if (opacity >= 1.0f)
        return 0xFF;
    return (juce::uint8) juce::roundToInt (opacity * 255.0f);
}

void drawCaption (juce::Graphics& g, const FamilyLookAndFeel& look, const juce::String& text, juce::Rectangle<int> area)
{
    g.setColour (look.palette.textDim);
    // The extra spacing is a fraction of the font height, 1.26 at this size.
    g.setFont (familyFont (10.5f, false).withExtraKerningFactor (0.12f));
    g.drawText (text.toUpperCase(),
                juce::Rectangle<float> ((float) area.getX(), (float) area.getY(), (float) area.getWidth(), 14.0f),
                juce::Justification::centred, true);
}

// Walks the whole tree below root, including children of buttons, but leaves root itself alone.
// Buttons added afterwards need another call.
void noKeysOnButtons (juce::Component& root)
{
    for (auto* child : root.getChildren())
    {
        if (auto* button = dynamic_cast<juce::Button*> (child))
        {
            button->setWantsKeyboardFocus (false);
            button->setMouseClickGrabsKeyboardFocus (false);
        }
        noKeysOnButtons (*child);
    }
}
} // namespace family

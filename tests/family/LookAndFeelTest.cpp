/*
 * Pins down the family look by value: the light and dark palettes, the framework colour ids
 * derived from them, the fonts, and what the drawing code puts into an image. The tables at the
 * top hold the expected numbers; two helpers compare a look with them before and after setDark,
 * and a third paints a component off screen. Drawing is judged by a few chosen pixels, picked
 * where a fill, outline or arc must or must not be. No window is opened.
 */
#include "FamilyLookAndFeel.h"

#include <gtest/gtest.h>

namespace
{
struct Column
{
    // A pointer to member lets one loop read the same colour from whichever palette is passed in,
    // so a new palette colour needs just one more row in the table.
    juce::Colour FamilyPalette::*member;
    const char* name;
    juce::uint32 light, dark;
};

const Column columns[] = {
    { &FamilyPalette::background, "background", 0xFFF8F4EC, 0xFF1F1D1A },
    { &FamilyPalette::backgroundLow, "backgroundLow", 0xFFEEE9DF, 0xFF151412 },
    { &FamilyPalette::panel, "panel", 0xFFFDFBF6, 0xFF2A2724 },
    { &FamilyPalette::sheen, "sheen", 0x00000000, 0x0FFFFFFF },
    { &FamilyPalette::text, "text", 0xFF26231E, 0xFFEFECE6 },
    { &FamilyPalette::textDim, "textDim", 0xFF8F897E, 0xFF958E83 },
    { &FamilyPalette::line, "line", 0xFFE6E0D4, 0xFF3B3833 },
    { &FamilyPalette::accent, "accent", 0xFFEF7D2D, 0xFFFF9447 },
    { &FamilyPalette::alert, "alert", 0xFFD8444F, 0xFFFF6B7A },
    { &FamilyPalette::onAccent, "onAccent", 0xFFFFFFFF, 0xFF1F1005 },
    { &FamilyPalette::thumb, "thumb", 0xFFFFFFFF, 0xFFF2F3F5 },
    { &FamilyPalette::well, "well", 0xFFEDE8DE, 0xFF1B1A17 },
    { &FamilyPalette::raised, "raised", 0xFFFFFFFF, 0xFF403C36 },
    { &FamilyPalette::leaf, "leaf", 0xFF5F9A48, 0xFF86C065 },
};

void expectColumn (const FamilyPalette& p, bool dark)
{
    for (const auto& c : columns)
        EXPECT_EQ ((p.*c.member).getARGB(), dark ? c.dark : c.light) << c.name << (dark ? " (dark)" : " (light)");
    // The one palette value here that is a plain number and not a colour, so it cannot be a row of
    // the table.
    EXPECT_EQ (p.shadowStrength, dark ? 3.2f : 1.0f);
}

// The framework colours the look sets, as functions of the palette.
void expectColourIds (const FamilyLookAndFeel& look)
{
    // The expected colours are worked out from the look's current palette, not from constants. The
    // check therefore catches an id that kept its old colour after setDark, but says nothing about
    // the palette itself; expectColumn covers that.
    const auto& p = look.palette;
    const struct
    {
        int id;
        juce::Colour expected;
    } ids[] = {
        { juce::Slider::textBoxTextColourId, p.textDim },
        { juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack },
        { juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack },
        { juce::Slider::textBoxHighlightColourId, p.accent.withAlpha ((juce::uint8) 0x40) },
        { juce::Label::textColourId, p.textDim },
        { juce::TextEditor::textColourId, p.text },
        { juce::TextEditor::backgroundColourId, p.line },
        { juce::TextEditor::highlightColourId, p.accent.withAlpha ((juce::uint8) 0x4C) },
        { juce::CaretComponent::caretColourId, p.accent },
    };
    // Compares ARGB values, so the alpha counts as well: 0x40 is about a quarter opaque, 0x4C
    // about 30 percent. The uint8 casts in the table pick the withAlpha overload that takes a byte
    // instead of a 0 to 1 float.
    for (const auto& i : ids)
        EXPECT_EQ (look.findColour (i.id).getARGB(), i.expected.getARGB()) << "colour id 0x" << std::hex << i.id;
}

juce::Image render (juce::Component& c)
{
    // The image starts fully transparent, so a pixel with any alpha was painted by the component.
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (image);
    c.paintEntireComponent (g, false);
    return image;
}
} // namespace

TEST (LookAndFeel, BothColumnsAndTheColourIdentifiersFollowSetDark)
{
    FamilyLookAndFeel look;
    EXPECT_FALSE (look.dark);
    expectColumn (look.palette, false);
    EXPECT_EQ (look.palette, FamilyPalette::light());
    expectColourIds (look);

    look.setDark (true);
    EXPECT_TRUE (look.dark);
    expectColumn (look.palette, true);
    expectColourIds (look);
    // A literal value, because the helper above would also pass if the palette and the ids were
    // wrong together.
    EXPECT_EQ (look.findColour (juce::CaretComponent::caretColourId).getARGB(), 0xFFFF9447u);

    // Going back must restore the ids as well as the palette, so no dark value may be left behind.
    look.setDark (false);
    EXPECT_FALSE (look.dark);
    EXPECT_EQ (look.palette, FamilyPalette::light());
    expectColourIds (look);
    EXPECT_EQ (look.findColour (juce::TextEditor::backgroundColourId).getARGB(), 0xFFE6E0D4u);
}

TEST (LookAndFeel, ComponentsOutsideAFamilyLookDrawLight)
{
    FamilyLookAndFeel darkLook;
    darkLook.setDark (true);
    juce::LookAndFeel_V4 other;

    juce::Component parent, child, stranger;
    // Added without being made visible: the search for a look goes up through the parents and does
    // not depend on visibility.
    parent.addChildComponent (child);
    EXPECT_EQ (familyPalette (child), FamilyPalette::light()); // default look and feel

    parent.setLookAndFeel (&darkLook);
    EXPECT_EQ (familyPalette (child), darkLook.palette); // found through the parent
    EXPECT_TRUE (familyPalette (child).background == juce::Colour (0xFF1F1D1A));

    // A look is set here, but not one of the family, so the light palette is the fallback.
    stranger.setLookAndFeel (&other);
    EXPECT_EQ (familyPalette (stranger), FamilyPalette::light());

    parent.setLookAndFeel (nullptr);
    stranger.setLookAndFeel (nullptr);
}

TEST (LookAndFeel, FontIsAnInstalledFaceAndLabelsUseTheLightFace)
{
    const auto font = familyFont (12.0f, true);
    EXPECT_FLOAT_EQ (font.getHeight(), 12.0f);
    // Never left to the framework's fallback: the face is one that is installed.
    EXPECT_TRUE (juce::Font::findAllTypefaceNames().contains (font.getTypefaceName())) << font.getTypefaceName();
    EXPECT_TRUE (juce::Font::findAllTypefaceStyles (font.getTypefaceName()).contains (font.getTypefaceStyle()))
        << font.getTypefaceStyle();
    // The two values of the flag may differ in style, but they share one typeface.
    EXPECT_EQ (familyFont (13.0f, false).getTypefaceName(), font.getTypefaceName());

    FamilyLookAndFeel look;
    juce::Label label;
    // Sets a font that differs in face, size and weight, so the checks below pass only if the look
    // ignores the label's own font.
    label.setFont (juce::FontOptions ("Liberation Serif", 30.0f, juce::Font::bold));
    const auto labelFont = look.getLabelFont (label);
    EXPECT_EQ (labelFont.getTypefaceName(), font.getTypefaceName());
    EXPECT_EQ (labelFont.getTypefaceStyle(), font.getTypefaceStyle());
    EXPECT_FLOAT_EQ (labelFont.getHeight(), 12.0f);
}

TEST (LookAndFeel, ShadowOpacityBecomesAnAlphaByte)
{
    // The opacity is limited to 0 to 1, scaled by 255 and rounded: 0.18 gives 45.9 and so 46. The
    // value 0.576 is that same 0.18 times the dark palette's shadow strength of 3.2; it gives
    // 146.88 and so 147.
    const std::pair<float, int> cases[] = { { -0.5f, 0 },  { 0.0f, 0 },   { 0.18f, 46 }, { 0.576f, 147 },
                                            { 0.6f, 153 }, { 1.0f, 255 }, { 3.0f, 255 } };
    for (const auto& [opacity, alpha] : cases)
        EXPECT_EQ ((int) family::shadowAlpha (opacity), alpha) << opacity;
}

TEST (LookAndFeel, ButtonBackgroundsByState)
{
    FamilyLookAndFeel look;
    const auto& p = look.palette;
    const auto accent = p.accent;
    struct Case
    {
        const char* name;
        bool quiet, enabled, over, down;
        juce::Colour centre;
    };
    // The accent is 239, 125, 45. The pressed colour equals each channel divided by 1.2 and cut to
    // a whole number: 199, 104, 37. The hover colour equals the accent with its distance to white
    // divided by 1.1: for green, 255 - 130 / 1.1 = 136.8, so 136. The pressed row also has `over`
    // set, so pressed must win over hover.
    const Case cases[] = {
        { "plain", false, true, false, false, accent },
        { "plain over", false, true, true, false,
          juce::Colour ((juce::uint8) 240, (juce::uint8) 136, (juce::uint8) 64) },
        { "plain down", false, true, true, true,
          juce::Colour ((juce::uint8) 199, (juce::uint8) 104, (juce::uint8) 37) },
        { "quiet idle", true, true, false, false, juce::Colours::transparentBlack },
        { "disabled quiet", true, false, false, false, p.line },
    };

    for (const auto& c : cases)
    {
        juce::Image image (juce::Image::ARGB, 100, 30, true);
        juce::Graphics g (image);
        juce::TextButton button;
        button.setSize (100, 30);
        // The quiet style is chosen through a property on the button, not through a button class
        // of its own.
        button.getProperties().set ("quiet", c.quiet);
        button.setEnabled (c.enabled);
        // The mouse states are passed in as arguments, so no pointer has to be simulated. Green
        // appears in none of the expected colours: the look must ignore the background colour it
        // is handed.
        look.drawButtonBackground (g, button, juce::Colours::green, c.over, c.down);
        EXPECT_EQ (image.getPixelAt (50, 15).getARGB(), c.centre.getARGB()) << c.name;
    }

    // The quiet style's outline is there even when idle.
    juce::Image image (juce::Image::ARGB, 100, 30, true);
    juce::Graphics g (image);
    juce::TextButton quiet;
    quiet.setSize (100, 30);
    quiet.getProperties().set ("quiet", true);
    look.drawButtonBackground (g, quiet, {}, false, false);
    // The row y = 1 lies on the top edge. The table has already shown the centre of this state to
    // be transparent, so ink here belongs to the outline.
    EXPECT_GT (image.getPixelAt (50, 1).getAlpha(), 0);
}

TEST (LookAndFeel, CaptionStaysInAFourteenPixelBand)
{
    FamilyLookAndFeel look;
    juce::Image image (juce::Image::ARGB, 200, 40, true);
    juce::Graphics g (image);
    // The area is 30 pixels high, from 5 to 35, but the caption may use just its top 14, rows 5 to
    // 18. Text centred in the full height would sit around row 20 and be counted as below.
    family::drawCaption (g, look, "where the noise comes from", { 0, 5, 200, 30 });

    int inked = 0, below = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > 0)
                (y < 5 + 14 ? inked : below)++;
    // Guards against passing with a caption that was not drawn at all.
    EXPECT_GT (inked, 0);
    EXPECT_EQ (below, 0);
}

TEST (LookAndFeel, NoKeysOnAnyButtonInTheTree)
{
    juce::Component root, group;
    juce::TextButton outer;
    juce::ToggleButton inner, nested;
    juce::Slider slider;
    root.addAndMakeVisible (group);
    group.addAndMakeVisible (outer);
    group.addAndMakeVisible (slider);
    // The walk must go on below a button it has already handled, or this one would be missed.
    outer.addAndMakeVisible (nested); // a button inside a button
    root.addAndMakeVisible (inner);
    // Set by hand, so that the last check would notice if the walk switched it off.
    slider.setWantsKeyboardFocus (true);

    family::noKeysOnButtons (root);
    // The casts give the list a single element type, since the buttons are of two classes.
    for (juce::Button* b : { (juce::Button*) &outer, (juce::Button*) &inner, (juce::Button*) &nested })
    {
        EXPECT_FALSE (b->getWantsKeyboardFocus());
        EXPECT_FALSE (b->getMouseClickGrabsKeyboardFocus());
    }
    EXPECT_TRUE (slider.getWantsKeyboardFocus()); // only buttons
}

TEST (LookAndFeel, RotaryAtItsZeroPointDrawsOnlyTrackAndThumb)
{
    FamilyLookAndFeel look;
    juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    knob.setRange (-12.0, 12.0);
    // In a range of -12 to 12 the value 0 is halfway, so the thumb sits at 216 + 0.5 * 288 = 360
    // degrees, straight up.
    knob.setValue (0.0);
    knob.setBounds (0, 0, 100, 100);
    knob.setLookAndFeel (&look);
    const auto atZero = render (knob);
    knob.setValue (12.0);
    const auto full = render (knob);
    knob.setLookAndFeel (nullptr);

    // Points on the arc 45 degrees either side of twelve o'clock (radius 42 around 50,50).
    // The default arc runs from 216 to 504 degrees, so 0 dB sits at the top.
    const auto left = [] (const juce::Image& im) { return im.getPixelAt (20, 20).getARGB(); };
    const auto right = [] (const juce::Image& im) { return im.getPixelAt (79, 20).getARGB(); };
    EXPECT_EQ (left (atZero), look.palette.line.getARGB());
    EXPECT_EQ (right (atZero), look.palette.line.getARGB()); // no value arc at the zero point
    // At 12 the value arc runs from 360 to 504 degrees. It covers the right point at 405 and
    // leaves the left one at 315 as bare track.
    EXPECT_EQ (left (full), look.palette.line.getARGB());
    EXPECT_EQ (right (full), look.palette.accent.getARGB());                       // from the middle outward
    EXPECT_EQ (atZero.getPixelAt (50, 3).getARGB(), look.palette.thumb.getARGB()); // the thumb is still drawn
}

/*
 * Splits its width into equal segments, finds the one under the pointer and paints the selected
 * one as a raised pill. Hovering and releasing both go through segmentAt, so the highlighted
 * segment is the one a release picks. userPicked stores the selection before it calls onPick, so a
 * listener can already read the new state.
 */
#include "SegmentedSwitch.h"

#include "FamilyLookAndFeel.h"

SegmentedSwitch::SegmentedSwitch (juce::StringArray segmentTexts) : items (std::move (segmentTexts))
{
    setWantsKeyboardFocus (false);
}

int SegmentedSwitch::segmentAt (int x) const noexcept
{
    const auto n = items.size();
    // Integer division gives equal shares: with 3 segments in 120 pixels, x = 79 gives 237 / 120 =
    // 1 and x = 80 gives 2. The jmax calls keep an empty list at 0 and avoid dividing by a zero
    // width.
    return juce::jlimit (0, juce::jmax (0, n - 1), n * x / juce::jmax (1, getWidth()));
}

void SegmentedSwitch::userPicked (int index)
{
    selected = juce::jlimit (0, juce::jmax (0, items.size() - 1), index);
    repaint();
    if (onPick)
        onPick (index);
}

void SegmentedSwitch::mouseMove (const juce::MouseEvent& e)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    const auto index = segmentAt (e.getPosition().x);
    // Moves within one segment change nothing on screen, so only a change of segment repaints.
    if (index != hoverIndex)
    {
        hoverIndex = index;
        repaint();
    }
}

void SegmentedSwitch::mouseExit (const juce::MouseEvent&)
{
    if (hoverIndex != -1)
    {
        hoverIndex = -1;
        repaint();
    }
}

void SegmentedSwitch::mouseUp (const juce::MouseEvent& e)
{
    // The segment under the release counts; a release outside picks nothing.
    const auto p = e.getPosition();
    // JUCE sends the release to the component that took the press, even when the pointer has left
    // it. Without this test segmentAt would clamp such a position to an end segment and pick it.
    if (p.x >= 0 && p.x < getWidth() && p.y >= 0 && p.y < getHeight())
        userPicked (segmentAt (p.x));
}

void SegmentedSwitch::paint (juce::Graphics& g)
{
    const auto palette = familyPalette (*this);
    const auto track = juce::Rectangle<float> (1.0f, 1.0f, (float) juce::jmax (0, getWidth() - 2),
                                               (float) juce::jmax (0, getHeight() - 2));
    const auto trackCorner = track.getHeight() / 2.0f;
    g.setColour (palette.well.withAlpha ((juce::uint8) 0x73));
    g.fillRoundedRectangle (track, trackCorner);
    g.setColour (palette.textDim.withAlpha ((juce::uint8) 0x59));
    g.drawRoundedRectangle (track, trackCorner, 1.0f);

    const auto n = items.size();
    if (n <= 0)
        return;

    g.setFont (familyFont (12.0f, false));
    const auto segmentWidth = track.getWidth() / (float) n;
    for (int i = 0; i < n; ++i)
    {
        // Leaves 2 pixels around each pill inside the track, which itself starts at 1. With a
        // width of 122 and 3 segments, segmentWidth is 40 and segment 1 gets a pill from 43 to 79.
        const auto r = juce::Rectangle<float> ((float) i * segmentWidth + 3.0f, 3.0f,
                                               juce::jmax (0.0f, segmentWidth - 4.0f),
                                               juce::jmax (0.0f, track.getHeight() - 4.0f));
        const auto corner = r.getHeight() / 2.0f;
        auto textColour = palette.text.withAlpha ((juce::uint8) 0xb2);

        if (i == selected)
        {
            juce::Path pill;
            pill.addRoundedRectangle (r, corner);
            const auto shadowOpacity = juce::jmin (0.5f, 0.12f * palette.shadowStrength);
            // Drawn before the pill is filled, so that the fill covers the shadow and only its
            // fringe shows.
            juce::DropShadow (juce::Colours::black.withAlpha (family::shadowAlpha (shadowOpacity)), 5, { 0, 1 })
                .drawForPath (g, pill);
            g.setColour (palette.raised);
            g.fillPath (pill);
            textColour = palette.text;
        }
        else if (i == hoverIndex)
        {
            g.setColour (palette.raised.withAlpha ((juce::uint8) 0x8c));
            g.fillRoundedRectangle (r, corner);
        }

        g.setColour (textColour);
        g.drawText (items[i], r, juce::Justification::centred, true);
    }
}

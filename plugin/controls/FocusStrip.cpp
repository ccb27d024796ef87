/*
 * Draws a smooth curve through a row of points and lets the mouse drag each point up or down, one
 * parameter per point. Mouse handlers never write the drawn values: they set the parameter through
 * its attachment, and the attachment's callback stores the new value and repaints, so host
 * automation moves the curve the same way. Painting and hit-testing share the same coordinate
 * helpers, which keeps the points where the mouse finds them.
 */
#include "FocusStrip.h"

#include "FamilyLookAndFeel.h"
#include "ValueText.h"

#include <cmath>

FocusStrip::FocusStrip (juce::AudioProcessorValueTreeState& parameters)
{
    for (int i = 0; i < numPoints; ++i)
    {
        // Parameter ids count from 1 while the arrays count from 0. Each id must exist in the
        // layout, because the parameter is dereferenced below.
        auto* parameter = parameters.getParameter ("focus" + juce::String (i + 1));
        jassert (parameter != nullptr);
        attachments[(size_t) i] = std::make_unique<juce::ParameterAttachment> (
            *parameter,
            [this, i] (float valueDb) {
                values[(size_t) i] = valueDb;
                repaint();
            },
            nullptr);
        // Runs the callback once with the current value, so the first paint already shows the
        // parameter's setting.
        attachments[(size_t) i]->sendInitialUpdate();
    }
}

FocusStrip::~FocusStrip()
{
    // The callbacks capture this, so the attachments are dropped before any other member goes
    // away.
    for (int i = numPoints; --i >= 0;)
        attachments[(size_t) i].reset();
}

//==============================================================================
float FocusStrip::pointX (int index, float width) noexcept
{
    // Points sit at the centres of equal columns: with 6 points across 600 pixels, point 0 is at
    // 50 and point 1 at 150.
    return ((float) index + 0.5f) * width / (float) numPoints;
}

float FocusStrip::valueToY (float valueDb, float height) noexcept
{
    // Zero lies at mid-height and positive values above it: with a range of 12 dB and a height of
    // 100, +6 dB gives y = 25.
    return (0.5f - valueDb / (2.0f * rangeDb)) * height;
}

float FocusStrip::yToValue (float y, float height) noexcept
{
    // The inverse of valueToY, limited to the range because a drag can leave the strip. The height
    // must not be zero.
    return juce::jlimit (-rangeDb, rangeDb, rangeDb - 2.0f * rangeDb * y / height);
}

int FocusStrip::nearestPoint (float x, float width) noexcept
{
    int best = 0;
    float bestDistance = 1.0e9f;
    for (int i = 0; i < numPoints; ++i)
    {
        const auto distance = std::abs (x - pointX (i, width));
        if (distance < bestDistance) // strict: on a tie the lower index stays
        {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

int FocusStrip::curveSegments (int width) noexcept
{
    // About one segment per three pixels, but at least 8: a width of 600 gives 200, a width of 15
    // gives 8.
    return juce::jmax (8, width / 3);
}

float FocusStrip::curveValue (const std::array<float, numPoints>& v, float x, float width) noexcept
{
    // Position in units of points, the inverse of pointX. The limit keeps the curve flat outside
    // the first and last points.
    const auto p = juce::jlimit (0.0f, (float) (numPoints - 1), x / width * (float) numPoints - 0.5f);
    // Capped so that j + 1 stays a valid index; at the last point f becomes 1 and the result is
    // exactly that point's value.
    const auto j = juce::jmin (numPoints - 2, (int) p);
    const auto f = p - (float) j;
    // The weight has zero slope at both ends, so the curve passes each point without a kink or
    // overshoot. A quarter of the way from 0 to 8 dB, the weight is 0.156 and the result 1.25 dB.
    return v[(size_t) j] + (v[(size_t) j + 1] - v[(size_t) j]) * f * f * (3.0f - 2.0f * f);
}

float FocusStrip::pointerValue (const juce::MouseEvent& e) const noexcept
{
    return yToValue (e.position.y, (float) getHeight());
}

//==============================================================================
void FocusStrip::mouseMove (const juce::MouseEvent& e)
{
    hoverIndex = nearestPoint (e.position.x, (float) getWidth());
    repaint();
}

void FocusStrip::mouseExit (const juce::MouseEvent&)
{
    // -1 stands for no point, here and in dragIndex.
    hoverIndex = -1;
    repaint();
}

void FocusStrip::mouseDown (const juce::MouseEvent& e)
{
    dragIndex = nearestPoint (e.position.x, (float) getWidth());
    auto& attachment = *attachments[(size_t) dragIndex];
    attachment.beginGesture();
    // The point jumps to the pointer on the press itself. The gesture must already be open, and
    // mouseUp closes it.
    attachment.setValueAsPartOfGesture (pointerValue (e));
}

void FocusStrip::mouseDrag (const juce::MouseEvent& e)
{
    // Only the height matters: a drag stays with the point it started on.
    if (dragIndex >= 0)
        attachments[(size_t) dragIndex]->setValueAsPartOfGesture (pointerValue (e));
}

void FocusStrip::mouseUp (const juce::MouseEvent&)
{
    if (dragIndex >= 0)
        attachments[(size_t) dragIndex]->endGesture();
    dragIndex = -1;
    // Releasing need not change a value, so no callback can be relied on to redraw the strip.
    repaint();
}

void FocusStrip::mouseDoubleClick (const juce::MouseEvent& e)
{
    // The second press of the double-click still holds its own gesture; the reset
    // is a complete gesture inside it, so the host records it as one step.
    const auto index = nearestPoint (e.position.x, (float) getWidth());
    // dragIndex is still set, so moving the mouse before the release drags the point away from
    // zero again.
    attachments[(size_t) index]->setValueAsCompleteGesture (0.0f);
}

//==============================================================================
void FocusStrip::paint (juce::Graphics& g)
{
    const auto palette = familyPalette (*this);
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    g.setColour (palette.textDim.withAlpha ((juce::uint8) 0x0d));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 8.0f);
    g.setColour (palette.textDim.withAlpha ((juce::uint8) 0x2e));
    // The half-pixel inset puts the one-pixel outline on whole pixels; the limits avoid a negative
    // size in a tiny strip.
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (0.0f, w - 1.0f), juce::jmax (0.0f, h - 1.0f), 8.0f, 1.0f);

    if (w - 4.0f > 4.0f)
    {
        g.setColour (palette.textDim.withAlpha ((juce::uint8) 0x73));
        // The zero line, snapped to a whole pixel row so that it stays sharp.
        g.fillRect (juce::Rectangle<float> (4.0f, (float) (int) (h * 0.5f), w - 8.0f, 1.0f));
    }

    g.setColour (palette.textDim);
    g.setFont (familyFont (10.0f, true));
    g.drawText ("more taken out", juce::Rectangle<float> (8.0f, 3.0f, 100.0f, 12.0f), juce::Justification::left, true);
    g.drawText ("less", juce::Rectangle<float> (8.0f, h - 15.0f, 100.0f, 12.0f), juce::Justification::left, true);

    const auto segments = curveSegments (getWidth());
    juce::Path curve;
    for (int k = 0; k <= segments; ++k)
    {
        // k runs up to and including segments, so the curve ends exactly at the right edge.
        const auto x = (float) k / (float) segments * w;
        const auto y = valueToY (curveValue (values, x, w), h);
        if (k == 0)
            curve.startNewSubPath (x, y);
        else
            curve.lineTo (x, y);
    }
    g.setColour (palette.accent);
    g.strokePath (curve, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));

    const auto active = activeIndex();
    for (int i = 0; i < numPoints; ++i)
    {
        const auto cx = pointX (i, w);
        const auto cy = valueToY (values[(size_t) i], h);
        const auto r = i == active ? 7.5f : 6.0f;
        g.setColour (palette.panel);
        // The filled disc hides the curve beneath the point before the ring and the centre dot are
        // drawn.
        g.fillEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r);
        g.setColour (palette.accent);
        g.drawEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r, 1.8f);
        g.fillEllipse (cx - 2.5f, cy - 2.5f, 5.0f, 5.0f);

        if (i == active)
        {
            // The label sits below a point in the upper half and above one in the lower half.
            const auto labelY = cy < h / 2.0f ? (int) cy + 10 : (int) cy - 22;
            g.setColour (palette.text);
            g.setFont (familyFont (11.0f, true));
            g.drawText (tq::decibelText (values[(size_t) i]),
                        juce::Rectangle<float> ((float) ((int) cx - 34), (float) labelY, 68.0f, 12.0f),
                        juce::Justification::centred, true);
        }
    }
}

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

// The curve editor under the noise picture: eight points, one per "focus1" …
// "focus8" (−12 … +12 dB), and the smooth curve through them. Every change goes
// through a ParameterAttachment inside a change gesture, so hosts can record it.
class FocusStrip : public juce::Component, public juce::SettableTooltipClient
{
public:
    static constexpr int numPoints = 8;
    static constexpr float rangeDb = 12.0f;

    explicit FocusStrip (juce::AudioProcessorValueTreeState& parameters);
    ~FocusStrip() override;

    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

    // The point drawn enlarged with its label: the dragged one, else the hovered one, else −1.
    int activeIndex() const noexcept { return dragIndex >= 0 ? dragIndex : hoverIndex; }

    // Geometry for a strip of the given size.
    static float pointX (int index, float width) noexcept;
    static float valueToY (float valueDb, float height) noexcept;
    static float yToValue (float y, float height) noexcept;
    static int nearestPoint (float x, float width) noexcept;
    // Segments of the drawn curve for an integer strip width.
    static int curveSegments (int width) noexcept;
    // The curve's value at x: smoothstep between neighbouring points, flat beyond the ends.
    static float curveValue (const std::array<float, numPoints>& values, float x, float width) noexcept;

    std::array<std::unique_ptr<juce::ParameterAttachment>, numPoints> attachments;
    std::array<float, numPoints> values {};
    int hoverIndex = -1;
    int dragIndex = -1;

private:
    float pointerValue (const juce::MouseEvent&) const noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FocusStrip)
};

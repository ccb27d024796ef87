/*
 * Builds a plug-in window at a fixed base size and scales it as one picture. The constructor
 * places the content, meters and strip inside a container in unscaled pixels; resized() then
 * changes only the container's transform, so the parts keep their layout at every size. The base
 * size must be settled before the first setSize(), since resized() divides by it.
 */
#include "ScalingEditor.h"

#include "Settings.h"

#include <cmath>

namespace family
{
ScalingEditor::ScalingEditor (juce::AudioProcessor& owner, std::unique_ptr<juce::Component> ownedContent,
                              const juce::String& name)
    : juce::AudioProcessorEditor (owner), content (std::move (ownedContent)), productName (name)
{
    jassert (content != nullptr);
    const int contentWidth = std::max (1, content->getWidth());
    contentHeight = std::max (1, content->getHeight());

    addAndMakeVisible (container);
    container.addAndMakeVisible (*content);

    // For a processor that is not an IoHost, the strip and meters stay null and the base size is
    // that of the content alone.
    if (auto* host = dynamic_cast<IoHost*> (&owner))
    {
        strip = std::make_unique<IoStrip> (*host);
        container.addAndMakeVisible (*strip);
        inMeter = std::make_unique<LevelMeter> (*host, false, 58, 14);
        outMeter = std::make_unique<LevelMeter> (*host, true, 58, 14);
        container.addAndMakeVisible (*inMeter);
        container.addAndMakeVisible (*outMeter);
    }

    const bool meters = inMeter != nullptr;
    // Content of 800 x 500 with meters and strip gives a base of 928 x 578.
    baseWidth = contentWidth + (meters ? 2 * meterWidth : 0);
    baseHeight = contentHeight + (strip != nullptr ? stripHeight : 0);
    container.setSize (baseWidth, baseHeight);

    const int m = meters ? meterWidth : 0;
    content->setTopLeftPosition (m, 0);
    if (meters)
    {
        inMeter->setBounds (0, 0, m, contentHeight);
        outMeter->setBounds (contentWidth + m, 0, m, contentHeight);
    }
    if (strip != nullptr)
        strip->setBounds (0, contentHeight, baseWidth, stripHeight);

    setResizable (true, true);
    getConstrainer()->setFixedAspectRatio ((double) baseWidth / (double) baseHeight);
    // Multiplying before dividing matters in integer arithmetic, as 7 / 10 alone would be 0. A
    // base width of 928 allows 649 to 2320.
    setResizeLimits (baseWidth * 7 / 10, baseHeight * 7 / 10, baseWidth * 5 / 2, baseHeight * 5 / 2);

    // A stored scale outside the limits is pulled in: 3.0 opens at 2.5.
    const double scale = juce::jlimit (0.7, 2.5, readDoubleSetting (sharedOptions(), "scale", 1.0));
    setSize (juce::roundToInt (baseWidth * scale), juce::roundToInt (baseHeight * scale));
}

ScalingEditor::~ScalingEditor()
{
    // Saved from the actual width, so a drag by the user counts: 1160 over a base of 928 stores
    // 1.25.
    writeSetting (sharedOptions(), "scale", (double) getWidth() / (double) baseWidth);
    outMeter.reset();
    inMeter.reset();
    strip.reset();
    content.reset();
}

juce::PropertiesFile::Options ScalingEditor::sharedOptions() const
{
    return sharedSettingsOptions();
}

void ScalingEditor::resized()
{
    // Width alone is enough because the constrainer fixes the aspect ratio.
    const float s = (float) getWidth() / (float) baseWidth;
    container.setTransform (juce::AffineTransform::scale (s));
    // The bounds stay in unscaled pixels; the transform does the enlarging.
    container.setBounds (0, 0, baseWidth, baseHeight);
}

std::unique_ptr<juce::Component> ScalingEditor::placeholder (int width, int height)
{
    auto c = std::make_unique<juce::Component>();
    c->setSize (width, height);
    return c;
}
} // namespace family

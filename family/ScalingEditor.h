#pragma once

#include "IoStrip.h"
#include "LevelMeter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace family
{
// The window the host receives: the product's content with the I/O strip below
// it and a level meter on each side (when the processor is an IoHost), scaled as
// a whole between 70 % and 250 % of its base size. The scale is read from the
// shared settings file when the window opens and written back when it closes.
class ScalingEditor : public juce::AudioProcessorEditor
{
public:
    ScalingEditor (juce::AudioProcessor& processor, std::unique_ptr<juce::Component> content,
                   const juce::String& productName);
    ~ScalingEditor() override;

    juce::PropertiesFile::Options sharedOptions() const;
    void resized() override;

    // A plain component of the given size, standing in for a product's content.
    static std::unique_ptr<juce::Component> placeholder (int width, int height);

    static constexpr int meterWidth = 64;
    static constexpr int stripHeight = 78;

    juce::Component container;
    std::unique_ptr<juce::Component> content;
    std::unique_ptr<IoStrip> strip;
    std::unique_ptr<LevelMeter> inMeter, outMeter;
    juce::String productName;
    int baseWidth = 1, baseHeight = 1;
    int contentHeight = 1;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScalingEditor)
};
} // namespace family

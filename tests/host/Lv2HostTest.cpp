// The built LV2 bundle loaded through JUCE's LV2 host, compared with the
// renderer sample for sample.
#include "HostSupport.h"

#include <gtest/gtest.h>

using namespace tq::host;

TEST (Lv2Host, BundleLoadsAndRendersLikeTheRenderer)
{
    const juce::File bundle (TQ_LV2_BUNDLE);
    ASSERT_TRUE (bundle.getChildFile ("manifest.ttl").existsAsFile()) << bundle.getFullPathName();

    juce::LV2PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());
    ASSERT_EQ (types.size(), 1);
    EXPECT_EQ (types[0]->name, "TQ De-Noise");

    const double rate = 48000.0;
    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], rate, 512, error);
    ASSERT_NE (instance, nullptr) << error;
    // JUCE's LV2 host lists the product's eighteen parameters (in its own
    // order) and adds the bundle's "enabled" port as one more.
    juce::StringArray names;
    for (auto* p : instance->getParameters())
        names.add (p->getName (100));
    for (const auto* name : { "Reduction", "Noise", "Threshold", "Focus 1", "Focus 8", "Voice", "Output", "Listen",
                              "Engine", "Input Gain", "Gain Match", "Bypass" })
        EXPECT_TRUE (names.contains (name)) << name;
    EXPECT_GE (names.size(), 18);

    setByName (*instance, "Reduction", 80.0f, 0.0f, 100.0f);
    setByName (*instance, "Voice", 30.0f, 0.0f, 100.0f);
    // JUCE writes the LV2 ports for the default bus layout, which is mono.
    ASSERT_TRUE (prepareInstance (*instance, 1, rate, 512));

    ScratchFolder scratch;
    const auto input = testSignal (1, rate, 2.5, 71);
    const auto reference = runRenderer (scratch, input, rate, { "--reduce", "80", "--voice", "30" }, error);
    ASSERT_EQ (reference.getNumSamples(), input.getNumSamples()) << error;

    // The host learns the latency from the bundle's latency port once the
    // plug-in runs, so the input carries its own latency's worth of silence.
    juce::AudioBuffer<float> padded (1, input.getNumSamples() + productLatency);
    padded.clear();
    padded.copyFrom (0, 0, input, 0, 0, input.getNumSamples());
    const auto raw = processOnAudioThread (*instance, padded, randomBlocks (512, 13));
    EXPECT_EQ (instance->getLatencySamples(), productLatency);
    const auto aligned = compensate (raw, productLatency, input.getNumSamples());
    EXPECT_EQ (firstDifference (aligned, reference), -1) << "largest difference " << maxDifference (aligned, reference);
}

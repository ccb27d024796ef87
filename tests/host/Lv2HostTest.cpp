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
    EXPECT_EQ (instance->getParameters().size(), 18);

    setByName (*instance, "Reduction", 80.0f, 0.0f, 100.0f);
    setByName (*instance, "Voice", 30.0f, 0.0f, 100.0f);
    ASSERT_TRUE (prepareInstance (*instance, 2, rate, 512));
    EXPECT_EQ (instance->getLatencySamples(), productLatency);

    ScratchFolder scratch;
    const auto input = testSignal (2, rate, 2.5, 71);
    const auto reference = runRenderer (scratch, input, rate, { "--reduce", "80", "--voice", "30" }, error);
    ASSERT_EQ (reference.getNumSamples(), input.getNumSamples()) << error;

    const auto raw = processOnAudioThread (*instance, input, randomBlocks (512, 13));
    const auto aligned = compensate (raw, productLatency, input.getNumSamples());
    EXPECT_EQ (firstDifference (aligned, reference), -1) << "largest difference " << maxDifference (aligned, reference);
}

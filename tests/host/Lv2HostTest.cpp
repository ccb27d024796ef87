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

    // JUCE writes the LV2 ports for the default bus layout: stereo.
    EXPECT_EQ (types[0]->numInputChannels, 2);
    EXPECT_EQ (types[0]->numOutputChannels, 2);
    EXPECT_EQ (instance->getTotalNumInputChannels(), 2);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 2);
    instance.reset();

    // A stereo file, and a mono track as Ardour plays it through the stereo
    // ports: its one channel on both inputs, each output equal to the mono render.
    struct Case
    {
        const char* what;
        int fileChannels;
    };
    for (const auto& c : { Case { "stereo", 2 }, Case { "mono on both inputs", 1 } })
    {
        SCOPED_TRACE (c.what);
        ScratchFolder scratch;
        const auto file = testSignal (c.fileChannels, rate, 2.5, 71);
        const auto rendered = runRenderer (scratch, file, rate, { "--reduce", "80", "--voice", "30" }, error);
        ASSERT_EQ (rendered.getNumSamples(), file.getNumSamples()) << error;
        juce::AudioBuffer<float> reference (2, file.getNumSamples());
        for (int ch = 0; ch < 2; ++ch)
            reference.copyFrom (ch, 0, rendered, std::min (ch, c.fileChannels - 1), 0, file.getNumSamples());

        // The host learns the latency from the bundle's latency port once the
        // plug-in runs, so the input carries its own latency's worth of silence.
        juce::AudioBuffer<float> padded (2, file.getNumSamples() + productLatency);
        padded.clear();
        for (int ch = 0; ch < 2; ++ch)
            padded.copyFrom (ch, 0, file, std::min (ch, c.fileChannels - 1), 0, file.getNumSamples());
        auto hosted = format.createInstanceFromDescription (*types[0], rate, 512, error);
        ASSERT_NE (hosted, nullptr) << error;
        setByName (*hosted, "Reduction", 80.0f, 0.0f, 100.0f);
        setByName (*hosted, "Voice", 30.0f, 0.0f, 100.0f);
        ASSERT_TRUE (prepareInstance (*hosted, 2, rate, 512));
        const auto raw = processOnAudioThread (*hosted, padded, randomBlocks (512, 13));
        EXPECT_EQ (hosted->getLatencySamples(), productLatency);
        const auto aligned = compensate (raw, productLatency, file.getNumSamples());
        EXPECT_EQ (firstDifference (aligned, reference), -1)
            << "largest difference " << maxDifference (aligned, reference);
    }
}

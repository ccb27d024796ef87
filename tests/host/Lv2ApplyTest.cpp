// The built LV2 bundle run by Debian's lv2apply (lilv-utils), compared with
// the renderer. lv2apply does not compensate latency and can only set control
// ports (the plug-in's parameters are LV2 patch properties), so the bundle runs
// at its defaults and the comparison drops the first 2048 output samples.
#include "HostSupport.h"

#include <gtest/gtest.h>

using namespace tq::host;

TEST (Lv2Apply, BundleRendersLikeTheRenderer)
{
    const juce::File lv2apply ("/usr/bin/lv2apply");
    if (! lv2apply.existsAsFile())
        GTEST_SKIP() << "lv2apply not installed (Debian package lilv-utils)";

    const juce::File bundle (TQ_LV2_BUNDLE);
    ASSERT_TRUE (bundle.getChildFile ("manifest.ttl").existsAsFile()) << bundle.getFullPathName();

    ScratchFolder scratch;
    const double rate = 44100.0;
    const auto input = testSignal (2, rate, 2.0, 71);
    juce::String error;
    const auto reference = runRenderer (scratch, input, rate, {}, error);
    ASSERT_EQ (reference.getNumSamples(), input.getNumSamples()) << error;

    // The input followed by the latency's worth of silence, as the renderer feeds it.
    juce::AudioBuffer<float> padded (input.getNumChannels(), input.getNumSamples() + productLatency);
    padded.clear();
    for (int c = 0; c < input.getNumChannels(); ++c)
        padded.copyFrom (c, 0, input, c, 0, input.getNumSamples());
    const auto in = scratch.file ("lv2-in.wav"), out = scratch.file ("lv2-out.wav");
    ASSERT_TRUE (writeFloatWav (in, padded, rate));

    juce::ChildProcess child;
    const juce::StringArray command { "/usr/bin/env", "LV2_PATH=" + bundle.getParentDirectory().getFullPathName(),
                                      lv2apply.getFullPathName(), "-i", in.getFullPathName(),
                                      "-o", out.getFullPathName(), TQ_LV2_URI };
    ASSERT_TRUE (child.start (command));
    const auto text = child.readAllProcessOutput();
    ASSERT_TRUE (child.waitForProcessToFinish (600000));
    ASSERT_EQ (child.getExitCode(), 0u) << command.joinIntoString (" ") << "\n" << text;

    juce::AudioBuffer<float> raw;
    double outRate = 0.0;
    ASSERT_TRUE (readWav (out, raw, outRate));
    EXPECT_EQ (outRate, rate);
    ASSERT_EQ (raw.getNumSamples(), padded.getNumSamples());
    const auto aligned = compensate (raw, productLatency, input.getNumSamples());
    EXPECT_EQ (firstDifference (aligned, reference), -1) << "largest difference " << maxDifference (aligned, reference);
}

// The processor fed the way DAWs feed it: digital silence before and between
// the audio, stereo tracks, bypass switched mid-stream, Listen with Gain Match.

#include "support/TestAudio.h"

#include <gtest/gtest.h>

using namespace tq::test;

namespace
{
constexpr int latency = 2048;
constexpr double rate = 48000.0;

int samplesOf (double seconds)
{
    return (int) std::lround (seconds * rate);
}

// Voiced bursts over pink noise (-30 dBFS): a burst in the second half of every
// second, so the first half of each second is noise alone.
juce::AudioBuffer<float> speechOverPinkNoise (int channels, double seconds, unsigned seed = 3)
{
    const int n = samplesOf (seconds);
    auto b = pinkNoise (channels, n, rate, 0.03f, seed);
    const auto voice = noisyBursts (channels, n, rate, 0.0f, 170.0, 6, 0.15f);
    for (int c = 0; c < channels; ++c)
        b.addFrom (c, 0, voice, c, 0, n);
    return b;
}

// The signal with `gap` seconds of exact zeros inserted at `at` seconds.
juce::AudioBuffer<float> withGap (const juce::AudioBuffer<float>& signal, double at, double gap)
{
    const int cut = samplesOf (at), zeros = samplesOf (gap);
    juce::AudioBuffer<float> out (signal.getNumChannels(), signal.getNumSamples() + zeros);
    out.clear();
    for (int c = 0; c < signal.getNumChannels(); ++c)
    {
        out.copyFrom (c, 0, signal, c, 0, cut);
        out.copyFrom (c, cut + zeros, signal, c, cut, signal.getNumSamples() - cut);
    }
    return out;
}

// How far the noise-only halves of the seconds [from, to) of the signal are
// brought down, in dB (positive = quieter). `offset` is where the signal starts
// in the stream.
float noiseCut (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out, int offset, double from,
                double to)
{
    double inSum = 0.0, outSum = 0.0;
    for (double second = std::floor (from); second < to; second += 1.0)
    {
        // The first half of the second without its edges (the bursts' onsets and tails).
        const double a = std::max (second + 0.1, from), b = std::min (second + 0.45, to);
        if (b <= a)
            continue;
        const int start = offset + samplesOf (a), length = samplesOf (b - a);
        for (int c = 0; c < in.getNumChannels(); ++c)
            for (int i = start; i < start + length; ++i)
            {
                inSum += (double) in.getSample (c, i) * in.getSample (c, i);
                outSum += (double) out.getSample (c, i + latency) * out.getSample (c, i + latency);
            }
    }
    return (float) (10.0 * std::log10 (inSum / std::max (outSum, 1e-30)));
}

juce::AudioBuffer<float> render (const juce::AudioBuffer<float>& input, float reduce, float voice = 0.0f)
{
    auto p = makePrepared (input.getNumChannels(), rate, 512);
    setParam (*p, "reduce", reduce);
    setParam (*p, "voice", voice);
    juce::AudioBuffer<float> padded (input.getNumChannels(), input.getNumSamples() + latency);
    padded.clear();
    for (int c = 0; c < input.getNumChannels(); ++c)
        padded.copyFrom (c, 0, input, c, 0, input.getNumSamples());
    return process (*p, padded, { 512 });
}
} // namespace

TEST (DawFeed, ReductionGoesOnRightAfterDigitalSilence)
{
    // Zeros inserted after 6 s of speech over steady noise: the quiet parts
    // just after the gap are cut as much as just before it, whatever the gap.
    const auto signal = speechOverPinkNoise (1, 10.0);
    const auto reference = render (signal, 80.0f, 30.0f);
    ASSERT_GT (noiseCut (signal, reference, 0, 4.0, 6.0), 15.0f);
    const float after = noiseCut (signal, reference, 0, 6.0, 8.0);

    for (double gap : { 0.005, 0.05, 0.2, 1.0, 2.15 })
    {
        SCOPED_TRACE (testing::Message() << gap << " s of zeros");
        const auto input = withGap (signal, 6.0, gap);
        const auto out = render (input, 80.0f, 30.0f);
        const int shift = samplesOf (gap);
        juce::AudioBuffer<float> shifted (1, input.getNumSamples() - shift + latency);
        shifted.clear();
        // The output with the gap taken out again, aligned with the signal.
        shifted.copyFrom (0, 0, out, 0, 0, samplesOf (6.0) + latency);
        shifted.copyFrom (0, samplesOf (6.0) + latency, out, 0, samplesOf (6.0) + latency + shift,
                          signal.getNumSamples() - samplesOf (6.0));
        const float cut = noiseCut (signal, shifted, 0, 6.0, 8.0);
        EXPECT_GT (cut, after - 1.5f) << "reduction right after the gap";
    }
}

TEST (DawFeed, SilentPreRollLeavesTheStartAsWithout)
{
    // Ardour plays 2.15 s of zeros after activating the plug-in, and Play
    // often starts on silence: the audio after it is de-noised as if the
    // stream had started with it.
    const auto signal = speechOverPinkNoise (2, 6.0);
    const auto direct = render (signal, 80.0f);

    for (double preRoll : { 0.1, 2.15 })
    {
        SCOPED_TRACE (testing::Message() << preRoll << " s of silence first");
        const int zeros = samplesOf (preRoll);
        juce::AudioBuffer<float> input (2, signal.getNumSamples() + zeros);
        input.clear();
        for (int c = 0; c < 2; ++c)
            input.copyFrom (c, zeros, signal, c, 0, signal.getNumSamples());
        const auto out = render (input, 80.0f);

        for (double from : { 1.0, 2.0, 4.0 })
        {
            const float withPreRoll = noiseCut (input, out, zeros, from, from + 1.0);
            const float without = noiseCut (signal, direct, 0, from, from + 1.0);
            // The detectors have heard the silence (their own level history
            // differs for a second or so), the noise picture has not.
            EXPECT_NEAR (withPreRoll, without, 1.5f) << "second " << from;
        }
    }
}

TEST (DawFeed, SteadyNoiseIsCutWithinAboutASecondOfTheStart)
{
    // Pink noise alone from the first sample: by the second second the cut is
    // close to what it settles at, also in the lowest bins (below 100 Hz),
    // where the spectrum slopes.
    const auto noise = pinkNoise (1, samplesOf (12.0), rate, 0.03f, 17);
    const auto out = render (noise, 80.0f);

    auto lowBandDb = [] (const juce::AudioBuffer<float>& b, int start, int length) {
        // Energy below about 100 Hz, from a one-pole low pass run over the stretch.
        double state = 0.0, sum = 0.0;
        const double c = 1.0 - std::exp (-2.0 * juce::MathConstants<double>::pi * 100.0 / rate);
        for (int i = start - 4800; i < start + length; ++i)
        {
            state += c * ((double) b.getSample (0, i) - state);
            if (i >= start)
                sum += state * state;
        }
        return 10.0 * std::log10 (sum / length + 1e-30);
    };

    const int second = samplesOf (1.0);
    const double settledWide = rmsDb (noise, 8 * second, 3 * second) - rmsDb (out, 8 * second + latency, 3 * second);
    const double settledLow = lowBandDb (noise, 8 * second, 3 * second) -
        lowBandDb (out, 8 * second + latency, 3 * second);
    ASSERT_GT (settledWide, 15.0);
    ASSERT_GT (settledLow, 12.0);

    const double earlyWide = rmsDb (noise, 2 * second, 2 * second) - rmsDb (out, 2 * second + latency, 2 * second);
    const double earlyLow = lowBandDb (noise, 2 * second, 2 * second) -
        lowBandDb (out, 2 * second + latency, 2 * second);
    EXPECT_GT (earlyWide, settledWide - 2.0);
    EXPECT_GT (earlyLow, settledLow - 3.0);
}

TEST (DawFeed, IdenticalStereoChannelsComeOutIdentical)
{
    // Default settings (and Voice on): identical channels in, identical out;
    // different channels each come out as a mono instance would give them.
    const auto left = speechOverPinkNoise (1, 5.0, 5);
    const auto right = speechOverPinkNoise (1, 5.0, 6);

    juce::AudioBuffer<float> same (2, left.getNumSamples()), different (2, left.getNumSamples());
    for (int c = 0; c < 2; ++c)
        same.copyFrom (c, 0, left, 0, 0, left.getNumSamples());
    different.copyFrom (0, 0, left, 0, 0, left.getNumSamples());
    different.copyFrom (1, 0, right, 0, 0, right.getNumSamples());

    for (float voice : { 0.0f, 30.0f })
    {
        SCOPED_TRACE (testing::Message() << "voice " << voice);
        auto stereo = makePrepared (2, rate, 512);
        setParam (*stereo, "voice", voice);
        const auto outSame = process (*stereo, same, { 512 });
        for (int i = 0; i < outSame.getNumSamples(); ++i)
            ASSERT_EQ (outSame.getSample (1, i), outSame.getSample (0, i)) << "sample " << i;

        auto pair = makePrepared (2, rate, 512);
        setParam (*pair, "voice", voice);
        const auto outPair = process (*pair, different, { 512 });
        for (int c = 0; c < 2; ++c)
        {
            auto mono = makePrepared (1, rate, 512);
            setParam (*mono, "voice", voice);
            juce::AudioBuffer<float> one (1, different.getNumSamples());
            one.copyFrom (0, 0, different, c, 0, different.getNumSamples());
            const auto outMono = process (*mono, one, { 512 });
            juce::AudioBuffer<float> channel (1, outPair.getNumSamples());
            channel.copyFrom (0, 0, outPair, c, 0, outPair.getNumSamples());
            EXPECT_EQ (maxAbsDifference (channel, 0, outMono, 0, outMono.getNumSamples()), 0.0f) << "channel " << c;
        }
    }
}

TEST (DawFeed, BypassCyclesFollowTheDelayedInput)
{
    // With nothing taken out the processed signal is the input delayed by
    // 2048 samples, so through any bypass cycle, fades included, the output
    // must stay the delayed input: the engine keeps running while bypassed.
    struct Case
    {
        const char* name;
        bool bypassedAtPrepare;
        std::vector<std::pair<double, bool>> switches;
    };
    const Case cases[] = {
        { "on and off", false, { { 1.0, true }, { 1.5, false }, { 2.0, true }, { 2.01, false } } },
        { "prepared while bypassed", true, { { 0.3, false } } },
        { "long bypass", false, { { 0.5, true }, { 2.5, false } } },
    };

    const auto input = pinkNoise (2, samplesOf (3.0), rate, 0.3f, 23);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = std::make_unique<WendleAudioProcessor>();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::stereo());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        ASSERT_TRUE (p->setBusesLayout (layout));
        setParam (*p, "reduce", 0.0f);
        setParam (*p, "bypass", c.bypassedAtPrepare ? 1.0f : 0.0f);
        p->setRateAndBufferSizeDetails (rate, 256);
        p->prepareToPlay (rate, 256);

        juce::AudioBuffer<float> out (input);
        juce::MidiBuffer midi;
        size_t next = 0;
        int blocksBefore = p->blockCounter.load(), bypassedBlocks = 0;
        for (int start = 0; start < out.getNumSamples(); start += 256)
        {
            while (next < c.switches.size() && start >= samplesOf (c.switches[next].first))
                setParam (*p, "bypass", c.switches[next++].second ? 1.0f : 0.0f);
            const int n = std::min (256, out.getNumSamples() - start);
            juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, start, n);
            bypassedBlocks += p->getParameters().getLast()->getValue() > 0.5f ? 1 : 0;
            p->processBlock (view, midi);
        }
        EXPECT_GT (bypassedBlocks, 0);
        EXPECT_EQ (p->blockCounter.load() - blocksBefore, (out.getNumSamples() + 255) / 256)
            << "the block counter keeps counting while bypassed";
        EXPECT_LT (maxAbsDifference (out, latency, input, 0, input.getNumSamples() - latency), 1e-4f);
    }
}

TEST (DawFeed, GainMatchHoldsWhileListening)
{
    // Listen plays what is taken out; measuring that would push the match far
    // up, and the output would come back too loud when Listen goes off.
    const auto input = speechOverPinkNoise (1, 14.0, 9);
    auto p = makePrepared (1, rate, 512);
    setParam (*p, "reduce", 80.0f);
    setParam (*p, "gainMatch", 1.0f);

    juce::AudioBuffer<float> out (input);
    juce::MidiBuffer midi;
    for (int start = 0; start < out.getNumSamples(); start += 512)
    {
        setParam (*p, "listen", start >= samplesOf (6.0) && start < samplesOf (9.0) ? 1.0f : 0.0f);
        const int n = std::min (512, out.getNumSamples() - start);
        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 1, start, n);
        p->processBlock (view, midi);
    }

    // The second after Listen goes off sounds as the second before it went on.
    const float before = rmsDb (out, samplesOf (5.0) + latency, samplesOf (1.0));
    const float after = rmsDb (out, samplesOf (9.0) + latency, samplesOf (1.0));
    EXPECT_NEAR (after, before, 1.5f);
}

/*
 * Feeds seeded noise and synthetic voice through a plugin processor and checks the timing and
 * content of what comes out. Tests that compare audio prepare a new processor for each run, set
 * its parameters, stream the signal through in chosen block sizes and line the output up with the
 * input, shifted by the latency where a delay is expected. An exact zero difference is demanded
 * where two runs must do the same arithmetic or the signal is only copied; small tolerances cover
 * rounding in the transforms. The closing tests call the processor directly to watch heap use and
 * the block count.
 */
#include "support/AllocationCounter.h"
#include "support/TestAudio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using namespace tq::test;

namespace
{
// Serves both as the expected reported latency and as the offset in the comparisons: output sample
// 2048 + i belongs to input sample i.
constexpr int latency = 2048;

// Neutral controls: nothing is taken out, the engine is a pure delay.
void makeNeutral (juce::AudioProcessor& p)
{
    setParam (p, "reduce", 0.0f);
    setParam (p, "voice", 0.0f);
}
} // namespace

// At neutral controls the processor is a pure delay of 2048 samples at every
// rate, channel count and block pattern a host may use, from 8 kHz with tiny
// blocks to 384 kHz with random ones.
TEST (FrameEngine, NeutralOutputIsTheInputDelayedByExactly2048Samples)
{
    struct Case
    {
        double rate;
        int channels;
        bool randomBlocks; // 64 random sizes of 1 to 3000 and an empty block, else 512
    };
    const Case cases[] = {
        { 44100.0, 1, false }, { 44100.0, 2, false }, { 48000.0, 1, false }, { 48000.0, 2, false },
        { 96000.0, 1, false }, { 96000.0, 2, false }, { 8000.0, 2, true },   { 11025.0, 2, true },
        { 22050.0, 2, true },  { 44100.0, 2, true },  { 96000.0, 2, true },  { 192000.0, 2, true },
        { 384000.0, 2, true },
    };
    // Seeded once, outside the loop, so each random case draws different sizes yet every run
    // repeats them. Adding or reordering random cases changes the sizes the later ones get.
    std::mt19937 rng (4);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << c.rate << " Hz, " << c.channels << " ch"
                                           << (c.randomBlocks ? ", random blocks" : ", blocks of 512"));
        auto p = makePrepared (c.channels, c.rate, c.randomBlocks ? 4096 : 512);
        makeNeutral (*p);
        EXPECT_EQ (p->getLatencySamples(), latency);

        std::vector<int> sizes { 512 };
        if (c.randomBlocks)
        {
            sizes.clear();
            for (int i = 0; i < 64; ++i)
                sizes.push_back (std::uniform_int_distribution<int> (1, 3000) (rng));
            sizes.push_back (0);
        }
        // One and a half seconds, but at least 30000 samples so that low rates still leave plenty
        // after the latency: 8000 Hz would give only 12000 and is raised to 30000, while 384000 Hz
        // gives 576000.
        const int length = std::max (30000, 3 * (int) c.rate / 2);
        const auto input = whiteNoise (c.channels, length, 0.5f, 7);
        const auto out = process (*p, input, sizes);

        // The first 2048 samples are silence (up to the transforms' rounding).
        float lead = 0.0f;
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < latency; ++i)
                lead = std::max (lead, std::abs (out.getSample (ch, i)));
        EXPECT_LT (lead, 1e-6f);
        EXPECT_LT (maxAbsDifference (out, latency, input, 0, length - latency), 1e-5f);
    }
}

TEST (FrameEngine, BlockSizesDoNotChangeTheOutputStream)
{
    const auto input = whiteNoise (2, 48000, 0.3f, 3);
    auto reference = makePrepared (2, 48000, 512);
    const auto expected = process (*reference, input, { 512 });

    // 255, 256 and 257 fall just below, on and just above a 256-sample hop, 1 is the smallest
    // block that carries audio, and 4096 spans many hops in one call.
    for (const auto& sizes :
         std::vector<std::vector<int>> { { 1 }, { 255 }, { 256 }, { 257 }, { 4096 }, { 7, 1000, 1, 300 } })
    {
        auto p = makePrepared (2, 48000, 4096);
        const auto out = process (*p, input, sizes);
        // Compared from sample 0 with no shift, because both streams carry the same latency; the
        // lead-in has to match bit for bit too.
        EXPECT_EQ (maxAbsDifference (out, 0, expected, 0, input.getNumSamples()), 0.0f)
            << "first block size " << sizes[0];
    }
}

TEST (FrameEngine, ListenGivesDelayedInputMinusProcessedOutput)
{
    const auto input = whiteNoise (1, 48000, 0.5f, 11);
    auto processed = makePrepared (1, 48000, 512);
    const auto normal = process (*processed, input, { 512 });

    auto listening = makePrepared (1, 48000, 512);
    setParam (*listening, "listen", 1.0f);
    const auto removed = process (*listening, input, { 512 });

    // Starts at the latency because i - latency would be a negative index before it. With a
    // delayed input of 0.5 and a normal output of 0.2, listening must give 0.3.
    for (int i = latency; i < input.getNumSamples(); ++i)
        ASSERT_NEAR (removed.getSample (0, i), input.getSample (0, i - latency) - normal.getSample (0, i), 1e-6f);
}

TEST (FrameEngine, ChannelsBeyondTheSecondPassUntouched)
{
    auto p = makePrepared (2, 48000, 512);
    auto input = whiteNoise (3, 8192, 0.5f, 5);
    // Processing happens in place, so a copy goes in and the original stays for comparison.
    juce::AudioBuffer<float> out (input);
    juce::MidiBuffer midi;
    p->processMain (out, midi);
    // Same index on both sides: the third channel is not even delayed. The processor was prepared
    // for two channels but is handed three.
    for (int i = 0; i < out.getNumSamples(); ++i)
        ASSERT_EQ (out.getSample (2, i), input.getSample (2, i));
}

TEST (FrameEngine, StereoChannelsStayIndependent)
{
    // At the default settings every bin gets its own gain, so any state one
    // channel shares with the other (noise picture, detector, gain smoothing)
    // shows up in the output.
    constexpr int length = 2 * 48000;
    const auto voice = noisyBursts (1, length, 48000, 0.02f, 180.0, 3, 0.2f);
    const auto pink = pinkNoise (1, length, 48000, 0.05f, 4);

    // A new processor per run, so nothing adapted to one signal carries over into the next.
    auto monoRun = [] (const juce::AudioBuffer<float>& signal) {
        auto p = makePrepared (1, 48000, 512);
        return process (*p, signal, { 512 });
    };
    auto stereoRun = [] (const juce::AudioBuffer<float>& left, const juce::AudioBuffer<float>& right) {
        juce::AudioBuffer<float> both (2, length);
        both.copyFrom (0, 0, left, 0, 0, length);
        both.copyFrom (1, 0, right, 0, 0, length);
        auto p = makePrepared (2, 48000, 512);
        return process (*p, both, { 512 });
    };
    auto channel = [] (const juce::AudioBuffer<float>& b, int c) {
        juce::AudioBuffer<float> one (1, length);
        one.copyFrom (0, 0, b, c, 0, length);
        return one;
    };

    const auto voiceAlone = monoRun (voice);
    // The engine really works on this material: the output is not the delayed input.
    EXPECT_GT (maxAbsDifference (voiceAlone, latency, voice, 0, length - latency), 1e-3f);

    // Equal inputs must give equal outputs, but sharing that affects both channels alike would
    // pass here. The run with different signals below catches that by comparing each channel with
    // its own mono run.
    const auto same = stereoRun (voice, voice);
    EXPECT_EQ (maxAbsDifference (channel (same, 0), 0, channel (same, 1), 0, length), 0.0f);

    const auto different = stereoRun (voice, pink);
    EXPECT_LT (maxAbsDifference (channel (different, 0), 0, voiceAlone, 0, length), 1e-6f);
    EXPECT_LT (maxAbsDifference (channel (different, 1), 0, monoRun (pink), 0, length), 1e-6f);
}

TEST (FrameEngine, LatencyIsReportedFromConstructionAtEveryRate)
{
    // Checked before any prepareToPlay, then on the same instance as it is prepared again at each
    // rate.
    WendleAudioProcessor fresh;
    EXPECT_EQ (fresh.getLatencySamples(), latency);
    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        fresh.prepareToPlay (rate, 256);
        EXPECT_EQ (fresh.getLatencySamples(), latency) << rate;
    }
}

TEST (FrameEngine, HostBlocksLongerThanTheDryLineStayAligned)
{
    // 100000 samples exceed what one pass of the 65536-sample dry line can serve.
    const auto input = whiteNoise (2, 100000, 0.4f, 21);
    auto p = makePrepared (2, 48000, 100000);
    makeNeutral (*p);
    setParam (*p, "bypass", 1.0f);
    // Prepared again with bypass already on, since makePrepared ran before the parameter was set.
    // The exact match below starts at the first delayed sample and leaves no room for a fade.
    p->prepareToPlay (48000, 100000);
    const auto out = process (*p, input, { 100000 });
    EXPECT_EQ (maxAbsDifference (out, latency, input, 0, 100000 - latency), 0.0f);

    // The same oversized block with bypass off, so the engine's rounding calls for a tolerance
    // instead of equality.
    auto q = makePrepared (2, 48000, 100000);
    makeNeutral (*q);
    const auto processed = process (*q, input, { 100000 });
    EXPECT_LT (maxAbsDifference (processed, latency, input, 0, 100000 - latency), 1e-5f);
}

TEST (FrameEngine, ProcessBlockDoesNotAllocateAfterPrepare)
{
    for (int channels : { 1, 2 })
    {
        auto p = makePrepared (channels, 44100, 512);
        setParam (*p, "gainMatch", 1.0f);
        setParam (*p, "inGain", 3.0f);
        // Reused for every block, so each output becomes the next input; only the allocations
        // matter here, not the sound.
        auto buffer = whiteNoise (channels, 512, 0.5f, 2);
        juce::MidiBuffer midi;
        p->processBlock (buffer, midi); // first block outside the count: lazy framework state
        for (int block = 0; block < 200; ++block)
        {
            // Created anew for each block, so a failure names the exact block that allocated.
            AllocationCounter counter;
            p->processBlock (buffer, midi);
            ASSERT_EQ (counter.count(), 0u) << "block " << block << " channels " << channels;
        }
    }
}

TEST (FrameEngine, ZeroLengthBlocksAreHarmless)
{
    auto p = makePrepared (2, 48000, 512);
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    // An empty block still counts as one call, so the counter must rise by exactly one.
    const int before = p->blockCounter.load();
    p->processBlock (empty, midi);
    EXPECT_EQ (p->blockCounter.load(), before + 1);
}

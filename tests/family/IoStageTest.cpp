#include "IoStage.h"
#include "support/TestAudio.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tq::test;

namespace
{
// An I/O stage with its own parameter values and a stand-in engine.
struct StageFixture
{
    std::atomic<float> inGain { 0 }, trim { 0 }, match { 0 }, bypass { 0 }, listen { 0 };
    family::IoStage stage;
    float engineGain = 1.0f; // what the stand-in engine does to the level
    int engineCalls = 0;

    explicit StageFixture (double rate = 48000)
    {
        stage.attach (&inGain, &trim, &match, &bypass, &listen);
        stage.prepare (rate);
    }

    // The engine here is a plain gain with no delay, so the dry path's delay shows.
    void run (juce::AudioBuffer<float>& block, int latency = 2048)
    {
        stage.process (block, latency, [&] {
            ++engineCalls;
            block.applyGain (engineGain);
        });
    }

    juce::AudioBuffer<float> runAll (const juce::AudioBuffer<float>& input, int blockSize, int latency = 2048)
    {
        juce::AudioBuffer<float> out (input);
        for (int start = 0; start < out.getNumSamples(); start += blockSize)
        {
            const int n = std::min (blockSize, out.getNumSamples() - start);
            juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), out.getNumChannels(), start, n);
            run (view, latency);
        }
        return out;
    }
};

struct Drained
{
    float peak[2];
    int samples;
    bool over;
};

Drained drain (family::IoStage::MeterTap& tap)
{
    Drained d;
    d.samples = tap.samples.exchange (0);
    d.over = tap.over.exchange (false);
    for (int c = 0; c < 2; ++c)
    {
        d.peak[c] = tap.peak[c].exchange (0.0f);
        tap.sumSq[c].exchange (0.0f);
    }
    return d;
}
} // namespace

TEST (IoStage, DefaultsLeaveTheEngineOutputBitExact)
{
    StageFixture f;
    f.engineGain = 0.37f;
    const auto input = whiteNoise (2, 4096, 0.5f);
    const auto out = f.runAll (input, 512);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (out.getSample (c, i), input.getSample (c, i) * 0.37f);
}

TEST (IoStage, GainMatchRestoresTheInputLoudness)
{
    StageFixture f;
    f.match = 1.0f;
    f.engineGain = 0.5f; // the engine takes 6 dB out
    const auto input = whiteNoise (2, 48000 * 8, 0.3f);
    const auto out = f.runAll (input, 480);
    EXPECT_NEAR (f.stage.matchShown.load(), 6.02f, 0.05f);
    const int tail = 48000;
    const auto rms = [&] (const juce::AudioBuffer<float>& b) {
        return b.getRMSLevel (0, b.getNumSamples() - tail, tail);
    };
    EXPECT_NEAR (juce::Decibels::gainToDecibels (rms (out) / rms (input)), 0.0f, 0.1f);
}

TEST (IoStage, GainMatchRampsWithItsTimeConstants)
{
    StageFixture f;
    f.match = 1.0f;
    f.engineGain = 0.5f;
    // The law waits out the engine's latency (five 480-sample blocks cover 2048
    // samples); the first block after it primes both powers, so only the 0.25 s
    // smoothing of the correction is left for the remaining 0.45 s.
    f.runAll (whiteNoise (1, 24000, 0.3f), 480);
    const float seconds = (24000.0f - 5 * 480.0f) / 48000.0f;
    EXPECT_NEAR (f.stage.matchShown.load(), 6.02f * (1.0f - std::exp (-seconds / 0.25f)), 0.1f);
}

TEST (IoStage, TheEnginesSilentLatencyDoesNotDriveTheCorrection)
{
    // A stand-in engine with the product's latency: silence for 2048 samples, then the input.
    StageFixture f;
    f.match = 1.0f;
    const auto input = whiteNoise (1, 48000, 0.3f);
    juce::AudioBuffer<float> out (input);
    juce::AudioBuffer<float> delayLine (1, 2048);
    delayLine.clear();
    int delayPos = 0;
    float worst = -100.0f;
    for (int start = 0; start < out.getNumSamples(); start += 512)
    {
        const int n = std::min (512, out.getNumSamples() - start);
        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 1, start, n);
        f.stage.process (view, 2048, [&] {
            for (int i = 0; i < n; ++i)
            {
                const float x = view.getSample (0, i);
                view.setSample (0, i, delayLine.getSample (0, delayPos));
                delayLine.setSample (0, delayPos, x);
                delayPos = (delayPos + 1) % 2048;
            }
        });
        worst = std::max (worst, std::abs (f.stage.matchShown.load()));
    }
    EXPECT_LT (worst, 0.5f);
}

TEST (IoStage, RaisingInputGainScalesTheOutputEstimateAtOnce)
{
    StageFixture f;
    f.match = 1.0f;
    f.runAll (whiteNoise (1, 48000 * 6, 0.1f), 480);
    EXPECT_NEAR (f.stage.matchShown.load(), 0.0f, 0.05f);
    f.inGain = 10.0f;
    // With only the 0.25 s dB smoothing left, 1.5 s is enough to settle at -10 dB.
    f.runAll (whiteNoise (1, 72000, 0.1f, 2), 480);
    EXPECT_NEAR (f.stage.matchShown.load(), -10.0f, 0.2f);
}

TEST (IoStage, CorrectionIsLimitedHeldInSilenceAndHiddenWhileListening)
{
    StageFixture f;
    f.match = 1.0f;
    f.engineGain = 0.001f; // 60 dB down
    f.runAll (whiteNoise (1, 48000 * 6, 0.3f), 480);
    EXPECT_NEAR (f.stage.matchShown.load(), 24.0f, 0.01f);

    const float held = f.stage.matchDb;
    juce::AudioBuffer<float> silence (1, 48000);
    silence.clear();
    f.runAll (silence, 480);
    EXPECT_EQ (f.stage.matchDb, held);

    f.listen = 1.0f;
    auto block = whiteNoise (1, 480, 0.3f);
    f.run (block);
    EXPECT_EQ (f.stage.matchShown.load(), 0.0f);
}

TEST (IoStage, BypassFadesToTheAlignedDrySignalWithin8msAndBack)
{
    // Both paths carry signal when bypass moves: the engine path is the input
    // through the gains and a quarter-gain engine, the dry path the input
    // 2048 samples earlier. Every output sample must be their mix at the
    // fade's position, which moves 1 / (8 ms) per sample.
    for (double rate : { 48000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        StageFixture f (rate);
        f.engineGain = 0.25f;
        f.inGain = 6.0f;
        f.trim = -3.0f;
        const int latency = 2048, block = 64;
        const int fade = (int) std::ceil (rate * 0.008);
        const int onAt = 4096, offAt = onAt + fade + 4096; // block starts
        const auto input = whiteNoise (1, offAt + fade + 4096, 0.5f);

        juce::AudioBuffer<float> out (input);
        for (int start = 0; start < out.getNumSamples(); start += block)
        {
            f.bypass = (start >= onAt && start < offAt) ? 1.0f : 0.0f;
            juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 1, start, block);
            f.run (view, latency);
        }

        const float wetGain = juce::Decibels::decibelsToGain (6.0f) * 0.25f * juce::Decibels::decibelsToGain (-3.0f);
        const float step = (float) (1.0 / (rate * 0.008));
        float mix = 0.0f, worst = 0.0f;
        int worstAt = -1;
        // From the first block on the gains are settled (their ramp ends with it).
        for (int i = block; i < input.getNumSamples(); ++i)
        {
            const float target = (i >= onAt && i < offAt) ? 1.0f : 0.0f;
            mix += juce::jlimit (-step, step, target - mix);
            const float wet = input.getSample (0, i) * wetGain;
            const float dry = i >= latency ? input.getSample (0, i - latency) : 0.0f;
            const float error = std::abs (out.getSample (0, i) - (wet * (1.0f - mix) + dry * mix));
            if (error > worst)
            {
                worst = error;
                worstAt = i;
            }
            // Fully bypassed: the input exactly, untouched by the gains.
            if (i >= onAt + fade && i < offAt)
            {
                ASSERT_EQ (out.getSample (0, i), dry) << i;
            }
        }
        EXPECT_LT (worst, 1e-5f) << "at sample " << worstAt;
        EXPECT_EQ (f.stage.bypassMix, 0.0f);
    }
}

TEST (IoStage, FullyBypassedKeepsTheEngineRunningButPlaysTheDelayedInput)
{
    // The engine keeps hearing the input while bypassed, so that leaving
    // bypass fades from current audio; the block carries the delayed input,
    // untouched by the engine and the gains, and both meters show it.
    StageFixture f;
    f.bypass = 1.0f;
    f.engineGain = 0.25f;
    f.inGain = 6.0f;
    f.stage.prepare (48000); // starts fully bypassed, no fade
    const auto input = whiteNoise (2, 4096, 0.5f, 3);
    const auto out = f.runAll (input, 512);
    EXPECT_EQ (f.engineCalls, 8);
    EXPECT_EQ (maxAbsDifference (out, 2048, input, 0, 2048), 0.0f);
    EXPECT_EQ (drain (f.stage.inTap).samples, 4096);
    EXPECT_EQ (drain (f.stage.outTap).samples, 4096);

    f.bypass = 0.0f;
    auto next = whiteNoise (2, 384, 0.5f);
    f.run (next);
    EXPECT_EQ (f.engineCalls, 9);
    EXPECT_NEAR (f.stage.bypassMix, 0.0f, 1e-5f); // 384 samples = 8 ms at 48 kHz
}

TEST (IoStage, TruePeakFindsTheInterSamplePeak)
{
    struct Case
    {
        const char* name;
        bool truePeak;
        float expectLow, expectHigh;
    };
    const Case cases[] = { { "sample peak", false, 0.7070f, 0.7072f }, { "true peak", true, 0.983f, 1.0174f } };
    for (const auto& c : cases)
    {
        StageFixture f;
        f.stage.truePeakMode = c.truePeak;
        // A full-scale sine at a quarter of the rate, sampled 45 degrees from its peaks.
        const auto s = sine (1, 4800, 48000, 12000, 1.0f, juce::MathConstants<double>::pi / 4.0);
        f.stage.feedMeter (f.stage.inTap, s);
        const auto d = drain (f.stage.inTap);
        EXPECT_GT (d.peak[0], c.expectLow) << c.name;
        EXPECT_LT (d.peak[0], c.expectHigh) << c.name;
    }
}

TEST (IoStage, StepRingsAboveFullScaleOnlyInTruePeakMode)
{
    for (bool truePeak : { false, true })
    {
        StageFixture f;
        f.stage.truePeakMode = truePeak;
        juce::AudioBuffer<float> step (1, 128);
        for (int i = 0; i < 128; ++i)
            step.setSample (0, i, i < 64 ? 0.0f : 1.0f);
        f.stage.feedMeter (f.stage.inTap, step);
        const auto d = drain (f.stage.inTap);
        if (truePeak)
            EXPECT_GT (d.peak[0], 1.05f);
        else
            EXPECT_EQ (d.peak[0], 1.0f);
    }
}

TEST (IoStage, OversNeedThreeFullScaleSamplesOrOneAboveFullScale)
{
    struct Case
    {
        std::vector<float> samples;
        bool over;
    };
    const Case cases[] = {
        { { 0.1f, 0.9996f, 1.0f, 0.2f }, false },
        { { 0.9996f, 1.0f, -0.9999f }, true },
        { { 1.0001f }, true },
        { { -1.5f, 0.0f }, true },
        { { 0.0f, 0.0f }, false },
    };
    for (const auto& c : cases)
    {
        StageFixture f;
        juce::AudioBuffer<float> b (1, (int) c.samples.size());
        for (size_t i = 0; i < c.samples.size(); ++i)
            b.setSample (0, (int) i, c.samples[i]);
        f.stage.feedMeter (f.stage.outTap, b);
        EXPECT_EQ (drain (f.stage.outTap).over, c.over) << c.samples.size() << " samples";
    }
}

TEST (IoStage, SilenceDrainsAsSamplesWithZeroPeak)
{
    StageFixture f;
    juce::AudioBuffer<float> b (2, 100);
    b.clear();
    f.stage.feedMeter (f.stage.inTap, b);
    const auto d = drain (f.stage.inTap);
    EXPECT_EQ (d.samples, 100);
    EXPECT_EQ (d.peak[0], 0.0f);
    EXPECT_EQ (f.stage.inTap.channels.load(), 2);
}

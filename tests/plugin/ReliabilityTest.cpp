/*
 * Puts the whole processor through conditions a host or a bad upstream plugin can cause: samples
 * that are not finite, extreme rates and block sizes, repeated prepare and release, and random
 * automation. The inputs come from the shared test helpers. The checks are that the output stays
 * finite, that the sound comes back after a disturbance, and that processing does not allocate
 * memory.
 */
#include "support/AllocationCounter.h"
#include "support/TestAudio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace tq::test;

namespace
{
juce::AudioBuffer<float> noisySpeech (int channels, int samples, double rate)
{
    return noisyBursts (channels, samples, rate, 0.02f, 150.0, 12, 0.1f);
}

bool allFinite (const juce::AudioBuffer<float>& b)
{
    // Stops at the first NaN or infinity; an empty buffer counts as finite.
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (c, i)))
                return false;
    return true;
}

} // namespace

TEST (Reliability, NonFiniteBurstLeavesOutputFiniteAndRecoversWithinASecond)
{
    const double rate = 48000;
    const auto input = noisySpeech (2, 7 * (int) rate, rate);
    auto clean = makePrepared (2, rate, 512);
    setParam (*clean, "gainMatch", 1.0f);
    // The same input and settings without the burst give the levels to compare with, so no
    // absolute level has to be written down.
    const auto undisturbed = process (*clean, input, { 512 });

    for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        auto burst = input;
        // Sample 144777, which is 393 samples into a 512 block, so all 100 bad samples fall within
        // one block. Their sign alternates, so adding neighbouring infinities gives NaN as well.
        const int at = 3 * (int) rate + 777;
        for (int c = 0; c < 2; ++c)
            for (int i = at; i < at + 100; ++i)
                burst.setSample (c, i, (i % 2) ? bad : -bad);

        auto p = makePrepared (2, rate, 512);
        setParam (*p, "gainMatch", 1.0f);
        const auto out = process (*p, burst, { 512 });
        ASSERT_TRUE (allFinite (out));

        // One second after the burst the noise in the pause is reduced as before.
        const int pause = 4 * (int) rate + 2048 + 2400;
        // The pause window covers 0.05 to 0.45 s of the fifth second and the speech window 0.6 to
        // 1.0 s, both moved by the 2048 samples of delay.
        const int length = (int) (0.4 * rate);
        EXPECT_NEAR (rmsDb (out, pause, length), rmsDb (undisturbed, pause, length), 1.0f);
        const int speech = 4 * (int) rate + (int) (0.6 * rate) + 2048;
        EXPECT_NEAR (rmsDb (out, speech, length), rmsDb (undisturbed, speech, length), 1.0f);
    }
}

TEST (Reliability, DefaultSettingsAtExtremeRatesStayFinite)
{
    for (double rate : { 8000.0, 384000.0 })
    {
        auto p = makePrepared (1, rate, 100000);
        // 200000 samples last 25 s at 8 kHz but only about half a second at 384 kHz. The block
        // sizes swing between the prepared 100000 and a single sample.
        const auto out = process (*p, noisySpeech (1, 200000, rate), { 100000, 1, 77, 100000 });
        EXPECT_TRUE (allFinite (out)) << rate;
    }
}

TEST (Reliability, RepeatedPrepareAndReleaseKeepWorking)
{
    auto p = makePrepared (2, 44100, 512);
    const auto input = whiteNoise (2, 20000, 0.3f, 8);
    juce::MidiBuffer midi;
    for (double rate : { 48000.0, 96000.0, 22050.0, 44100.0 })
    {
        p->prepareToPlay (rate, 333);
        p->releaseResources();
        auto out = process (*p, input, { 333 });
        EXPECT_TRUE (allFinite (out));
        // A block without samples must be accepted too.
        juce::AudioBuffer<float> empty (2, 0);
        p->processBlock (empty, midi);
    }
    setParam (*p, "reduce", 0.0f);
    p->prepareToPlay (48000, 512);
    const auto out = process (*p, input, { 512 });
    // With Reduction at 0 the output is the input 2048 samples late, so sample 2048 of one is held
    // against sample 0 of the other. Anything left over from the earlier rates would show here.
    EXPECT_LT (maxAbsDifference (out, 2048, input, 0, input.getNumSamples() - 2048), 1e-5f);
}

TEST (Reliability, RandomAutomationOfEveryParameterNeverClipsOrBreaks)
{
    const double rate = 48000;
    auto p = makePrepared (2, rate, 256);
    auto input = noisySpeech (2, 20 * (int) rate, rate);
    input.applyGain (0.5f / std::max (input.getMagnitude (0, input.getNumSamples()), 1e-6f)); // -6 dBFS peak
    std::mt19937 rng (12);
    juce::MidiBuffer midi;
    auto& params = p->getParameters();
    float worst = 0.0f;
    for (int start = 0; start < input.getNumSamples();)
    {
        // Up to 1024 samples although 256 were prepared, so blocks larger than announced are
        // covered as well.
        const int n = std::min (std::uniform_int_distribution<int> (16, 1024) (rng), input.getNumSamples() - start);
        for (auto* param : params)
            if (std::uniform_real_distribution<float> (0, 1) (rng) < 0.3f)
                param->setValueNotifyingHost (std::uniform_real_distribution<float> (0, 1) (rng));
        // The level controls stay neutral: what is left must never add a click.
        for (auto* id : { "inGain", "trim" })
            setParam (*p, id, 0.0f);
        // Set after the random pass, so that these values win over whatever it chose.
        setParam (*p, "gainMatch", 0.0f);
        juce::AudioBuffer<float> view (input.getArrayOfWritePointers(), 2, start, n);
        {
            // The scope holds processBlock alone, so allocations made by the automation and the
            // checks are not counted.
            AllocationCounter counter;
            p->processBlock (view, midi);
            ASSERT_EQ (counter.count(), 0u);
        }
        worst = std::max (worst, view.getMagnitude (0, n));
        ASSERT_TRUE (allFinite (view));
        start += n;
    }
    // With the level controls neutral, every stage but Voice has gains of at
    // most 1 (the noise gains, Listen's remainder, the bypass crossfade); Voice
    // matches the loudness of its tone correction back and lifts voiced bins
    // by at most 6 dB. So a -6 dBFS input stays below full scale.
    EXPECT_LT (worst, 1.0f);
}

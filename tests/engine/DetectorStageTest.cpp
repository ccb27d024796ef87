#include "engine/DetectorStage.h"
#include "engine/RnnDetector.h"
#include "engine/TessalBands.h"
#include "RnnDetectorSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace
{

constexpr int numBins = tq::SpectralGrid::bins;
constexpr int hop = 256;

bool allEqual (const std::array<float, numBins>& g, float value)
{
    return std::all_of (g.begin(), g.end(), [value] (float v) { return juce::exactlyEqual (v, value); });
}

std::array<float, 64> uniformBands (float v)
{
    std::array<float, 64> g;
    g.fill (v);
    return g;
}

} // namespace

TEST (DetectorStage, RemapsDetectorGains)
{
    struct Case
    {
        float gain;
        float expected;
    };
    const Case cases[] = { { 0.45f, 0.5f }, { 0.05f, 0.0f }, { 0.9f, 1.0f }, { 0.1f, 0.0f },
                           { 0.8f, 1.0f },  { 0.0f, 0.0f },  { 1.0f, 1.0f }, { 0.24f, 0.2f } };

    tq::DetectorStage stage;
    stage.prepare (48000.0);

    for (const auto& c : cases)
    {
        EXPECT_NEAR (tq::DetectorStage::remap (c.gain), c.expected, 1e-6f) << c.gain;

        // Equal band gains read the same value in every bin below 24 kHz
        // (the top bin at 48 kHz lies at 24 kHz, beyond Tessal's range).
        const auto bands = uniformBands (c.gain);
        stage.processTessal (bands.data(), 0.0f);

        for (int i = 0; i < numBins - 1; ++i)
            ASSERT_NEAR (stage.detectorGain[(size_t) i], c.expected, 1e-6f) << c.gain << " bin " << i;

        EXPECT_EQ (stage.detectorGain[numBins - 1], 1.0f);
    }
}

// The gate the noise picture follows: the smoothed voice activity against the
// selected detector's own level. Tessal's probability sits near 1 only in
// speech, RNNoise's stays well below 1 in quiet speech, so the same activity
// can be speech for one and noise for the other.
TEST (DetectorStage, HearsSpeechAgainstTheSelectedDetectorsLevel)
{
    struct Case
    {
        bool tessal;
        float vad;
        bool speech;
    };
    const Case cases[] = {
        { true, 0.95f, true }, { true, 0.85f, false }, { true, 0.5f, false },
        { true, 0.0f, false }, { false, 0.95f, true }, { false, 0.5f, true },
        { false, 0.4f, true }, { false, 0.3f, false }, { false, 0.0f, false },
    };
    const auto bands = uniformBands (0.5f);
    const std::array<float, 481> rnnGains {};
    for (const auto& c : cases)
    {
        tq::DetectorStage stage;
        stage.prepare (48000.0);
        // A steady activity: the smoothing has settled on it after 40 hops.
        for (int h = 0; h < 40; ++h)
        {
            if (c.tessal)
                stage.processTessal (bands.data(), c.vad);
            else
                stage.processRnnoise (rnnGains.data(), c.vad);
        }
        EXPECT_NEAR (stage.vadSmoothed, c.vad, 1e-6f);
        EXPECT_EQ (stage.hearsSpeech (c.tessal), c.speech) << (c.tessal ? "Tessal " : "RNNoise ") << c.vad;
    }

    // The smoothing holds one odd hop back: after steady silence, a single
    // certain hop reaches half way, speech for RNNoise but not yet for Tessal.
    tq::DetectorStage stage;
    stage.prepare (48000.0);
    for (int h = 0; h < 40; ++h)
        stage.processTessal (bands.data(), 0.0f);
    stage.processTessal (bands.data(), 1.0f);
    EXPECT_FALSE (stage.hearsSpeech (true));
    EXPECT_TRUE (stage.hearsSpeech (false));
    stage.processTessal (bands.data(), 1.0f);
    stage.processTessal (bands.data(), 1.0f);
    stage.processTessal (bands.data(), 1.0f);
    EXPECT_TRUE (stage.hearsSpeech (true)); // 0.9375 after four
}

// vadSmoothed starts at 1, halves towards each frame's probability and is not
// touched by prepare.
TEST (DetectorStage, SmoothsVoiceActivityAcrossPrepare)
{
    tq::DetectorStage stage;
    EXPECT_EQ (stage.vadSmoothed, 1.0f);
    EXPECT_TRUE (allEqual (stage.detectorGain, 1.0f));

    const auto bands = uniformBands (0.5f);
    stage.prepare (48000.0);
    stage.processTessal (bands.data(), 0.2f);
    EXPECT_FLOAT_EQ (stage.vadSmoothed, 0.6f);

    stage.prepare (96000.0);
    EXPECT_FLOAT_EQ (stage.vadSmoothed, 0.6f);
    EXPECT_TRUE (allEqual (stage.detectorGain, 1.0f));

    const std::array<float, 481> rnnGains {};
    stage.processRnnoise (rnnGains.data(), 1.0f);
    EXPECT_FLOAT_EQ (stage.vadSmoothed, 0.8f);

    // Without a Tessal detector the stage reads its initial history: gains 1, activity 0.
    family::RnnDetector rnn;
    stage.process (true, nullptr, 0.7f, rnn);
    EXPECT_FLOAT_EQ (stage.vadSmoothed, 0.4f);
    EXPECT_TRUE (allEqual (stage.detectorGain, 1.0f));
}

// Band gains spread over the engine bins: linear between band centres, flat
// outside the first and last centre, 1.0 beyond 24 kHz.
// Tessal's 64 band gains reach the engine's bins through the band-centre
// mapping (checked case by case in TessalDetectorTest), then the stage's remap
// of 0.1 .. 0.8 onto 0 .. 1: at every bin and common rate, and never falling
// as the bands rise.
TEST (DetectorStage, TessalGainsAreTheBandMappingRemapped)
{
    std::array<float, 64> g;
    for (int b = 0; b < 64; ++b)
        g[(size_t) b] = 0.05f + 0.8f * (float) b / 63.0f; // both ends of the remap clamp

    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        tq::DetectorStage stage;
        stage.prepare (rate);
        stage.processTessal (g.data(), 0.0f);

        std::vector<float> mapped (1025);
        family::tessalGainsToBins (g.data(), rate, mapped.data());
        for (int i = 0; i < numBins; ++i)
        {
            const double expected = std::clamp ((mapped[(size_t) i] - 0.1) / 0.7, 0.0, 1.0);
            ASSERT_NEAR (stage.detectorGain[(size_t) i], expected, 2e-6) << "bin " << i;
            if (i > 0)
            {
                ASSERT_GE (stage.detectorGain[(size_t) i], stage.detectorGain[(size_t) i - 1]) << "bin " << i;
            }
        }
        EXPECT_FLOAT_EQ (stage.detectorGain[0], 0.0f);
        EXPECT_FLOAT_EQ (stage.detectorGain[1024], 1.0f);
    }
}

// RNNoise's 50 Hz bins on the engine grid, and the bins above 24 kHz.
TEST (DetectorStage, RnnoiseBinsOnTheEngineGrid)
{
    std::array<float, 481> ramp, zeros {};

    for (int k = 0; k < 481; ++k)
        ramp[(size_t) k] = 0.1f + 0.7f * (float) k / 480.0f; // remaps to k / 480

    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        tq::DetectorStage stage;
        stage.prepare (rate);

        stage.processRnnoise (ramp.data(), 0.0f);

        for (int i = 0; i < numBins; ++i)
        {
            const double q = i * rate / 2048.0 / 50.0;
            ASSERT_NEAR (stage.detectorGain[(size_t) i], std::min (q / 480.0, 1.0), 1e-5) << "bin " << i;
        }

        // Zero gains everywhere: pure noise up to 24 kHz, untouched above.
        stage.processRnnoise (zeros.data(), 0.0f);

        for (int i = 0; i < numBins; ++i)
        {
            const bool above24k = (float) (i * rate / 2048.0) / 50.0f >= 480.0f;
            ASSERT_EQ (stage.detectorGain[(size_t) i], above24k ? 1.0f : 0.0f) << "bin " << i;
        }
    }

    // Exact weights at 48 kHz: bin 1 sits at 23.4375 Hz, Q = 0.46875.
    std::array<float, 481> two {};
    two[0] = 0.1f;
    two[1] = 0.8f;
    tq::DetectorStage stage;
    stage.prepare (48000.0);
    stage.processRnnoise (two.data(), 0.0f);
    EXPECT_NEAR (stage.detectorGain[0], 0.0f, 1e-6f);
    EXPECT_NEAR (stage.detectorGain[1], (0.46875f * 0.8f + 0.53125f * 0.1f - 0.1f) / 0.7f, 1e-6f);
}

// Silence: RNNoise skips its network, reports gains of 1 and the stage passes
// 1.0 to every bin.
TEST (DetectorStage, SilenceGivesUnityDetectorGain)
{
    const std::vector<float> silence (hop, 0.0f);

    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        family::RnnDetector rnn;
        rnn.reset (rate);
        tq::DetectorStage stage;
        stage.prepare (rate);

        for (int h = 0; h < 60; ++h)
        {
            rnn.feed (silence.data(), hop);
            stage.process (false, nullptr, 0.0f, rnn);
            ASSERT_TRUE (allEqual (stage.detectorGain, 1.0f)) << rate << " hop " << h;
        }

        EXPECT_GT (rnn.getFramesProduced(), 10u);
    }
}

// At 48 kHz the first RNNoise frame runs on the second hop, but the stage
// reads the frame before the newest: the initial history until a second
// frame exists, then the first frame.
TEST (DetectorStage, RnnoiseReadsTheFrameBeforeTheNewest)
{
    const auto sig = rnn_test::makeNoisySpeech (48000.0, 1.0, 0.05f);
    family::RnnDetector rnn;
    rnn.reset (48000.0);
    tq::DetectorStage stage, reference;
    stage.prepare (48000.0);
    reference.prepare (48000.0);

    for (int h = 0; h < 4; ++h)
    {
        rnn.feed (sig.mix.data() + h * hop, hop);
        stage.process (false, nullptr, 0.0f, rnn);

        if (h < 3)
        {
            EXPECT_TRUE (allEqual (stage.detectorGain, 1.0f)) << "hop " << h + 1;
        }
    }

    ASSERT_EQ (rnn.getFramesProduced(), 2u);
    reference.processRnnoise (rnn.gains (0), rnn.vad (0));
    EXPECT_EQ (stage.detectorGain, reference.detectorGain);
    EXPECT_FALSE (allEqual (stage.detectorGain, 1.0f));

    // The frame itself must have differed from the initial history already
    // on the second hop, or the check above proves nothing.
    reference.processRnnoise (rnn.gains (1), rnn.vad (1));
    EXPECT_NE (stage.detectorGain, reference.detectorGain);
}

// Switching the engine changes the output on the very next hop; both
// detectors are read from their own histories.
TEST (DetectorStage, EngineChoicePicksTheDetector)
{
    const auto sig = rnn_test::makeNoisySpeech (48000.0, 1.0, 0.05f);
    family::RnnDetector rnn;
    rnn.reset (48000.0);

    for (int h = 0; h < 20; ++h)
        rnn.feed (sig.mix.data() + h * hop, hop);

    const auto bands = uniformBands (0.45f);
    tq::DetectorStage stage, reference;
    stage.prepare (48000.0);
    reference.prepare (48000.0);

    stage.process (true, bands.data(), 0.3f, rnn);
    EXPECT_TRUE (std::all_of (stage.detectorGain.begin(), stage.detectorGain.end() - 1,
                              [] (float v) { return std::abs (v - 0.5f) < 1e-6f; }));

    stage.process (false, bands.data(), 0.3f, rnn);
    const int slot = family::RnnDetector::slotFor (rnn.getFramesProduced(), 1);
    reference.processRnnoise (rnn.gains (slot), rnn.vad (slot));
    EXPECT_EQ (stage.detectorGain, reference.detectorGain);
}

// On noisy speech the engine's detector gain is clearly lower in noise-only
// stretches than during voiced syllables.
TEST (DetectorStage, DetectorGainLowerInNoiseThanInSpeech)
{
    for (double rate : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE (rate);
        const auto sig = rnn_test::makeNoisySpeech (rate, 8.0, 0.01f, 21);
        family::RnnDetector rnn;
        rnn.reset (rate);
        tq::DetectorStage stage;
        stage.prepare (rate);

        // Speech band of the synthetic voice: up to 4 kHz.
        const int topBin = (int) (4000.0 * 2048.0 / rate);
        double speechSum = 0.0, noiseSum = 0.0;
        int speechHops = 0, noiseHops = 0;

        for (size_t h = 0; (h + 1) * hop <= sig.mix.size(); ++h)
        {
            rnn.feed (sig.mix.data() + h * hop, hop);
            stage.process (false, nullptr, 0.0f, rnn);

            double mean = 0.0;

            for (int i = 1; i <= topBin; ++i)
                mean += stage.detectorGain[(size_t) i];

            mean /= topBin;

            // The frame read lies roughly 15 to 25 ms before the end of the hop.
            const size_t end = (h + 1) * hop;
            const auto back = [&] (double seconds) { return end - std::min (end, (size_t) (seconds * rate)); };
            const double t = (double) end / rate;

            if (sig.envelope[back (0.015)] > 0.7f && sig.envelope[back (0.025)] > 0.7f)
            {
                speechSum += mean;
                ++speechHops;
            }
            else if (! sig.speechPart[back (0.0)] && ! sig.speechPart[back (0.05)] && std::fmod (t, 2.0) > 0.5)
            {
                noiseSum += mean;
                ++noiseHops;
            }
        }

        ASSERT_GT (speechHops, 100);
        ASSERT_GT (noiseHops, 300);
        const double speechMean = speechSum / speechHops;
        const double noiseMean = noiseSum / noiseHops;
        EXPECT_LT (noiseMean, 0.1);
        EXPECT_GT (speechMean, noiseMean + 0.3);
    }
}

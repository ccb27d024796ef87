#include "engine/FrameEngine.h"
#include "engine/GainLaw.h"
#include "engine/NoisePicture.h"
#include "engine/VoiceStage.h"
#include "SyntheticSpectra.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

using namespace tq;

// The stages wired in hop order on synthetic speech in noise: Auto picture ->
// gain law -> voice stage. Speech bursts (bins 20..60, 30 dB above the noise, on
// every other half second) must pass nearly untouched while the noise-only bins
// go down to about the Reduction floor.
TEST (EngineChain, AutoPictureRemovesNoiseAndKeepsSpeech)
{
    for (double rate : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE (rate);
        NoisePicture picture;
        GainLaw law;
        VoiceStage voice;
        picture.prepare (rate);
        law.prepare (rate);
        voice.prepare (rate);

        const std::array<float, 8> focus {};
        law.setControls (100.0f, 0.0f, focus.data(), false);

        SyntheticSpectra s;
        std::vector<float> P;
        std::vector<float> detector ((size_t) SpectralGrid::bins);
        const int burst = SyntheticSpectra::hopsFor (0.5, rate);
        const int hops = SyntheticSpectra::hopsFor (8.0, rate) / (2 * burst) * (2 * burst) + burst + burst / 2;

        for (int hop = 0; hop < hops; ++hop)
        {
            const bool speaking = hop > SyntheticSpectra::hopsFor (3.0, rate) && (hop / burst) % 2 == 1;
            s.noise (P, 1.0f);
            std::fill (detector.begin(), detector.end(), 0.0f);
            if (speaking)
                for (size_t k = 20; k <= 60; ++k)
                {
                    P[k] *= 1000.0f;
                    detector[k] = 1.0f;
                }

            picture.track (0, P.data(), detector.data(), speaking);
            law.compute (0, P.data(), picture.autoNoise (0), detector.data(), picture.hopsSinceStart (0));
            voice.process (0, law.gain (0), P.data(), 0.0f);
        }

        // The last hop lies in the middle of a burst.
        std::vector<float> speechDb, noiseDb;
        for (int k = 25; k <= 55; ++k)
            speechDb.push_back (20.0f * std::log10 (law.gain (0)[k]));
        for (int k = 100; k < 1000; ++k)
            noiseDb.push_back (20.0f * std::log10 (law.gain (0)[k]));
        std::sort (speechDb.begin(), speechDb.end());
        std::sort (noiseDb.begin(), noiseDb.end());

        EXPECT_GT (speechDb[speechDb.size() / 2], -1.0f);
        EXPECT_GT (speechDb.front(), -10.0f);
        EXPECT_LT (noiseDb[noiseDb.size() / 2], -25.0f);
        EXPECT_LT (noiseDb[noiseDb.size() * 9 / 10], -20.0f);
        EXPECT_EQ (voice.voiceFactor (0)[40], 1.0f);
    }
}

//==============================================================================
// The same stages through the frame engine the plug-in runs: time-domain
// samples in, samples out 2048 later.
namespace
{
std::vector<float> pinkish (int n, unsigned seed)
{
    // White noise through a one-pole low-pass: more energy low, like room tone.
    std::mt19937 rng (seed);
    std::normal_distribution<float> white (0.0f, 1.0f);
    std::vector<float> x ((size_t) n);
    float state = 0.0f;
    for (auto& v : x)
    {
        state = 0.95f * state + 0.05f * white (rng);
        v = 0.3f * state;
    }
    return x;
}

// Runs `input` (one vector per channel) through a prepared engine in blocks.
std::vector<std::vector<float>> runEngine (FrameEngine& engine, std::vector<std::vector<float>> signal,
                                           int block, const FrameSettings& settings)
{
    const int n = (int) signal[0].size();
    for (int start = 0; start < n; start += block)
    {
        float* channels[SpectralGrid::maxChannels] {};
        for (size_t c = 0; c < signal.size(); ++c)
            channels[c] = signal[c].data() + start;
        engine.process (channels, (int) signal.size(), std::min (block, n - start), settings);
    }
    return signal;
}

double rms (const std::vector<float>& x, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / (double) (x.size() - from));
}
} // namespace

// With Reduction at 0 every gain is 1: the engine must give back its input,
// delayed by the frame, at any rate, channel count and block size.
TEST (FrameEngine, AtZeroReductionTheOutputIsTheInputOneFrameLater)
{
    struct Case { double rate; int channels; int block; };
    const Case cases[] = { { 44100.0, 1, 1 }, { 48000.0, 2, 64 }, { 96000.0, 2, 480 }, { 48000.0, 1, 4096 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << c.rate << " Hz, " << c.channels << " ch, block " << c.block);
        LearnFlags flags;
        FrameEngine engine (flags);
        engine.prepare (c.rate);
        FrameSettings settings;
        settings.reduce = 0.0f;

        std::vector<std::vector<float>> in;
        for (int ch = 0; ch < c.channels; ++ch)
            in.push_back (pinkish (3 * (int) c.rate / 2, 11u + (unsigned) ch));
        const auto out = runEngine (engine, in, c.block, settings);

        float worst = 0.0f;
        for (size_t ch = 0; ch < in.size(); ++ch)
            for (size_t i = (size_t) latencySamples; i < in[ch].size(); ++i)
                worst = std::max (worst, std::abs (out[ch][i] - in[ch][i - (size_t) latencySamples]));
        EXPECT_LT (worst, 1.0e-5f);
    }
}

// Steady noise at the default Reduction is brought down well within the first
// seconds, and a stereo pair of identical channels stays identical.
TEST (FrameEngine, SteadyNoiseIsReducedAlikeOnBothChannels)
{
    LearnFlags flags;
    FrameEngine engine (flags);
    const double rate = 48000.0;
    engine.prepare (rate);

    const auto noise = pinkish (6 * (int) rate, 5u);
    const auto out = runEngine (engine, { noise, noise }, 512, FrameSettings {});

    const size_t from = (size_t) (3.0 * rate);
    const double cutDb = 20.0 * std::log10 (rms (out[0], from) / rms (noise, from));
    EXPECT_LT (cutDb, -10.0);
    EXPECT_EQ (out[0], out[1]);
}

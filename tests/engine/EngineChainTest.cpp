#include "engine/FrameEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

using namespace tq;

// The stages through the frame engine the plug-in runs: time-domain samples
// in, samples out 2048 later.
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
std::vector<std::vector<float>> runEngine (FrameEngine& engine, std::vector<std::vector<float>> signal, int block,
                                           const FrameSettings& settings)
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

// Mean power of x[from, to) in dB.
double levelDb (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    return 10.0 * std::log10 (sum / (double) (to - from) + 1e-30);
}
} // namespace

// With Reduction at 0 every gain is 1: the engine must give back its input,
// delayed by the frame, at any rate, channel count and block size.
TEST (FrameEngine, AtZeroReductionTheOutputIsTheInputOneFrameLater)
{
    struct Case
    {
        double rate;
        int channels;
        int block;
    };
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
    const double cutDb = levelDb (out[0], from, noise.size()) - levelDb (noise, from, noise.size());
    EXPECT_LT (cutDb, -10.0);
    EXPECT_EQ (out[0], out[1]);
}

// Voiced bursts (a gliding harmonic series, about 15 dB above the noise) on every
// other half second after three seconds of room tone: at full Reduction the
// noise between them goes down by more than 20 dB while the bursts lose less
// than 5 (the detectors do not take a synthetic voice for speech, so its
// quieter swells are thinned), at both rates the host is most likely to run.
TEST (FrameEngine, VoicedBurstsPassWhileTheNoiseBetweenThemIsCut)
{
    for (const double rate : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE (rate);
        LearnFlags flags;
        FrameEngine engine (flags);
        engine.prepare (rate);
        FrameSettings settings;
        settings.reduce = 100.0f;

        const int n = (int) (9.0 * rate), half = (int) (0.5 * rate), quiet = (int) (3.0 * rate);
        const auto noise = pinkish (n, 21u);
        std::vector<float> burst ((size_t) n, 0.0f);
        double phase = 0.0;
        for (int i = quiet; i < n; ++i)
        {
            if (((i - quiet) / half) % 2 == 0)
                continue;
            // A gliding pitch and syllable-rate swells, as in speech; a steady
            // harmonic series would rightly be taken for hum.
            const double t = i / rate;
            phase += 2.0 * juce::MathConstants<double>::pi *
                (150.0 + 40.0 * std::sin (2.0 * juce::MathConstants<double>::pi * 0.7 * t)) / rate;
            const double swell = 0.4 + 0.6 * std::pow (std::sin (juce::MathConstants<double>::pi * 4.0 * t), 2.0);
            double v = 0.0;
            for (int h = 1; h <= 10; ++h)
                v += std::sin (h * phase) / h;
            burst[(size_t) i] = (float) (0.25 * swell * v);
        }
        std::vector<float> mix ((size_t) n);
        for (size_t i = 0; i < mix.size(); ++i)
            mix[i] = noise[i] + burst[i];

        const auto out = runEngine (engine, { mix }, 256, settings)[0];

        // The last full noise stretch and the last full burst, away from their edges.
        // The output is the input 2048 samples later.
        const auto lastBurst = (size_t) (quiet + 9 * half), lastGap = (size_t) (quiet + 10 * half);
        const auto margin = (size_t) (half / 5), span = (size_t) half - 2 * margin, delay = (size_t) latencySamples;
        const double burstIn = levelDb (mix, lastBurst + margin, lastBurst + margin + span);
        const double burstOut = levelDb (out, lastBurst + margin + delay, lastBurst + margin + span + delay);
        const double gapIn = levelDb (mix, lastGap + margin, lastGap + margin + span);
        const double gapOut = levelDb (out, lastGap + margin + delay, lastGap + margin + span + delay);
        ASSERT_LT (lastGap + margin + span + delay, out.size());
        EXPECT_GT (burstOut - burstIn, -5.0);
        EXPECT_LT (gapOut - gapIn, -20.0);
        EXPECT_GT ((burstOut - burstIn) - (gapOut - gapIn), 15.0)
            << "burst " << burstOut - burstIn << " dB, gap " << gapOut - gapIn << " dB";
    }
}

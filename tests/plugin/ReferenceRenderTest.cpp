// The whole processor against a stored render of a fixed input, so that speed
// work (faster transforms, vectorised maths, reordered sums) and reworking the
// code cannot change what the user hears beyond rounding. The cases cover each
// path of the sound: both detectors, Auto and Learned, Listen, Gain Match, the
// Focus curve, a high rate and digital silence.
//
// Regenerate the stored file only when the sound is meant to change:
//   TQ_WRITE_REFERENCE_RENDER=1 build/bin/tq-tests --gtest_filter='*ReferenceRender*Fastest'
// and then, on a processor where the RNNoise case differs, its second render:
//   TQ_WRITE_REFERENCE_RENDER=rnnoise-alt build/bin/tq-tests --gtest_filter='*ReferenceRender*Fastest'

#include <gtest/gtest.h>

#include "engine/simd/SimdKernels.h"
#include "support/DataFiles.h"
#include "support/TestAudio.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace
{
// A portable generator, so the input is the same with every standard library.
struct Lcg
{
    std::uint32_t state;
    float next() noexcept // uniform in [-1, 1)
    {
        state = state * 1664525u + 1013904223u;
        return (float) (state >> 8) / 8388608.0f - 1.0f;
    }
};

// Speech-like material: voiced syllables with a moving pitch and falling
// harmonics, separated by pauses, over pink-ish noise and a 50 Hz hum.
juce::AudioBuffer<float> fixedInput (int channels, double rate, int samples)
{
    juce::AudioBuffer<float> b (channels, samples);
    const double twoPi = juce::MathConstants<double>::twoPi;
    for (int c = 0; c < channels; ++c)
    {
        Lcg rng { 12345u + 977u * (std::uint32_t) c };
        float b0 = 0.0f, b1 = 0.0f;
        double phase = 0.0;
        for (int i = 0; i < samples; ++i)
        {
            const double t = i / rate;
            const float white = rng.next();
            b0 = 0.97f * b0 + 0.03f * white;
            b1 = 0.6f * b1 + 0.4f * white;
            float x = 0.03f * (2.0f * b0 + 0.5f * b1) + 0.004f * (float) std::sin (twoPi * 50.0 * t);

            // 0.45 s syllables every 0.8 s, starting after a 1 s lead-in.
            const double s = std::fmod (t - 1.0, 0.8);
            if (t >= 1.0 && s < 0.45)
            {
                const double pitch = 140.0 + 40.0 * std::sin (twoPi * 0.7 * t) + 20.0 * c;
                phase += twoPi * pitch / rate;
                const double envelope = std::sin (juce::MathConstants<double>::pi * s / 0.45);
                double v = 0.0;
                for (int h = 1; h <= 12; ++h)
                    v += std::sin (h * phase) / (h * (1.0 + 0.002 * h * pitch / 50.0));
                x += (float) (0.15 * envelope * v);
            }
            b.setSample (c, i, x);
        }
    }
    return b;
}

struct RenderCase
{
    const char* name;
    int channels;
    double rate;
    double seconds;
    std::vector<int> blocks;
    std::vector<std::pair<const char*, float>> settings;
    double learnUntil = 0.0;              // > 0: Learn on the noise-only lead-in up to here (s)
    std::pair<double, double> silence {}; // a stretch of exact zeros (s)
};

const std::vector<RenderCase>& renderCases()
{
    static const std::vector<RenderCase> cases {
        { "stereo 48 kHz, defaults", 2, 48000.0, 4.0, { 512 }, {} },
        { "mono 44.1 kHz, voice and deep reduction, odd blocks",
          1,
          44100.0,
          3.0,
          { 100, 1000, 37 },
          { { "reduce", 90.0f }, { "voice", 60.0f } } },
        { "stereo 48 kHz, Learned from the lead-in", 2, 48000.0, 3.0, { 480 }, {}, 0.9 },
        { "mono 48 kHz, RNNoise engine", 1, 48000.0, 3.0, { 512 }, { { "engine", 0.0f } } },
        { "mono 48 kHz, Listen", 1, 48000.0, 2.5, { 256 }, { { "listen", 1.0f } } },
        { "stereo 44.1 kHz, Gain Match with input gain",
          2,
          44100.0,
          3.0,
          { 441 },
          { { "gainMatch", 1.0f }, { "inGain", 6.0f }, { "trim", -2.0f } } },
        { "mono 48 kHz, Threshold and Focus curve",
          1,
          48000.0,
          3.0,
          { 512 },
          { { "threshold", 3.0f }, { "focus1", 6.0f }, { "focus3", -4.5f }, { "focus6", 2.0f }, { "focus8", 9.0f } } },
        { "stereo 96 kHz", 2, 96000.0, 2.5, { 1024 }, { { "reduce", 75.0f } } },
        { "mono 48 kHz, digital silence mid-stream",
          1,
          48000.0,
          4.0,
          { 512 },
          { { "voice", 30.0f } },
          0.0,
          { 1.6, 2.3 } },
    };
    return cases;
}

std::vector<float> render (const RenderCase& rc)
{
    auto p = tq::test::makePrepared (rc.channels, rc.rate, rc.blocks.front());
    for (const auto& [id, value] : rc.settings)
        tq::test::setParam (*p, id, value);
    auto out = fixedInput (rc.channels, rc.rate, (int) (rc.seconds * rc.rate));
    const int silenceStart = (int) (rc.silence.first * rc.rate), silenceEnd = (int) (rc.silence.second * rc.rate);
    for (int c = 0; c < out.getNumChannels(); ++c)
        out.clear (c, silenceStart, silenceEnd - silenceStart);

    // Blocks as a host plays them; Learn is pressed at the start and again
    // at the end of the lead-in.
    const int learnEnd = (int) (rc.learnUntil * rc.rate);
    if (learnEnd > 0)
        p->learnSession.start();
    juce::MidiBuffer midi;
    size_t which = 0;
    for (int start = 0; start < out.getNumSamples();)
    {
        if (learnEnd > 0 && start >= learnEnd && p->learning.load())
            p->learnSession.stop();
        const int n = std::min (rc.blocks[which++ % rc.blocks.size()], out.getNumSamples() - start);
        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), out.getNumChannels(), start, n);
        p->processBlock (view, midi);
        start += n;
    }

    std::vector<float> flat;
    for (int c = 0; c < out.getNumChannels(); ++c)
        flat.insert (flat.end(), out.getReadPointer (c), out.getReadPointer (c) + out.getNumSamples());
    return flat;
}

const std::string referenceFile = "tests/data/reference_render.bin";

// RNNoise's library does not give bit-identical output on every x86-64
// processor (the same library build renders the RNNoise case 57 dB apart on
// two of our machines, while every other case matches exactly). Its render on
// the other processor is kept here, and that case may match either.
const std::string rnnoiseAlternativeFile = "tests/data/reference_render_rnnoise_alt.bin";

bool isRnnoiseCase (size_t i)
{
    return std::string (renderCases()[i].name) == "mono 48 kHz, RNNoise engine";
}

struct Difference
{
    double relativeDb;
    float worst;
};

Difference compare (const std::vector<float>& render, const float* reference)
{
    double diffEnergy = 0.0, refEnergy = 0.0;
    float worst = 0.0f;
    for (size_t n = 0; n < render.size(); ++n)
    {
        const float d = render[n] - reference[n];
        diffEnergy += (double) d * d;
        refEnergy += (double) reference[n] * reference[n];
        worst = std::max (worst, std::abs (d));
    }
    if (refEnergy <= 0.0)
        return { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<float>::infinity() };
    return { 10.0 * std::log10 ((diffEnergy + 1e-30) / refEnergy), worst };
}

} // namespace

// Run on the plain x86-64 kernels and, where the processor has them, on the
// AVX2/FMA kernels: both must give the stored sound.
class ReferenceRender : public testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        if (! GetParam() && tq::simd::avx2Kernels() == nullptr)
            GTEST_SKIP() << "this processor has no AVX2/FMA";
        tq::simd::forceBaseline (GetParam());
    }
    void TearDown() override { tq::simd::forceBaseline (false); }
};

TEST_P (ReferenceRender, MatchesTheStoredRenderWithinRounding)
{
    std::vector<std::vector<float>> renders;
    size_t total = 0;
    for (const auto& rc : renderCases())
    {
        renders.push_back (render (rc));
        total += renders.back().size();
    }

    const char* const write = std::getenv ("TQ_WRITE_REFERENCE_RENDER");
    if (write != nullptr && std::string (write) == "rnnoise-alt")
    {
        for (size_t i = 0; i < renders.size(); ++i)
            if (isRnnoiseCase (i))
                ASSERT_TRUE (tq::test::writeFloats (tq::test::repoPath (rnnoiseAlternativeFile), renders[i]));
        GTEST_SKIP() << "wrote " << rnnoiseAlternativeFile;
    }
    if (write != nullptr)
    {
        std::vector<float> all;
        for (const auto& r : renders)
            all.insert (all.end(), r.begin(), r.end());
        ASSERT_TRUE (tq::test::writeFloats (tq::test::repoPath (referenceFile), all));
        GTEST_SKIP() << "wrote " << referenceFile;
    }

    const auto stored = tq::test::readFloats (tq::test::repoPath (referenceFile));
    ASSERT_EQ (stored.size(), total) << referenceFile << " missing or of the wrong size";

    // Tolerance: the render may differ from the stored one by rounding in the
    // transforms and the vectorised exp/log/pow (relative errors near 1e-7 of
    // the signal, about 140 dB below it), which the adaptive estimators can
    // carry forward. The difference must stay 100 dB below the signal overall
    // and below 1e-5 (-100 dBFS) at every sample: a Reduction of 60.5 % instead
    // of 60 % is already some 40 dB louder than that.
    constexpr double maxRelativeRmsDb = -100.0;
    constexpr float maxSampleDifference = 1.0e-5f;

    const auto rnnoiseAlternative = tq::test::readFloats (tq::test::repoPath (rnnoiseAlternativeFile));

    size_t offset = 0;
    for (size_t i = 0; i < renders.size(); ++i)
    {
        SCOPED_TRACE (renderCases()[i].name);
        const auto& r = renders[i];
        for (float v : r)
            ASSERT_TRUE (std::isfinite (v));

        auto d = compare (r, stored.data() + offset);
        offset += r.size();
        if (isRnnoiseCase (i))
        {
            ASSERT_EQ (rnnoiseAlternative.size(), r.size())
                << rnnoiseAlternativeFile << " missing or of the wrong size";
            const auto other = compare (r, rnnoiseAlternative.data());
            if (other.relativeDb < d.relativeDb)
                d = other;
        }

        ASSERT_FALSE (std::isnan (d.relativeDb)) << "the stored render is silent";
        EXPECT_LT (d.relativeDb, maxRelativeRmsDb);
        EXPECT_LT (d.worst, maxSampleDifference);
        std::printf ("  %s (%s): difference %.1f dB below the signal, largest %.2e\n", renderCases()[i].name,
                     tq::simd::kernels().name, -d.relativeDb, (double) d.worst);
    }
}

INSTANTIATE_TEST_SUITE_P (KernelSets, ReferenceRender, testing::Values (false, true),
                          [] (const testing::TestParamInfo<bool>& p) { return p.param ? "Baseline" : "Fastest"; });

#include "engine/VoiceStage.h"
#include "data/ToneTarget.h"
#include "SyntheticSpectra.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace tq;

namespace
{
constexpr int bins = SpectralGrid::bins;

float amplitudeDb (float factor)
{
    return 20.0f * std::log10 (factor);
}

// A voice whose band levels follow the speech target, tilted by `slopeDbPerOctave`
// around 1 kHz. Constant inside each band, so each band's measured level is exact.
std::vector<float> voiceSpectrum (const VoiceStage& stage, float slopeDbPerOctave)
{
    std::vector<float> P ((size_t) bins);
    for (int k = 0; k < bins; ++k)
    {
        const int b = std::max (stage.bandOfBin (k), 0);
        const float tilt = slopeDbPerOctave * (float) std::log2 (VoiceStage::bandCentreHz (b) / 1000.0);
        P[(size_t) k] = std::pow (10.0f, (toneTarget[(size_t) b] + tilt) / 10.0f);
    }
    return P;
}

void run (VoiceStage& stage, double rate, double seconds, const std::vector<float>& G, const std::vector<float>& P,
          float voice)
{
    for (int i = 0; i < SyntheticSpectra::hopsFor (seconds, rate); ++i)
        stage.process (0, G.data(), P.data(), voice);
}
} // namespace

// With Voice at 0, and in pauses (low noise gain), the factor is exactly 1,
// also straight after it was at work.
TEST (VoiceStage, FactorIsExactlyOneAtVoiceZeroAndInPauses)
{
    struct Case
    {
        const char* what;
        bool afterWork;
        float gain;
        float voice;
        double seconds;
    };
    const Case cases[] = {
        { "Voice at 0 from the start", false, 1.0f, 0.0f, 3.0 },
        { "Voice at 0 straight after it was on", true, 1.0f, 0.0f, 0.01 },
        { "a pause after speech", true, 0.1f, 100.0f, 1.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        VoiceStage stage;
        stage.prepare (48000.0);
        const auto P = voiceSpectrum (stage, 6.0f);
        if (c.afterWork)
        {
            run (stage, 48000.0, 5.0, SyntheticSpectra::constant (1.0f), P, 100.0f);
            ASSERT_GT (std::abs (amplitudeDb (stage.voiceFactor (0)[100])), 1.0f);
        }
        run (stage, 48000.0, c.seconds, SyntheticSpectra::constant (c.gain), P, c.voice);
        for (int k = 0; k < bins; ++k)
            ASSERT_EQ (stage.voiceFactor (0)[k], 1.0f) << k;
    }
}

// A voice that already has the target's shape gets no tone correction, only the
// boost: voice * 0.06 dB where the gain is 1.
TEST (VoiceStage, MatchingVoiceGetsOnlyTheBoost)
{
    struct Case
    {
        double rate;
        float voice;
        float boostDb;
    };
    const Case cases[] = {
        { 48000.0, 100.0f, 6.0f },
        { 48000.0, 50.0f, 3.0f },
        { 44100.0, 100.0f, 6.0f },
        { 96000.0, 25.0f, 1.5f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, voice " << c.voice);
        VoiceStage stage;
        stage.prepare (c.rate);
        const auto G = SyntheticSpectra::constant (1.0f);
        const auto P = voiceSpectrum (stage, 0.0f);
        run (stage, c.rate, 10.0, G, P, c.voice);

        for (int b = 0; b < VoiceStage::numBands; ++b)
            EXPECT_NEAR (stage.correctionCurve (0)[b], 0.0f, 0.05f) << "band " << b;
        EXPECT_NEAR (stage.loudnessMatch (0), 1.0f, 1.0e-3f);
        for (int k = 10; k < bins; k += 50)
            EXPECT_NEAR (amplitudeDb (stage.voiceFactor (0)[k]), c.boostDb, 0.05f) << "bin " << k;
    }
}

// At 100 % on a strongly tilted voice the correction saturates but stays within
// +/-6 dB per band (+/-9 dB in the factor), the loudness match within 0.7..1.4 and
// the boost within 6 dB; bands outside 120 Hz..6.5 kHz get no correction.
TEST (VoiceStage, CorrectionStaysWithinBounds)
{
    struct Case
    {
        double rate;
        float slope;
        bool randomGains;
    };
    const Case cases[] = {
        { 48000.0, 12.0f, false },
        { 48000.0, -12.0f, false },
        { 44100.0, 20.0f, true },
        { 96000.0, -20.0f, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, slope " << c.slope << ", random gains " << c.randomGains);
        VoiceStage stage;
        stage.prepare (c.rate);
        const auto P = voiceSpectrum (stage, c.slope);
        auto G = SyntheticSpectra::constant (1.0f);
        std::mt19937 rng (7);
        std::uniform_real_distribution<float> unit (0.5f, 1.0f);

        float largest = 0.0f;
        for (int i = 0; i < SyntheticSpectra::hopsFor (15.0, c.rate); ++i)
        {
            if (c.randomGains)
                for (auto& g : G)
                    g = unit (rng);
            stage.process (0, G.data(), P.data(), 100.0f);

            for (int b = 0; b < VoiceStage::numBands; ++b)
            {
                const float v = stage.correctionCurve (0)[b];
                ASSERT_LE (std::abs (v), 6.0f) << "band " << b;
                largest = std::max (largest, std::abs (v));
                if (VoiceStage::bandCentreHz (b) <= 120.0 || VoiceStage::bandCentreHz (b) >= 6500.0)
                {
                    ASSERT_EQ (v, 0.0f) << "band " << b;
                }
            }
            ASSERT_GE (stage.loudnessMatch (0), 0.7f);
            ASSERT_LE (stage.loudnessMatch (0), 1.4f);
            for (int k = 0; k < bins; ++k)
            {
                const float dB = amplitudeDb (stage.voiceFactor (0)[k]);
                ASSERT_GE (dB, -9.0f + amplitudeDb (0.7f) - 1.0e-3f) << "bin " << k;
                ASSERT_LE (dB, 9.0f + amplitudeDb (1.4f) + 6.0f + 1.0e-3f) << "bin " << k;
            }
        }
        EXPECT_GT (largest, 4.0f); // the tilt really drove the curve toward its limit
    }
}

TEST (VoiceStage, BinsBelowOneHundredHertzHaveNoBand)
{
    // 32 bands of equal width in log frequency from 100 Hz to 12 kHz (each
    // 120^(1/32), about 0.22 octave), the top one taking everything above.
    // Expected bands worked out by hand from the bins' frequencies.
    struct Case
    {
        double rate;
        int bin;
        int band;
    };
    const Case cases[] = {
        { 48000.0, 4, -1 },                       // 93.75 Hz
        { 48000.0, 5, 1 },                        // 117.2 Hz: 1.06 bands above 100 Hz
        { 48000.0, 43, 15 },                      // 1007.8 Hz: 15.44
        { 48000.0, 128, 22 },                     // 3 kHz: 22.73
        { 48000.0, 512, 31 },                     // 12 kHz
        { 48000.0, 1024, 31 }, { 44100.0, 5, 0 }, // 107.7 Hz: 0.49
        { 44100.0, 47, 15 },                      // 1012.1 Hz: 15.47
        { 96000.0, 2, -1 },                       // 93.75 Hz
        { 96000.0, 3, 2 },                        // 140.6 Hz: 2.28
    };
    for (const auto& c : cases)
    {
        VoiceStage stage;
        stage.prepare (c.rate);
        EXPECT_EQ (stage.bandOfBin (c.bin), c.band) << c.rate << " Hz, bin " << c.bin;
    }

    // Every bin from 100 Hz up has a band, and the bands never fall with frequency.
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        VoiceStage stage;
        stage.prepare (rate);
        for (int k = 1; k < bins; ++k)
        {
            ASSERT_EQ (stage.bandOfBin (k) < 0, k * rate / 2048.0 < 100.0) << rate << " bin " << k;
            ASSERT_GE (stage.bandOfBin (k), stage.bandOfBin (k - 1)) << rate << " bin " << k;
        }
        EXPECT_EQ (stage.bandOfBin (bins - 1), 31);
    }
}

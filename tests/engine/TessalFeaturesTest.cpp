// Feature extraction of the Tessal network: band levels and peakiness,
// pitch correlation and the level above the recent floor.

#include <gtest/gtest.h>

#include "engine/Tessal.h"
#include "TessalTrainingTables.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <random>
#include <vector>

namespace
{
constexpr int hop = family::Tessal::hopSize;

// Hop after hop of a signal that repeats every 512 samples: once the ring has
// filled, every frame sees exactly the same 2048 samples.
std::vector<float> periodicHop (float gain)
{
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> phase (0.0f, 6.2831853f);
    std::vector<double> sum ((size_t) hop, 0.0);
    for (int k = 1; k < 256; ++k)
    {
        const float p = phase (rng);
        for (int n = 0; n < hop; ++n)
            sum[(size_t) n] += std::cos (2.0 * 3.141592653589793 * k * n / hop + p);
    }
    std::vector<float> out ((size_t) hop);
    for (int n = 0; n < hop; ++n)
        out[(size_t) n] = (float) (gain * 0.01 * sum[(size_t) n]);
    return out;
}

// The network only works on features computed the way it was trained: the
// band and pitch-lag tables are those of training/features.py
// (TessalTrainingTables.h, written from it by make_tessal_training_tables.py).
TEST (TessalFeatures, BandAndLagTablesAreTheTrainingCodes)
{
    ASSERT_EQ (std::size (tessal_training::bandEdges), std::size (family::tessalBandEdges));
    for (size_t b = 0; b < std::size (tessal_training::bandEdges); ++b)
        EXPECT_EQ (family::tessalBandEdges[b], tessal_training::bandEdges[b]) << "edge " << b;

    const auto& e = family::Tessal::pitchLagEdges();
    ASSERT_EQ (std::size (tessal_training::pitchLagEdges), e.size());
    for (size_t j = 0; j < e.size(); ++j)
        EXPECT_EQ (e[j], tessal_training::pitchLagEdges[j]) << "edge " << j;

    // The lags each pitch band takes its maximum over, as the product rounds them.
    for (size_t j = 0; j + 1 < e.size(); ++j)
    {
        const long lo = std::lround (e[j]);
        EXPECT_EQ (lo, tessal_training::pitchLagLow[j]) << "band " << j;
        EXPECT_EQ (std::max (std::lround (e[j + 1]), lo + 1), tessal_training::pitchLagHigh[j]) << "band " << j;
    }
}

TEST (TessalFeatures, SilenceGivesTheFloorValues)
{
    family::Tessal net;
    const std::vector<float> silence ((size_t) hop, 0.0f);

    for (int frame = 0; frame < 6; ++frame)
    {
        net.computeFeatures (silence.data());
        for (int b = 0; b < 64; ++b)
        {
            ASSERT_NEAR (net.features[(size_t) b], -1.0f, 1e-5f) << "band " << b;
            ASSERT_NEAR (net.features[(size_t) (64 + b)], -6.0f, 1e-5f) << "band " << b;
            ASSERT_EQ (net.features[(size_t) (176 + b)], 0.0f) << "band " << b;
        }
        for (int j = 0; j < 48; ++j)
            ASSERT_EQ (net.features[(size_t) (128 + j)], 0.0f) << "pitch band " << j;
    }
    EXPECT_EQ (net.frameCount, 6);
}

TEST (TessalFeatures, LevelAndPeakinessFollowTheBandPower)
{
    // White noise on a frame that has filled the ring: each band's level and
    // peakiness, recomputed in double from the periodogram over the band's bins
    // with the training code's formulas (features_from_power: levels on a
    // 2^-20 power scale, (level + 80) / 40; peakiness log10 (peak / mean)).
    family::Tessal net;
    std::mt19937 rng (11);
    std::normal_distribution<float> noise (0.0f, 0.1f);
    std::vector<float> samples ((size_t) hop);
    for (int frame = 0; frame < 5; ++frame)
    {
        for (auto& s : samples)
            s = noise (rng);
        net.computeFeatures (samples.data());
    }

    for (int b = 0; b < 64; ++b)
    {
        double sum = 0.0, peak = 0.0;
        const int lo = family::tessalBandEdges[b], hi = family::tessalBandEdges[b + 1];
        for (int k = lo; k < hi; ++k)
        {
            sum += net.power[(size_t) k];
            peak = std::max (peak, (double) net.power[(size_t) k]);
        }
        const double mean = sum / (hi - lo);
        const double level = 10.0 * std::log10 (mean / 1048576.0 + 1e-12);
        EXPECT_NEAR (net.features[(size_t) b], (level + 80.0) / 40.0, 1e-4) << "band " << b;
        EXPECT_NEAR (net.features[(size_t) (64 + b)], std::log10 (peak / mean + 1e-6), 1e-4) << "band " << b;
    }

    // White noise at -20 dBFS RMS lies well above the silence floor; a
    // one-bin band has no peakiness, a wide one has some.
    EXPECT_GT (net.features[10], 0.0f);
    EXPECT_NEAR (net.features[64 + 2], 0.0f, 1e-5f);
    EXPECT_GT (net.features[64 + 63], 0.3f);
}

TEST (TessalFeatures, ToneLandsInItsBand)
{
    // A full-scale 3 kHz tone (bin 128 at 48 kHz, band 29 = bins 120..128).
    family::Tessal net;
    std::vector<float> samples ((size_t) hop);
    for (int frame = 0; frame < 4; ++frame)
    {
        for (int n = 0; n < hop; ++n)
            samples[(size_t) n] = (float) std::sin (2.0 * 3.141592653589793 * 3000.0 * (frame * hop + n) / 48000.0);
        net.computeFeatures (samples.data());
    }

    int loudest = 0;
    for (int b = 1; b < 64; ++b)
        if (net.features[(size_t) b] > net.features[(size_t) loudest])
            loudest = b;
    EXPECT_EQ (loudest, 29);
    EXPECT_GT (net.features[29], 1.5f);      // above -20 dB
    EXPECT_LT (net.features[5], 0.0f);       // far below it
    EXPECT_GT (net.features[64 + 29], 0.5f); // one strong bin among nine
}

TEST (TessalFeatures, PitchBandOfAPulseTrainStandsOut)
{
    // Clicks every 240 samples (200 Hz): the autocorrelation peaks at lag 240.
    family::Tessal net;
    std::vector<float> samples ((size_t) hop);
    long t = 0;
    for (int frame = 0; frame < 4; ++frame)
    {
        for (int n = 0; n < hop; ++n, ++t)
            samples[(size_t) n] = (t % 240 == 0) ? 0.5f : 0.0f;
        net.computeFeatures (samples.data());
    }

    const auto& e = family::Tessal::pitchLagEdges();
    auto bandOfLag = [&e] (long lag) {
        for (int j = 0; j < 48; ++j)
        {
            const long lo = std::lround (e[(size_t) j]);
            const long hi = std::max (std::lround (e[(size_t) j + 1]), lo + 1);
            if (lag >= lo && lag < hi)
                return j;
        }
        return -1;
    };

    const int jPitch = bandOfLag (240);
    const int jOff = bandOfLag (360); // half-way between two periods
    ASSERT_GE (jPitch, 0);
    ASSERT_GE (jOff, 0);

    for (int j = 0; j < 48; ++j)
    {
        EXPECT_LE (net.features[(size_t) (128 + j)], 1.0f + 1e-5f);
        EXPECT_LE (net.features[(size_t) (128 + j)], net.features[(size_t) (128 + jPitch)] + 1e-6f) << "band " << j;
    }
    EXPECT_GT (net.features[(size_t) (128 + jPitch)], 0.8f);
    EXPECT_LT (net.features[(size_t) (128 + jOff)], 0.5f);
}

TEST (TessalFeatures, LevelAboveFloorTracksTheLast140Averages)
{
    // Quiet steady sound, then the same sound 20 dB louder from frame q on.
    // The four-frame average is fully loud from frame q + 6 (three frames
    // still hold quiet samples, then the average needs four loud frames), so
    // the floor forgets the quiet part at frame q + 6 + 139. q is late enough
    // for the first frames (ring still partly empty) to have left the floor.
    family::Tessal net;
    const auto quiet = periodicHop (0.1f);
    const auto loud = periodicHop (1.0f);
    const int q = 150;

    for (int frame = 0; frame < q; ++frame)
        net.computeFeatures (quiet.data());
    for (int b = 0; b < 64; ++b)
        ASSERT_NEAR (net.features[(size_t) (176 + b)], 0.0f, 1e-6f) << "band " << b;

    for (int frame = q; frame <= q + 145; ++frame)
    {
        net.computeFeatures (loud.data());

        float largest = 0.0f;
        for (int b = 0; b < 64; ++b)
        {
            const float above = net.features[(size_t) (176 + b)];
            largest = std::max (largest, above);
            if (frame == q + 10)
            {
                ASSERT_NEAR (above, 20.0f / 30.0f, 1e-3f) << "band " << b;
            }
            // Bands that hold a tone still see the first mixed averages.
            // (In the others the step's own leakage can make the mixed frames
            // louder than the steady state.)
            if (frame == q + 141 && b >= 13)
            {
                ASSERT_GT (above, 0.1f) << "band " << b;
            }
            if (frame == q + 145)
            {
                ASSERT_NEAR (above, 0.0f, 1e-6f) << "band " << b;
            }
        }

        // One frame earlier the oldest floor entry is still a mixed average.
        if (frame == q + 144)
        {
            EXPECT_GT (largest, 0.01f);
        }
    }
}

TEST (TessalFeatures, LevelAboveFloorIsCappedAt60dB)
{
    family::Tessal net;
    const auto faint = periodicHop (1e-4f);
    const auto loud = periodicHop (1.0f);
    for (int frame = 0; frame < 10; ++frame)
        net.computeFeatures (faint.data());
    for (int frame = 0; frame < 10; ++frame)
        net.computeFeatures (loud.data());

    for (int b = 13; b < 64; ++b) // bands holding at least one of the tones
        EXPECT_NEAR (net.features[(size_t) (176 + b)], 2.0f, 1e-5f) << "band " << b;
}

} // namespace

// The Tessal detector: resampling to 48 kHz, when frames run, the history,
// and the spreading of band gains over the engine's bins.

#include <gtest/gtest.h>

#include "engine/Tessal.h"
#include "engine/TessalBands.h"

#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr double pi = 3.141592653589793;

std::vector<float> sineHop (double frequency, double sampleRate, long start)
{
    std::vector<float> hop (256);
    for (int n = 0; n < 256; ++n)
        hop[(size_t) n] = (float) (0.5 * std::sin (2.0 * pi * frequency * (double) (start + n) / sampleRate));
    return hop;
}

TEST (TessalDetector, HistoryBeforeTheFirstFrame)
{
    auto det = std::make_unique<family::TessalDetector>();
    det->reset (44100.0);
    EXPECT_EQ (det->newestSlot(), 5);
    for (int k = 0; k < 64; ++k)
        EXPECT_EQ (det->newestGains()[k], 1.0f);
    EXPECT_EQ (det->newestVad(), 0.0f);
}

struct FirstFrameCase
{
    double sampleRate;
    int need;            // host samples for one 48 kHz frame
    int hopOfFirstFrame; // engine hop (1-based) during which the first frame runs
};

class TessalDetectorRates : public ::testing::TestWithParam<FirstFrameCase>
{};

TEST_P (TessalDetectorRates, FirstFrameAndFrameRate)
{
    const auto c = GetParam();
    auto det = std::make_unique<family::TessalDetector>();
    det->reset (c.sampleRate);

    EXPECT_GE (det->getFifoSize(), (int) std::ceil (std::max (c.sampleRate / 48000.0, 1.0)) * 2048 + 8192);

    // The hop that brings the fifo to `need` runs the first frame.
    EXPECT_EQ (c.hopOfFirstFrame, (c.need + 255) / 256);

    const int hops = 600;
    long t = 0;
    for (int h = 1; h <= hops; ++h, t += 256)
    {
        const auto hop = sineHop (3000.0, c.sampleRate, t);
        const auto before = det->getFramesProduced();
        det->feed (hop.data());

        if (h < c.hopOfFirstFrame)
        {
            ASSERT_EQ (det->getFramesProduced(), 0u) << "hop " << h;
        }
        if (h == c.hopOfFirstFrame)
        {
            ASSERT_GE (det->getFramesProduced(), 1u);
        }

        ASSERT_LT (det->getFifoFill(), det->getFifoSize());
        ASSERT_LE (det->getFramesProduced() - before,
                   (std::uint64_t) std::ceil (256.0 / (512.0 * det->getRatio())) + 1);
    }

    // One frame per 512 samples at 48 kHz, whatever the host rate.
    const double expected = (double) hops * 256.0 * 48000.0 / c.sampleRate / 512.0;
    EXPECT_NEAR ((double) det->getFramesProduced(), expected, 2.0);

    // The resampled tone sits at 3 kHz on the 48 kHz grid: bin 128.
    int peak = 0;
    for (int k = 1; k < 1025; ++k)
        if (det->net.power[(size_t) k] > det->net.power[(size_t) peak])
            peak = k;
    EXPECT_EQ (peak, 128);
}

INSTANTIATE_TEST_SUITE_P (Rates, TessalDetectorRates,
                          ::testing::Values (FirstFrameCase { 22050.0, 240, 1 }, FirstFrameCase { 44100.0, 475, 2 },
                                             FirstFrameCase { 48000.0, 512, 2 }, FirstFrameCase { 96000.0, 1028, 5 },
                                             FirstFrameCase { 192000.0, 2052, 9 }));

TEST (TessalDetector, At48kHzFramesAreTheHostSamples)
{
    // Ratio 1 skips the resampler: the detector's frames are exactly the
    // network run on consecutive 512-sample slices, stored slot by slot.
    auto det = std::make_unique<family::TessalDetector>();
    auto reference = std::make_unique<family::Tessal>();
    det->reset (48000.0);

    std::vector<float> stream (256 * 18);
    for (size_t n = 0; n < stream.size(); ++n)
        stream[n] = (float) (0.3 * std::sin (0.01 * (double) n * (1.0 + 0.001 * (double) n)));

    for (int h = 0; h < 18; ++h)
    {
        det->feed (stream.data() + 256 * h);
        if (h % 2 == 1)
        {
            reference->processFrame (stream.data() + 256 * (h - 1));
            const int frame = h / 2; // frames 0..8; slots wrap after six
            ASSERT_EQ (det->getFramesProduced(), (std::uint64_t) frame + 1);
            ASSERT_EQ (det->newestSlot(), frame % 6);
            ASSERT_EQ (det->getFifoFill(), 0);
            for (int k = 0; k < 64; ++k)
                ASSERT_EQ (det->newestGains()[k], reference->gains[(size_t) k]) << "frame " << frame;
            ASSERT_EQ (det->newestVad(), reference->vad);
        }
        else
        {
            ASSERT_EQ (det->getFifoFill(), 256);
        }
    }

    // The older slots still hold the earlier frames: slot 4 is frame 4.
    auto replay = std::make_unique<family::Tessal>();
    for (int f = 0; f <= 4; ++f)
        replay->processFrame (stream.data() + 512 * f);
    EXPECT_EQ (det->gains (4)[10], replay->gains[10]);
    EXPECT_EQ (det->vad (4), replay->vad);
}

TEST (TessalDetector, ResetStartsOver)
{
    auto det = std::make_unique<family::TessalDetector>();
    det->reset (44100.0);
    const auto hop = sineHop (440.0, 44100.0, 0);
    for (int h = 0; h < 10; ++h)
        det->feed (hop.data());
    ASSERT_GT (det->getFramesProduced(), 0u);

    det->reset (96000.0);
    EXPECT_DOUBLE_EQ (det->getRatio(), 2.0);
    EXPECT_EQ (det->getFifoFill(), 0);
    EXPECT_EQ (det->getFramesProduced(), 0u);
    EXPECT_EQ (det->net.frameCount, 0);
    EXPECT_EQ (det->newestSlot(), 5);
    for (int slot = 0; slot < 6; ++slot)
    {
        for (int k = 0; k < 64; ++k)
            ASSERT_EQ (det->gains (slot)[k], 1.0f);
        EXPECT_EQ (det->vad (slot), 0.0f);
    }
    for (float h : det->net.h1)
        ASSERT_EQ (h, 0.0f);
}

//==============================================================================
// Band gains to engine bins: linear between band centres, flat beyond the
// outer centres, 1.0 above 24 kHz.

double bandCentre (int b)
{
    return (family::tessalBandEdges[b] + family::tessalBandEdges[b + 1] - 1) * 0.5;
}

// Independent form of the mapping: interpolate through the 64 centres.
double throughCentres (const float* g, double s)
{
    if (s >= 1024.0)
        return 1.0;
    if (s <= bandCentre (0))
        return g[0];
    if (s >= bandCentre (63))
        return g[63];
    int b = 0;
    while (bandCentre (b + 1) < s)
        ++b;
    const double t = (s - bandCentre (b)) / (bandCentre (b + 1) - bandCentre (b));
    return (1.0 - t) * g[b] + t * g[b + 1];
}

std::vector<float> unevenGains()
{
    std::vector<float> g (64);
    for (int b = 0; b < 64; ++b)
        g[(size_t) b] = (float) (0.5 + 0.45 * std::sin (1.7 * b) * std::cos (0.3 * b));
    return g;
}

TEST (TessalBands, FollowsTheBandCentresAtCommonRates)
{
    const auto g = unevenGains();
    for (double rate : { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
    {
        std::vector<float> out (1025);
        family::tessalGainsToBins (g.data(), rate, out.data());
        for (int i = 0; i < 1025; ++i)
        {
            const double s = i * rate / 2048.0 / 23.4375;
            ASSERT_NEAR (out[(size_t) i], throughCentres (g.data(), s), 1e-6) << rate << " Hz, bin " << i;
        }
    }
}

struct BinCase
{
    double sampleRate;
    int bin;
    double expected; // in terms of the gains g[b] = b / 100
};

class TessalBandCases : public ::testing::TestWithParam<BinCase>
{};

TEST_P (TessalBandCases, Value)
{
    const auto c = GetParam();
    std::vector<float> g (64);
    for (int b = 0; b < 64; ++b)
        g[(size_t) b] = (float) b / 100.0f;

    std::vector<float> out (1025);
    family::tessalGainsToBins (g.data(), c.sampleRate, out.data());
    EXPECT_NEAR (out[(size_t) c.bin], c.expected, 1e-6);
}

INSTANTIATE_TEST_SUITE_P (
    Cases, TessalBandCases,
    ::testing::Values (
        BinCase { 48000.0, 0, 0.00 },                       // below the first centre: g[0]
        BinCase { 48000.0, 4, 0.02 },                       // one-bin band 2, on its edge and centre
        BinCase { 48000.0, 10, 0.8 * 0.05 + 0.2 * 0.04 },   // edge of band 5 (centre 10.5), toward band 4 (centre 8)
        BinCase { 48000.0, 11, 0.75 * 0.05 + 0.25 * 0.06 }, // past centre 10.5, toward band 6 (centre 12.5)
        BinCase { 48000.0, 1000, 0.63 },                    // above the last centre (995.5): g[63]
        BinCase { 48000.0, 1023, 0.63 }, BinCase { 48000.0, 1024, 1.0 }, // Nyquist at 48 kHz: 1024 Tessal bins, outside
        BinCase { 96000.0, 511, 0.63 },                                  // 1022 Tessal bins
        BinCase { 96000.0, 512, 1.0 },                                   // 24 kHz exactly: beyond the network
        BinCase { 96000.0, 1024, 1.0 }, BinCase { 192000.0, 256, 1.0 },
        // 512 Tessal bins: band 52 (510..540, centre 525), toward band 51 (centre 495)
        BinCase { 24000.0, 1024, 17.0 / 30.0 * 0.52 + 13.0 / 30.0 * 0.51 }));

} // namespace

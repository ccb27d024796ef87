/*
 * Checks how spectra and block peaks become display values: band levels in dB, a signal flag and a
 * block count. Each test prepares a feed for a sample rate, then passes constant spectra to
 * publishBands or peaks to endOfBlock, and reads the results from atomics that the caller owns.
 * Band levels and the signal flag settle over repeated calls, so the tests loop until the
 * remaining gap is below tolerance or the flag has dropped. One test takes its noise input from a
 * real GainLaw, which ties the two classes' scaling together.
 */
#include "engine/DisplayFeed.h"
#include "engine/GainLaw.h"
#include "SyntheticSpectra.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>

using namespace tq;

namespace
{
struct DisplayTargets
{
    // Atomics cannot be copied, so the arrays are filled element by element. Starting at -120 dB
    // gives every test a known floor.
    DisplayTargets()
    {
        for (auto& a : spectrum)
            a.store (-120.0f);
        for (auto& a : noise)
            a.store (-120.0f);
    }

    std::array<std::atomic<float>, DisplayFeed::numBands> spectrum, noise;
    std::atomic<bool> signalPresent { false };
    std::atomic<int> blockCounter { 0 };
};
} // namespace

TEST (DisplayFeed, BandEdgesFollowTheSampleRate)
{
    struct Case
    {
        double rate;
        int firstBin, lastEnd;
    };
    // lastEnd is the top frequency in bins, rounded: at 48 kHz a bin is 48000 / 2048 = 23.44 Hz
    // wide, and 20000 / 23.44 = 853.3 gives 853.
    const Case cases[] = {
        { 44100.0, 2, 922 }, // top 0.45 * 44100 = 19845 Hz
        { 48000.0, 2, 853 }, // top 20 kHz
        { 96000.0, 1, 427 },
        { 22050.0, 5, 922 }, // top 9922.5 Hz
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        DisplayFeed feed;
        feed.prepare (c.rate);
        EXPECT_EQ (feed.bandStart (0), c.firstBin);
        EXPECT_EQ (feed.bandEnd (DisplayFeed::numBands - 1), c.lastEnd);

        for (int m = 0; m < DisplayFeed::numBands; ++m)
        {
            // The end bin is exclusive, so the difference is the band's width, and no band may be
            // empty.
            EXPECT_GE (feed.bandEnd (m) - feed.bandStart (m), 1) << m;
            EXPECT_LE (feed.bandEnd (m), SpectralGrid::bins) << m;
            if (m > 0)
            {
                EXPECT_GE (feed.bandStart (m), feed.bandStart (m - 1)) << m;
            }
        }
    }

    // At high rates the lowest bands collapse onto one bin and still cover it.
    DisplayFeed feed;
    feed.prepare (192000.0);
    EXPECT_EQ (feed.bandStart (0), 1);
    EXPECT_EQ (feed.bandStart (1), 1);
    EXPECT_EQ (feed.bandEnd (1), 2);
}

// A flat spectrum reads the same level in every band whatever its width, the
// noise band does not move with Reduction, and it reads -120 dB when empty.
TEST (DisplayFeed, BandLevels)
{
    struct Case
    {
        double rate;
        float k1;
        float pictureLevel;
        float expectNoiseDb;
    };
    // Level expected for unit power: 1 / 768, about -28.85 dB.
    const float ref = 10.0f * std::log10 (1.0f / (2048.0f * 0.375f));
    const Case cases[] = {
        { 48000.0, 3.4f, 0.5f, ref + 10.0f * std::log10 (0.5f) },
        { 48000.0, 0.5f, 0.5f, ref + 10.0f * std::log10 (0.5f) },
        { 44100.0, 1.8f, 2.0f, ref + 10.0f * std::log10 (2.0f) },
        { 48000.0, 0.0f, 2.0f, -120.0f }, // no Reduction: no scaling to take out
        { 48000.0, 1.0f, 0.0f, -120.0f }, // no picture yet
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " k1 " << c.k1 << " picture " << c.pictureLevel);
        DisplayFeed feed;
        feed.prepare (c.rate);
        DisplayTargets t;
        const auto P = SyntheticSpectra::constant (1.0f);
        // The noise input already carries the k1 factor, and publishBands has to divide it out.
        // The first two cases pass 1.7 and 0.25 yet must both read -31.86 dB, the level of the
        // unscaled 0.5.
        const auto N = SyntheticSpectra::constant (c.k1 * c.pictureLevel);

        feed.publishBands (P.data(), N.data(), c.k1, t.spectrum.data(), t.noise.data());
        // First hop moves 35 % of the way from -120 dB.
        EXPECT_NEAR (t.spectrum[10].load(), -120.0f + 0.35f * (ref + 120.0f), 1.0e-3f);

        // With 0.65 of the gap left per hop, 60 more hops shrink the initial 91 dB far below the
        // tolerance.
        for (int i = 0; i < 60; ++i)
            feed.publishBands (P.data(), N.data(), c.k1, t.spectrum.data(), t.noise.data());
        for (int m = 0; m < DisplayFeed::numBands; ++m)
        {
            EXPECT_NEAR (t.spectrum[(size_t) m].load(), ref, 1.0e-3f) << m;
            EXPECT_NEAR (t.noise[(size_t) m].load(), c.expectNoiseDb, 1.0e-3f) << m;
        }
    }
}

// With Reduction at 0 the gain law's picture is empty and the display shows -120 dB.
TEST (DisplayFeed, NoNoiseBandsAtZeroReduction)
{
    GainLaw law;
    law.prepare (48000.0);
    const std::array<float, 8> focus {};
    law.setControls (0.0f, 6.0f, focus.data(), false);
    const auto P = SyntheticSpectra::constant (1.0f);
    const auto picture = SyntheticSpectra::constant (3.0f);
    // A hop count of 10000 is far past the Auto picture's one-second fade-in, so the empty picture
    // can only come from Reduction.
    law.compute (0, P.data(), picture.data(), P.data(), 10000);

    DisplayFeed feed;
    feed.prepare (48000.0);
    DisplayTargets t;
    // Overwrites the -120 dB set by the constructor; otherwise the check would pass even if
    // publishBands wrote nothing.
    for (auto& a : t.noise)
        a.store (0.0f);
    feed.publishBands (P.data(), law.noisePicture (0), law.k1(), t.spectrum.data(), t.noise.data());
    for (const auto& a : t.noise)
        EXPECT_EQ (a.load(), -120.0f);
}

TEST (DisplayFeed, SilenceFallsTowardTheFloor)
{
    DisplayFeed feed;
    feed.prepare (48000.0);
    DisplayTargets t;
    const auto loud = SyntheticSpectra::constant (1.0e6f);
    const auto silent = SyntheticSpectra::constant (0.0f);
    for (int i = 0; i < 50; ++i)
        feed.publishBands (loud.data(), silent.data(), 1.0f, t.spectrum.data(), t.noise.data());
    // Power 1e6 lies 60 dB above the unit level, so the band settles near 31 dB.
    EXPECT_GT (t.spectrum[30].load(), 20.0f);

    for (int i = 0; i < 100; ++i)
        feed.publishBands (silent.data(), silent.data(), 1.0f, t.spectrum.data(), t.noise.data());
    EXPECT_NEAR (t.spectrum[30].load(), -120.0f, 0.01f);
}

// A full-scale peak keeps the signal flag up for 0.3 * ln(1 / 3e-4), about 2.43 s;
// quieter peaks drop sooner. Every block counts, empty ones too.
TEST (DisplayFeed, ActivityAfterEachBlock)
{
    struct Case
    {
        double rate;
        int blockSize;
        float peak;
        double presentFor;
    };
    const Case cases[] = {
        { 48000.0, 512, 1.0f, 0.3 * std::log (1.0 / 3.0e-4) },
        { 44100.0, 64, 1.0f, 0.3 * std::log (1.0 / 3.0e-4) },
        { 48000.0, 480, 0.01f, 0.3 * std::log (0.01 / 3.0e-4) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " block " << c.blockSize << " peak " << c.peak);
        DisplayFeed feed;
        feed.prepare (c.rate);
        DisplayTargets t;

        feed.endOfBlock (c.blockSize, c.peak, t.signalPresent, t.blockCounter);
        EXPECT_TRUE (t.signalPresent);

        const double blockSeconds = c.blockSize / c.rate;
        // Stops at least 0.02 s before the expected drop. For 512 samples at 48 kHz: (2.433 -
        // 0.02) / 0.01067 gives 226 blocks.
        const int blocksTrue = (int) ((c.presentFor - 0.02) / blockSeconds);
        for (int i = 0; i < blocksTrue; ++i)
            feed.endOfBlock (c.blockSize, 0.0f, t.signalPresent, t.blockCounter);
        EXPECT_TRUE (t.signalPresent);

        // Steps over the expected drop: 4 more blocks in the first case, 2.453 s of silence in
        // all. This holds only while a block is shorter than 0.02 s, because rounding blocksTrue
        // down can lose almost one block.
        for (int i = 0; i < (int) (0.04 / blockSeconds) + 1; ++i)
            feed.endOfBlock (c.blockSize, 0.0f, t.signalPresent, t.blockCounter);
        EXPECT_FALSE (t.signalPresent);

        const int before = t.blockCounter;
        feed.endOfBlock (0, 0.0f, t.signalPresent, t.blockCounter);
        EXPECT_EQ (t.blockCounter.load(), before + 1);
        // The 2 stands for the opening peak block and the extra block of the second loop; the
        // first case gives 226 + 3 + 2 = 231.
        EXPECT_EQ (before, blocksTrue + (int) (0.04 / blockSeconds) + 2);
    }
}

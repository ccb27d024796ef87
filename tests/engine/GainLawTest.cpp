#include "engine/GainLaw.h"
#include "SyntheticSpectra.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

using namespace tq;

namespace
{
constexpr int bins = SpectralGrid::bins;
using Focus = std::array<float, 8>;
const Focus flat {};

float gainDb (float g)
{
    return 20.0f * std::log10 (g);
}

float binHz (int k, double rate)
{
    return (float) (k * rate / SpectralGrid::fftSize);
}

float curveDb (const GainLaw& law, int k)
{
    return 10.0f * std::log10 (law.focusCurve()[k]);
}
} // namespace

TEST (GainLaw, BlockScalingFromReduction)
{
    struct Case
    {
        float reduce;
        bool learned;
        float k1, gminDb;
    };
    const Case cases[] = {
        { 60.0f, false, 3.4f * std::pow (0.6f, 1.5f), -18.0f },
        { 60.0f, true, 1.8f * std::pow (0.6f, 1.5f), -18.0f },
        { 100.0f, false, 3.4f, -30.0f },
        { 0.0f, true, 0.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        GainLaw law;
        law.prepare (48000.0);
        law.setControls (c.reduce, 0.0f, flat.data(), c.learned);
        EXPECT_NEAR (law.k1(), c.k1, 1.0e-5f);
        EXPECT_NEAR (gainDb (law.gmin()), c.gminDb, 1.0e-4f);
    }
}

// Reduction 0 leaves every bin untouched whatever the picture and the other controls.
TEST (GainLaw, ZeroReductionPassesEverything)
{
    SyntheticSpectra s;
    std::vector<float> P, picture;
    const auto detector = SyntheticSpectra::constant (0.0f);
    const Focus focus { 12.0f, -12.0f, 3.0f, 0.0f, 12.0f, -5.0f, 7.0f, -12.0f };

    for (bool learned : { false, true })
        for (float threshold : { -12.0f, 0.0f, 12.0f })
        {
            GainLaw law;
            law.prepare (48000.0);
            law.setControls (0.0f, threshold, focus.data(), learned);
            for (int hop = 0; hop < 50; ++hop)
            {
                s.noise (P, 1.0f);
                s.noise (picture, 5.0f);
                for (int c = 0; c < 2; ++c)
                {
                    law.compute (c, P.data(), picture.data(), detector.data(), 1000);
                    for (int k = 0; k < bins; ++k)
                        ASSERT_EQ (law.gain (c)[k], 1.0f) << "bin " << k;
                }
            }
        }
}

// Pure noise with the picture matching it: the gain settles on the floor set by
// Reduction (about -30 dB at 100 %) and never goes below it.
TEST (GainLaw, PureNoiseSettlesAtTheGainFloor)
{
    struct Case
    {
        double rate;
        float reduce;
        float floorDb;
    };
    const Case cases[] = {
        { 48000.0, 100.0f, -30.0f },
        { 96000.0, 100.0f, -30.0f },
        { 48000.0, 60.0f, -18.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, reduce " << c.reduce);
        GainLaw law;
        law.prepare (c.rate);
        law.setControls (c.reduce, 0.0f, flat.data(), true);

        SyntheticSpectra s;
        std::vector<float> P;
        const auto picture = SyntheticSpectra::constant (2.0f);
        const auto detector = SyntheticSpectra::constant (0.0f);

        std::vector<float> dbs;
        for (int hop = 0; hop < SyntheticSpectra::hopsFor (2.0, c.rate); ++hop)
        {
            s.noise (P, 2.0f);
            law.compute (0, P.data(), picture.data(), detector.data(), 0);
        }
        for (int k = 10; k < 1000; ++k)
        {
            const float g = law.gain (0)[k];
            ASSERT_GE (g, law.gmin() * 0.9999f);
            dbs.push_back (gainDb (g));
        }
        std::sort (dbs.begin(), dbs.end());
        // The speech-presence weighting keeps a little above the floor itself.
        EXPECT_GE (dbs[dbs.size() / 2], c.floorDb);
        EXPECT_LT (dbs[dbs.size() / 2], c.floorDb + 1.5f);
        EXPECT_LT (dbs[dbs.size() * 9 / 10], c.floorDb + 2.0f);
    }
}

// Where the power stands far above the picture, speech presence is near certain
// and the gain is close to 1; zero picture bins are passed unchanged.
TEST (GainLaw, StrongBinsAndEmptyPicturePass)
{
    GainLaw law;
    law.prepare (48000.0);
    law.setControls (100.0f, 0.0f, flat.data(), true);

    auto picture = SyntheticSpectra::constant (1.0f);
    for (int k = 600; k < bins; ++k)
        picture[(size_t) k] = 0.0f;
    const auto P = SyntheticSpectra::constant (1.0e5f);
    const auto detector = SyntheticSpectra::constant (0.5f);

    for (int hop = 0; hop < 30; ++hop)
        law.compute (0, P.data(), picture.data(), detector.data(), 0);

    for (int k = 0; k < bins; k += 41)
        EXPECT_GT (law.gain (0)[k], 0.99f) << k;
    EXPECT_EQ (law.gain (0)[800], 1.0f);

    // An infinite periodogram value is carried as certain speech, not as a fault.
    auto Pinf = SyntheticSpectra::constant (1.0f);
    Pinf[300] = INFINITY;
    law.compute (1, Pinf.data(), picture.data(), detector.data(), 0);
    EXPECT_TRUE (std::isfinite (law.gain (1)[300]));
    EXPECT_GT (law.gain (1)[300], law.gain (1)[200]);
}

// The channels keep separate gain state.
TEST (GainLaw, ChannelsAreIndependent)
{
    GainLaw law;
    law.prepare (48000.0);
    law.setControls (100.0f, 0.0f, flat.data(), true);
    const auto picture = SyntheticSpectra::constant (1.0f);
    const auto detector = SyntheticSpectra::constant (0.0f);
    const auto quiet = SyntheticSpectra::constant (1.0f);
    const auto loud = SyntheticSpectra::constant (1.0e4f);

    for (int hop = 0; hop < 40; ++hop)
    {
        law.compute (0, quiet.data(), picture.data(), detector.data(), 0);
        law.compute (1, loud.data(), picture.data(), detector.data(), 0);
    }
    EXPECT_LT (law.gain (0)[400], 0.1f);
    EXPECT_GT (law.gain (1)[400], 0.9f);
}

TEST (GainLaw, ThresholdLiftsTheWholePicture)
{
    GainLaw law;
    law.prepare (44100.0);
    law.setControls (100.0f, 12.0f, flat.data(), true);
    for (int k = 0; k < bins; ++k)
        ASSERT_NEAR (law.focusCurve()[k], std::pow (10.0f, 1.2f), 1.0e-4f) << k;

    const auto picture = SyntheticSpectra::constant (2.0f);
    const auto P = SyntheticSpectra::constant (1.0f);
    const auto detector = SyntheticSpectra::constant (0.0f);
    law.compute (0, P.data(), picture.data(), detector.data(), 0);
    EXPECT_NEAR (law.noisePicture (0)[512], 1.8f * 2.0f * std::pow (10.0f, 1.2f), 1.0e-3f);
}

// Focus point j at +12 dB, the others at 0: full effect at the point, none at its
// neighbours and beyond; flat beyond the first and the last point.
TEST (GainLaw, FocusPointPositions)
{
    for (double rate : { 44100.0, 48000.0 })
        for (int j = 1; j <= 8; ++j)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, point " << j);
            Focus focus {};
            focus[(size_t) j - 1] = 12.0f;

            GainLaw law;
            law.prepare (rate);
            law.setControls (50.0f, 0.0f, focus.data(), false);

            const double point = GainLaw::focusPointHz (j);
            const double below = j > 1 ? GainLaw::focusPointHz (j - 1) : 0.0;
            const double above = j < 8 ? GainLaw::focusPointHz (j + 1) : 1.0e9;

            int near = 0;
            for (int k = 0; k < bins; ++k)
            {
                const double f = std::max ((double) binHz (k, rate), 20.0);
                const float dB = curveDb (law, k);
                ASSERT_GE (dB, -1.0e-4f) << k;
                ASSERT_LE (dB, 12.0001f) << k;

                if (f <= below || f >= above)
                {
                    ASSERT_NEAR (dB, 0.0f, 1.0e-4f) << k;
                }
                if ((j == 1 && f <= point) || (j == 8 && f >= point))
                {
                    ASSERT_NEAR (dB, 12.0f, 1.0e-4f) << k;
                }
                if (std::abs (f / point - 1.0) < 0.05)
                {
                    EXPECT_GT (dB, 11.8f) << k;
                    ++near;
                }
            }
            if (j >= 3)
            {
                EXPECT_GT (near, 0);
            }
        }

    // The points themselves: about 73 Hz to 14 kHz, a factor 400^(1/8) apart.
    EXPECT_NEAR (GainLaw::focusPointHz (1), 72.71, 0.01);
    EXPECT_NEAR (GainLaw::focusPointHz (8), 13753.1, 0.1);
}

TEST (GainLaw, FocusCurveIsRebuiltOnlyOnChange)
{
    GainLaw law;
    law.prepare (48000.0);
    Focus focus {};

    struct Step
    {
        float threshold;
        int changedPoint;
        float value;
        bool rebuilt;
    };
    const Step steps[] = {
        { 0.0f, -1, 0.0f, true }, // first block after prepare
        { 0.0f, -1, 0.0f, false }, { 0.0f, 3, 6.0f, true },  { 0.0f, -1, 0.0f, false },
        { 0.0f, 3, 6.0f, false }, // same value again
        { 4.5f, -1, 0.0f, true },  { 4.5f, 7, -2.0f, true }, { 4.5f, -1, 0.0f, false },
    };

    for (size_t i = 0; i < std::size (steps); ++i)
    {
        const auto& st = steps[i];
        if (st.changedPoint >= 0)
            focus[(size_t) st.changedPoint] = st.value;
        law.setControls (60.0f, st.threshold, focus.data(), false);
        EXPECT_EQ (law.focusCurveRebuilt(), st.rebuilt) << "step " << i;
    }

    // Reduction and mode alone do not touch the curve; prepare forces a rebuild.
    law.setControls (10.0f, 4.5f, focus.data(), true);
    EXPECT_FALSE (law.focusCurveRebuilt());
    law.prepare (48000.0);
    EXPECT_FLOAT_EQ (law.focusCurve()[100], 1.0f);
    law.setControls (10.0f, 4.5f, focus.data(), true);
    EXPECT_TRUE (law.focusCurveRebuilt());
}

// The Auto picture fades in over the first second; the Learned one does not.
TEST (GainLaw, AutoPictureFadesInOverTheFirstSecond)
{
    struct Case
    {
        double rate;
        bool learned;
        std::uint64_t hops;
        float fraction;
    };
    const Case cases[] = {
        { 48000.0, false, 0, 0.0f },   { 48000.0, false, 94, 94.0f / 187.5f },
        { 48000.0, false, 188, 1.0f }, { 96000.0, false, 188, 188.0f / 375.0f },
        { 48000.0, true, 0, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " learned " << c.learned << " hops " << c.hops);
        GainLaw law;
        law.prepare (c.rate);
        law.setControls (100.0f, 0.0f, flat.data(), c.learned);
        const auto picture = SyntheticSpectra::constant (1.0f);
        const auto P = SyntheticSpectra::constant (1.0f);
        law.compute (0, P.data(), picture.data(), P.data(), c.hops);
        EXPECT_NEAR (law.noisePicture (0)[200], law.k1() * c.fraction, 1.0e-5f);
    }
}

// Gains fall fast and rise a little slower, at the same speed in seconds at
// every rate: a falling gain's gap to its target halves three times in each
// 256-sample hop at 48 kHz (5.3 ms), 562.5 times a second; a rising gain's
// gap keeps 0.6 of itself three times a hop, 562.5 times a second.
TEST (GainLaw, TimeSmoothingFallsFastAndRisesSlower)
{
    const double fallPerSecond = 562.5 * std::log (0.5), risePerSecond = 562.5 * std::log (0.6);
    for (double rate : { 48000.0, 96000.0, 44100.0 })
    {
        SCOPED_TRACE (rate);
        const double hopsPerSecond = rate / 256.0;
        // The gap left after one hop, a fraction of the gap before it.
        const auto gapLeft = [hopsPerSecond] (double perSecond) {
            return (float) std::exp (perSecond / hopsPerSecond);
        };
        const float fall = 1.0f - gapLeft (fallPerSecond);
        const float rise = 1.0f - gapLeft (risePerSecond);

        const auto picture = SyntheticSpectra::constant (1.0f);
        const auto empty = SyntheticSpectra::constant (0.0f);
        const auto P = SyntheticSpectra::constant (0.01f); // far below the picture
        const auto detector = SyntheticSpectra::constant (0.0f);

        // The settled gain for this input ...
        GainLaw law;
        law.prepare (rate);
        law.setControls (100.0f, 0.0f, flat.data(), true);
        for (int hop = 0; hop < 400; ++hop)
            law.compute (0, P.data(), picture.data(), detector.data(), 0);
        const float settled = law.gain (0)[500];
        ASSERT_LT (settled, 0.1f);

        // ... is approached from the prepared gain of 1 at the falling rate,
        law.prepare (rate);
        law.setControls (100.0f, 0.0f, flat.data(), true);
        law.compute (0, P.data(), picture.data(), detector.data(), 0);
        EXPECT_NEAR (law.gain (0)[500], 1.0f + (settled - 1.0f) * fall, 1.0e-4f);

        // and left toward 1 (nothing to remove) at the rising rate.
        for (int hop = 0; hop < 400; ++hop)
            law.compute (0, P.data(), picture.data(), detector.data(), 0);
        law.compute (0, P.data(), empty.data(), detector.data(), 0);
        EXPECT_NEAR (law.gain (0)[500], settled + (1.0f - settled) * rise, 1.0e-4f);
        // The next hop's decision-directed estimate starts from what this hop
        // passed on: the smoothed gain, and the power the output carries in the bin.
        EXPECT_EQ (law.previousGain (0)[500], law.gain (0)[500]);
        EXPECT_NEAR (law.previousCleanPower (0)[500], law.gain (0)[500] * law.gain (0)[500] * 0.01f, 1.0e-9f);
    }
}

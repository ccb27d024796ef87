// The vector kernels of the gain law and the noise picture against the plain
// per-bin rules their stages keep beside them (GainLaw::referenceGain and
// NoisePicture's reference steps), for every kernel set this processor can
// run. Inputs are drawn so that every branch of every rule is taken.

#include <gtest/gtest.h>

#include "engine/GainLaw.h"
#include "engine/NoisePicture.h"
#include "engine/simd/SimdKernels.h"
#include "KernelSets.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{
using tq::test::logUniform;

float uniform (std::mt19937& rng, float lo, float hi)
{
    return std::uniform_real_distribution<float> (lo, hi) (rng);
}

// The tolerance scales with the larger magnitude, so the check means the same for a floor of 1e-9
// as for a power near 1. The 1e-30 term sets the scale when both values are zero, and the
// non-strict comparison then passes. A zero against any ordinary value fails, and so does a NaN on
// either side, because comparisons with NaN are false.
bool closeTo (float a, float b, float relative)
{
    return std::abs (a - b) <= relative * std::max ({ std::abs (a), std::abs (b), 1.0e-30f });
}

// A bin count that leaves a tail shorter than one vector.
constexpr int bins = 1025;
constexpr int trials = 24;
} // namespace

// Each test body runs once per kernel set, with the set handed over as a pointer that k()
// dereferences, so the list of sets must not hold null.
class StageKernels : public testing::TestWithParam<const tq::simd::Kernels*>
{
protected:
    const tq::simd::Kernels& k() const { return *GetParam(); }
};

TEST_P (StageKernels, GainFollowsTheEstimatorWithTheExactExponentialIntegral)
{
    // Seeding with a constant inside the body gives each kernel set the same draws, so results can
    // be compared between sets.
    std::mt19937 rng (11);
    std::vector<float> P (bins), N (bins), prev (bins), dg (bins), got (bins);
    float worst = 0.0f;
    int floored = 0, passed = 0, between = 0;
    for (int t = 0; t < trials; ++t)
    {
        const float gmin = logUniform (rng, 0.01f, 0.9f);
        const float alpha = uniform (rng, 0.9f, 0.99f);
        for (int i = 0; i < bins; ++i)
        {
            // Every 97th bin has zero noise, and since P and prev are built as multiples of N, all
            // three are zero there. That gives 11 bins per trial where a ratio to the noise would
            // be 0/0, and the kernel must still agree with the rule.
            N[(size_t) i] = i % 97 == 0 ? 0.0f : logUniform (rng, 1e-8f, 1.0f);
            P[(size_t) i] = N[(size_t) i] * logUniform (rng, 1e-3f, 1e4f); // SNR -30 .. +40 dB
            prev[(size_t) i] = N[(size_t) i] * logUniform (rng, 1e-4f, 1e3f);
            dg[(size_t) i] = uniform (rng, 0.0f, 1.0f);
        }
        const tq::simd::LsaInputs in { P.data(), N.data(), prev.data(), dg.data(), alpha, gmin };
        k().lsaGain (in, got.data(), bins);
        for (int i = 0; i < bins; ++i)
        {
            const float want = tq::GainLaw::referenceGain (P[(size_t) i], N[(size_t) i], prev[(size_t) i],
                                                           dg[(size_t) i], alpha, gmin);
            worst = std::max (worst, std::abs (got[(size_t) i] - want));
            // The three counts look at the rule's gain, not the kernel's, so they describe the
            // inputs alone. Because gmin stays below 1 they cannot overlap: with gmin at 0.1, a
            // gain of 0.1 is floored, 0.5 is between and 1.0 is passed.
            floored += want <= gmin ? 1 : 0;
            passed += want >= 1.0f ? 1 : 0;
            between += want > gmin && want < 1.0f ? 1 : 0;
        }
    }
    // The kernel's rational E1 and its fast exp/log keep it this close.
    EXPECT_LT (worst, 2e-5f);
    // Without these minimums the error bound could hold merely because the draws never reached the
    // floor or unity gain. Narrowing the input ranges above can make them fail even when the
    // kernel is right.
    EXPECT_GT (floored, 100);
    EXPECT_GT (passed, 100);
    EXPECT_GT (between, 1000);
}

TEST_P (StageKernels, FloorGuardsFollowThePlainRule)
{
    std::mt19937 rng (12);
    int limited = 0, grown = 0, decayed = 0;
    for (int t = 0; t < trials; ++t)
    {
        std::vector<float> S (bins), M (bins), F (bins), tracked (bins), peak (bins), boost (bins);
        std::vector<int> run (bins);
        for (int i = 0; i < bins; ++i)
        {
            F[(size_t) i] = logUniform (rng, 1e-9f, 1e-2f);
            // S spans 0.3 to 30 times the floor and M spans 0.2 to 5 times S, so both fall on
            // either side of the floor and of each other.
            S[(size_t) i] = F[(size_t) i] * logUniform (rng, 0.3f, 30.0f);
            M[(size_t) i] = S[(size_t) i] * logUniform (rng, 0.2f, 5.0f);
            tracked[(size_t) i] = i % 53 == 0 ? 0.0f : F[(size_t) i] * logUniform (rng, 0.05f, 2.0f);
            peak[(size_t) i] = uniform (rng, 1.0f, 3.0f);
            boost[(size_t) i] = uniform (rng, 1.0f, 6.0f);
            // Starting runs of 0 to 399 put roughly half the bins below the limit of 190 and half
            // at or above it.
            run[(size_t) i] = (int) (rng() % 400);
        }
        // Over six trials the flags give start-up without warm once, neither flag once, and warm
        // alone four times. The two are never set together, since a multiple of 6 is also a
        // multiple of 3.
        const bool startUp = t % 6 == 0, warm = t % 3 != 0;
        const float peakRate = 0.01f, floorRise = 1.0014f;
        const int runLimit = 190, broadbandLow = 42;

        // The guards work in place, so the rule needs its own copies, taken before the kernel
        // runs. S and M are given to both calls unchanged.
        auto F2 = F, tracked2 = tracked, peak2 = peak, boost2 = boost;
        auto run2 = run;
        const tq::simd::FloorGuards viaKernel { S.data(),     M.data(),   F.data(),    tracked.data(), peak.data(),
                                                boost.data(), run.data(), startUp,     warm,           peakRate,
                                                floorRise,    runLimit,   broadbandLow };
        const tq::simd::FloorGuards viaRule { S.data(),     M.data(),      F2.data(),   tracked2.data(),
                                              peak2.data(), boost2.data(), run2.data(), startUp,
                                              warm,         peakRate,      floorRise,   runLimit,
                                              broadbandLow };
        // These keep the starting values, since both calls overwrite their arrays and the counts
        // below need to know which way each bin moved.
        const auto before = F, boostBefore = boost;
        k().floorGuards (viaKernel, bins);
        tq::NoisePicture::referenceFloorGuards (viaRule, bins);

        for (int i = 0; i < bins; ++i)
        {
            const auto b = (size_t) i;
            ASSERT_TRUE (closeTo (F[b], F2[b], 1e-6f)) << "floor, bin " << i;
            ASSERT_TRUE (closeTo (tracked[b], tracked2[b], 1e-6f)) << "tracked floor, bin " << i;
            ASSERT_TRUE (closeTo (peak[b], peak2[b], 1e-6f)) << "peakiness, bin " << i;
            ASSERT_TRUE (closeTo (boost[b], boost2[b], 1e-6f)) << "boost, bin " << i;
            // The run is an integer counter, so it must match exactly. One miscounted block could
            // otherwise stay hidden until the limit is crossed.
            ASSERT_EQ (run[b], run2[b]) << "run, bin " << i;
            limited += F2[b] < before[b] ? 1 : 0;
            grown += boost2[b] > boostBefore[b] ? 1 : 0;
            decayed += boost2[b] < boostBefore[b] ? 1 : 0;
        }
    }
    EXPECT_GT (limited, 100);
    EXPECT_GT (grown, 100);
    EXPECT_GT (decayed, 100);
}

TEST_P (StageKernels, NoiseUpdateFollowsThePlainRule)
{
    std::mt19937 rng (13);
    int capped = 0;
    for (int t = 0; t < trials; ++t)
    {
        std::vector<float> S (bins), P (bins), F (bins), boost (bins), dg (bins), N (bins), presence (bins);
        for (int i = 0; i < bins; ++i)
        {
            F[(size_t) i] = logUniform (rng, 1e-9f, 1e-2f);
            S[(size_t) i] = F[(size_t) i] * logUniform (rng, 0.3f, 30.0f);
            P[(size_t) i] = S[(size_t) i] * logUniform (rng, 0.01f, 100.0f);
            boost[(size_t) i] = uniform (rng, 1.0f, 3.0f);
            dg[(size_t) i] = uniform (rng, 0.0f, 1.0f);
            N[(size_t) i] = i % 41 == 0 ? 0.0f : F[(size_t) i] * logUniform (rng, 0.5f, 20.0f);
            presence[(size_t) i] = uniform (rng, 0.0f, 1.0f);
        }
        // The periods 5 and 2 share no factor, so all four flag combinations occur: both at t = 0,
        // speech alone at 2, start-up alone at 5, neither at 1.
        const bool startUp = t % 5 == 0, speech = t % 2 == 0;
        const float capFactor = speech ? 1.0f : 8.0f;

        auto N2 = N, presence2 = presence;
        const tq::simd::NoiseUpdate viaKernel {
            S.data(),        P.data(), F.data(), boost.data(), dg.data(), N.data(),
            presence.data(), startUp,  speech,   0.2f,         0.98f,     capFactor
        };
        const tq::simd::NoiseUpdate viaRule {
            S.data(),         P.data(), F.data(), boost.data(), dg.data(), N2.data(),
            presence2.data(), startUp,  speech,   0.2f,         0.98f,     capFactor
        };
        k().noiseUpdate (viaKernel, bins);
        tq::NoisePicture::referenceNoiseUpdate (viaRule, bins);

        for (int i = 0; i < bins; ++i)
        {
            const auto b = (size_t) i;
            // 1 - alpha loses digits where presence is near 1, and the fused
            // multiply-adds round it differently: 1e-4 there, tight elsewhere.
            ASSERT_TRUE (closeTo (N[b], N2[b], 1e-4f)) << "noise, bin " << i << ": " << N[b] << " vs " << N2[b];
            ASSERT_TRUE (closeTo (presence[b], presence2[b], 1e-6f)) << "presence, bin " << i;
            // Counts bins where the rule ended on its upper cap. With F = 0.001 and boost = 2, the
            // cap is 2 * 4 * 1 * 1.9 * 0.001 = 0.0152 in speech, and eight times that, 0.1216,
            // otherwise.
            capped += closeTo (N2[b], boost[b] * 4.0f * capFactor * 1.9f * std::max (F[b], 1e-20f), 1e-6f) ? 1 : 0;
        }
    }
    EXPECT_GT (capped, 100);
}

TEST_P (StageKernels, ToneUpdateFollowsThePlainRule)
{
    std::mt19937 rng (14);
    int missed = 0, followed = 0;
    for (int t = 0; t < trials; ++t)
    {
        // Begin moves through 106 to 110 and end through 1016 to 1022, so the range starts at
        // varying offsets and its length changes, leaving different remainders after the last
        // whole vector.
        const int begin = 106 + t % 5, end = bins - 3 - t % 7;
        std::vector<float> P (bins), mean (bins), F (bins), score (bins), power (bins);
        for (int i = 0; i < bins; ++i)
        {
            F[(size_t) i] = logUniform (rng, 1e-8f, 1e-4f);
            mean[(size_t) i] = F[(size_t) i] * logUniform (rng, 0.05f, 2.0f);
            // One bin in six is a peak over its neighbourhood.
            P[(size_t) i] = mean[(size_t) i] *
                (rng() % 6 == 0 ? logUniform (rng, 5.0f, 100.0f) : logUniform (rng, 0.1f, 2.0f));
            score[(size_t) i] = uniform (rng, 0.0f, 1.0f);
            power[(size_t) i] = i % 7 == 0 ? 0.0f : logUniform (rng, 1e-8f, 1e-2f);
        }
        auto score2 = score, power2 = power;
        const auto powerBefore = power;
        const tq::simd::ToneUpdate viaKernel { P.data(),     mean.data(), F.data(), score.data(),
                                               power.data(), 0.005f,      0.05f };
        const tq::simd::ToneUpdate viaRule { P.data(),      mean.data(), F.data(), score2.data(),
                                             power2.data(), 0.005f,      0.05f };
        k().toneUpdate (viaKernel, begin, end);
        tq::NoisePicture::referenceToneUpdate (viaRule, begin, end);

        // The comparison covers all bins, not just begin to end, so a kernel that writes outside
        // the range where the rule does not is caught too.
        for (int i = 0; i < bins; ++i)
        {
            const auto b = (size_t) i;
            ASSERT_TRUE (closeTo (score[b], score2[b], 1e-6f)) << "score, bin " << i;
            ASSERT_TRUE (closeTo (power[b], power2[b], 1e-6f)) << "tone power, bin " << i;
            const bool inRange = i >= begin && i < end;
            // Such a bin needs a mean below 0.4 of the floor. With mean = 0.1 F and P = 20 * mean
            // = 2 F, P exceeds 10 * mean = F yet stays under 4 F.
            missed += inRange && P[b] > 10.0f * mean[b] && P[b] < 4.0f * F[b] ? 1 : 0; // peaks near the floor
            followed += (power2[b] < powerBefore[b] || power2[b] > powerBefore[b]) ? 1 : 0;
        }
    }
    EXPECT_GT (missed, 100);
    EXPECT_GT (followed, 100);
}

// GoogleTest requires the generated names to be unique and made of letters, digits and
// underscores, so a new kernel set needs a name that fits.
INSTANTIATE_TEST_SUITE_P (EverySet, StageKernels, testing::ValuesIn (tq::test::availableKernelSets()),
                          tq::test::kernelSetName);

// The vectorised hot loops against plain scalar formulas, for every kernel set
// this processor can run (the plain x86-64 set always, the AVX2/FMA set where
// the processor has it).

#include <gtest/gtest.h>

#include "engine/simd/SimdKernels.h"
#include "KernelSets.h"
#include "LsaGainReference.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

using tq::test::logUniform;

class SimdKernels : public testing::TestWithParam<const tq::simd::Kernels*>
{
protected:
    const tq::simd::Kernels& k() const { return *GetParam(); }
};

TEST_P (SimdKernels, ExpAndLogStayWithinThreeUlpOfTheLibrary)
{
    struct Range
    {
        float lo, hi;
        bool isExp;
    };
    const Range ranges[] = {
        { -87.0f, 88.0f, true },  { -1.0f, 1.0f, true }, { -1e-4f, 1e-4f, true },
        { 1e-37f, 1e37f, false }, { 0.5f, 2.0f, false }, { 0.999f, 1.001f, false },
    };
    std::mt19937 rng (7);
    for (const auto& r : ranges)
    {
        SCOPED_TRACE (std::string (r.isExp ? "exp" : "log") + " on [" + std::to_string (r.lo) + ", " +
                      std::to_string (r.hi) + "]");
        std::vector<float> x (1003), y (x.size()); // not a multiple of 8: the tail runs too
        std::uniform_real_distribution<float> u (r.lo, r.hi);
        for (auto& v : x)
            v = r.isExp ? u (rng) : logUniform (rng, r.lo, r.hi);
        (r.isExp ? k().exp : k().log) (x.data(), y.data(), (int) x.size());

        for (size_t i = 0; i < x.size(); ++i)
        {
            const double want = r.isExp ? std::exp ((double) x[i]) : std::log ((double) x[i]);
            // Relative for exp; for log the error is absolute near ln 1 = 0.
            const double scale = r.isExp ? want : std::max (1.0, std::abs (want));
            ASSERT_LE (std::abs (y[i] - want), 3.0 * 1.1920929e-7 * scale) << "x = " << x[i];
        }
    }
}

TEST_P (SimdKernels, SigmoidAndTanhMatchTheLibrary)
{
    std::vector<float> x (64 * 8), s, t;
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> u (-30.0f, 30.0f);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = i < 64 ? (float) i * 1e-3f - 0.03f : u (rng); // small arguments, then large
    s = x;
    t = x;
    k().sigmoid (s.data(), (int) s.size());
    k().tanh (t.data(), (int) t.size());
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double sig = 1.0 / (1.0 + std::exp (-(double) x[i]));
        EXPECT_NEAR (s[i], sig, 3e-7 * sig + 1e-30) << "x = " << x[i];
        EXPECT_NEAR (t[i], std::tanh ((double) x[i]), 2.5e-7) << "x = " << x[i];
    }
}

TEST_P (SimdKernels, AffineAndItsPairFormAgreeWithADoubleReference)
{
    struct Shape
    {
        int rows, cols;
    };
    for (const Shape shape : { Shape { 4, 8 }, Shape { 256, 240 }, Shape { 64, 448 }, Shape { 576, 192 } })
    {
        SCOPED_TRACE (std::to_string (shape.rows) + " x " + std::to_string (shape.cols));
        std::mt19937 rng ((unsigned) shape.rows);
        std::uniform_real_distribution<float> u (-1.0f, 1.0f);
        std::vector<float> w ((size_t) shape.rows * (size_t) shape.cols), bias ((size_t) shape.rows);
        std::vector<float> xa ((size_t) shape.cols), xb ((size_t) shape.cols);
        for (auto* v : { &w, &bias, &xa, &xb })
            for (auto& e : *v)
                e = u (rng);

        std::vector<float> packed (w.size());
        tq::simd::packRows (w.data(), shape.rows, shape.cols, packed.data());

        std::vector<float> single ((size_t) shape.rows), pairA ((size_t) shape.rows), pairB ((size_t) shape.rows);
        k().affine (packed.data(), bias.data(), xa.data(), shape.rows, shape.cols, single.data());
        k().affinePair (packed.data(), bias.data(), xa.data(), xb.data(), shape.rows, shape.cols, pairA.data(),
                        pairB.data());

        for (int i = 0; i < shape.rows; ++i)
        {
            double a = bias[(size_t) i], b = bias[(size_t) i], magnitude = std::abs (bias[(size_t) i]);
            for (int j = 0; j < shape.cols; ++j)
            {
                const double wij = w[(size_t) i * (size_t) shape.cols + (size_t) j];
                a += wij * xa[(size_t) j];
                b += wij * xb[(size_t) j];
                magnitude += std::abs (wij * xa[(size_t) j]);
            }
            // Float summation error grows with the row length.
            const double tolerance = 1e-6 * magnitude;
            EXPECT_NEAR (single[(size_t) i], a, tolerance) << "row " << i;
            EXPECT_EQ (pairA[(size_t) i], single[(size_t) i]) << "row " << i; // same order, same rounding
            EXPECT_NEAR (pairB[(size_t) i], b, tolerance) << "row " << i;
        }
    }
}

// The gain law's estimator at middle signal-to-noise ratios, against gains
// computed in double precision with an exact E1 (LsaGainReference.h, made by
// make_lsa_gain_reference.py). The kernels' rational fits of E1 are good to
// about 5e-5 of E1, which moves the gain by a few parts in a million.
TEST_P (SimdKernels, LsaGainMatchesTheEstimatorWithAnExactE1)
{
    for (const auto& r : lsa_reference::rows)
    {
        float g = 0.0f;
        const tq::simd::LsaInputs in { &r.power, &r.noise, &r.prevClean, &r.detectorGain, r.alphaDD, r.gainFloor };
        k().lsaGain (in, &g, 1);
        EXPECT_NEAR (g, r.gain, 2e-5 * r.gain) << "P/N " << r.power / r.noise << " prior " << r.prevClean / r.noise
                                               << " detector " << r.detectorGain << " floor " << r.gainFloor;
    }

    // The rows of each floor in one call of many bins: the vector body and its tail.
    for (const float gmin : { lsa_reference::rows[0].gainFloor, lsa_reference::rows[1].gainFloor })
    {
        std::vector<float> P, N, prev, dg;
        std::vector<double> want;
        for (const auto& r : lsa_reference::rows)
        {
            if (std::abs (r.gainFloor - gmin) > 1e-9f)
                continue;
            P.push_back (r.power);
            N.push_back (r.noise);
            prev.push_back (r.prevClean);
            dg.push_back (r.detectorGain);
            want.push_back (r.gain);
        }
        ASSERT_GT (want.size(), 16u);
        std::vector<float> g (want.size());
        k().lsaGain ({ P.data(), N.data(), prev.data(), dg.data(), 0.92f, gmin }, g.data(), (int) g.size());
        for (size_t i = 0; i < g.size(); ++i)
            EXPECT_NEAR (g[i], want[i], 2e-5 * want[i]) << "bin " << i << " floor " << gmin;
    }
}

// Across every branch (v from its floor through the series/rational switch at
// 1, the e^-v cut at 60 and the cap at 80): the gain stays within the floor
// and 1, passes everything where there is no noise picture yet, and never
// falls when the detectors hear more speech (a lower prior of absence).
TEST_P (SimdKernels, LsaGainStaysWithinTheFloorAndOneAndRisesWithTheDetectorGain)
{
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    const int n = 4101; // odd, so the tail runs
    std::vector<float> P ((size_t) n), N ((size_t) n), prev ((size_t) n), dg ((size_t) n), g ((size_t) n),
        moreSpeech ((size_t) n), gMoreSpeech ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        N[(size_t) i] = logUniform (rng, 1e-12f, 1.0f);
        P[(size_t) i] = N[(size_t) i] * logUniform (rng, 1e-8f, 1e4f);
        prev[(size_t) i] = N[(size_t) i] * logUniform (rng, 1e-6f, 1e3f);
        dg[(size_t) i] = unit (rng);
        moreSpeech[(size_t) i] = std::min (1.0f, dg[(size_t) i] + 0.2f);
    }
    N[5] = 0.0f; // no noise picture yet: gain 1
    N[6] = 1e-20f;
    P[7] = 0.0f; // silence

    for (const float reduce : { 0.05f, 0.6f, 1.0f })
    {
        const float gmin = std::pow (10.0f, -1.5f * reduce);
        for (const float alpha : { 0.92f, 0.85f })
        {
            SCOPED_TRACE (testing::Message() << "reduce " << reduce << " alpha " << alpha);
            k().lsaGain ({ P.data(), N.data(), prev.data(), dg.data(), alpha, gmin }, g.data(), n);
            k().lsaGain ({ P.data(), N.data(), prev.data(), moreSpeech.data(), alpha, gmin }, gMoreSpeech.data(), n);
            EXPECT_EQ (g[5], 1.0f);
            EXPECT_EQ (g[6], 1.0f);
            for (int i = 0; i < n; ++i)
            {
                ASSERT_GE (g[(size_t) i], gmin * (1.0f - 1e-6f)) << "bin " << i;
                ASSERT_LE (g[(size_t) i], 1.0f) << "bin " << i;
                ASSERT_GE (gMoreSpeech[(size_t) i], g[(size_t) i] * (1.0f - 1e-5f)) << "bin " << i;
            }
        }
    }
}

// Where the processor has the AVX2/FMA set, it follows the plain set across
// every branch within 1e-5 of the gain (about 0.0001 dB).
TEST (SimdKernelSets, Avx2LsaGainFollowsThePlainSetWithin1e5)
{
    const auto* wide = tq::simd::avx2Kernels();
    if (wide == nullptr)
        GTEST_SKIP() << "no AVX2/FMA on this processor";
    const auto& plain = tq::simd::baselineKernels();

    std::mt19937 rng (12);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    const int n = 4101;
    std::vector<float> P ((size_t) n), N ((size_t) n), prev ((size_t) n), dg ((size_t) n), a ((size_t) n),
        b ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        N[(size_t) i] = logUniform (rng, 1e-12f, 1.0f);
        P[(size_t) i] = N[(size_t) i] * logUniform (rng, 1e-8f, 1e4f);
        prev[(size_t) i] = N[(size_t) i] * logUniform (rng, 1e-6f, 1e3f);
        dg[(size_t) i] = unit (rng);
    }
    for (const float reduce : { 0.05f, 0.6f, 1.0f })
    {
        const tq::simd::LsaInputs in { P.data(),  N.data(), prev.data(),
                                       dg.data(), 0.92f,    std::pow (10.0f, -1.5f * reduce) };
        plain.lsaGain (in, a.data(), n);
        wide->lsaGain (in, b.data(), n);
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR (b[(size_t) i], a[(size_t) i], 1e-5f * a[(size_t) i]) << "bin " << i << " reduce " << reduce;
    }
}

INSTANTIATE_TEST_SUITE_P (EverySet, SimdKernels, testing::ValuesIn (tq::test::availableKernelSets()),
                          tq::test::kernelSetName);

TEST (SimdDispatch, ForcingTheBaselineSwitchesTheActiveSet)
{
    tq::simd::forceBaseline (true);
    EXPECT_EQ (&tq::simd::kernels(), &tq::simd::baselineKernels());
    tq::simd::forceBaseline (false);
    const auto* expected = tq::simd::avx2Kernels() != nullptr ? tq::simd::avx2Kernels() : &tq::simd::baselineKernels();
    EXPECT_EQ (&tq::simd::kernels(), expected);
}

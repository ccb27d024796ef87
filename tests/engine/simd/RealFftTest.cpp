#include "engine/simd/RealFft.h"
#include "engine/simd/SimdKernels.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace
{
using Complex = std::complex<float>;
using ComplexD = std::complex<double>;
constexpr double twoPi = 6.283185307179586476925286766559;

// e^{sign 2 pi i k n / N} with the product reduced mod N first, so the angle stays exact.
ComplexD root (long long k, long long n, int size, int sign)
{
    const double a = sign * twoPi * (double) ((k * n) % size) / size;
    return { std::cos (a), std::sin (a) };
}

ComplexD dftBin (const std::vector<float>& x, int k)
{
    const int size = (int) x.size();
    ComplexD sum = 0;
    for (int n = 0; n < size; ++n)
        sum += (double) x[(size_t) n] * root (k, n, size, -1);
    return sum;
}

// Inverse of the Hermitian spectrum given by bins 0..N/2 (imaginary parts of 0 and N/2 dropped).
std::vector<double> idft (const std::vector<Complex>& X, int size)
{
    std::vector<ComplexD> full ((size_t) size);
    for (int k = 0; k <= size / 2; ++k)
        full[(size_t) k] = X[(size_t) k];
    full[0] = full[0].real();
    full[(size_t) size / 2] = full[(size_t) size / 2].real();
    for (int k = size / 2 + 1; k < size; ++k)
        full[(size_t) k] = std::conj (full[(size_t) (size - k)]);
    std::vector<double> x ((size_t) size);
    for (int n = 0; n < size; ++n)
    {
        ComplexD sum = 0;
        for (int k = 0; k < size; ++k)
            sum += full[(size_t) k] * root (k, n, size, 1);
        x[(size_t) n] = sum.real() / size;
    }
    return x;
}

std::vector<float> randomSignal (int size, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    std::vector<float> x ((size_t) size);
    for (auto& v : x)
        v = u (rng);
    return x;
}

std::vector<Complex> randomSpectrum (int size, unsigned seed)
{
    const auto parts = randomSignal (size + 2, seed);
    std::vector<Complex> X ((size_t) size / 2 + 1);
    for (size_t k = 0; k < X.size(); ++k)
        X[k] = { parts[2 * k], parts[2 * k + 1] };
    return X;
}

template <typename A, typename B>
double relativeRms (const std::vector<A>& got, const std::vector<B>& want)
{
    double err = 0, ref = 0;
    for (size_t i = 0; i < want.size(); ++i)
    {
        err += std::norm (ComplexD (got[i]) - ComplexD (want[i]));
        ref += std::norm (ComplexD (want[i]));
    }
    return std::sqrt (err / ref);
}

std::vector<Complex> forwardOf (tq::RealFft& fft, const std::vector<float>& x)
{
    std::vector<Complex> X ((size_t) fft.size() / 2 + 1);
    fft.forward (x.data(), X.data());
    return X;
}

std::vector<float> inverseOf (tq::RealFft& fft, const std::vector<Complex>& X)
{
    std::vector<float> x ((size_t) fft.size());
    fft.inverse (X.data(), x.data());
    return x;
}
} // namespace

// Both pass widths: the plain four-lane passes, and the eight-lane AVX2/FMA
// passes (order 6 and up) where the processor has them. The engine's kernel
// choice picks the width on every call, so forcing it selects the path.
enum class Path
{
    plain,
    avx2
};

std::string pathName (Path path)
{
    return path == Path::plain ? "plain" : "avx2";
}
void PrintTo (Path path, std::ostream* os)
{
    *os << pathName (path);
}

// Forces the path for one test and restores the default afterwards.
class PathChoice
{
public:
    explicit PathChoice (Path path) { tq::simd::forceBaseline (path == Path::plain); }
    ~PathChoice() { tq::simd::forceBaseline (false); }
    static bool available (Path path) { return path == Path::plain || tq::simd::avx2Kernels() != nullptr; }
};

// Runs each test on the path its parameter names; skipped where the
// processor lacks it.
template <typename Param>
class OnPath : public ::testing::TestWithParam<Param>
{
protected:
    virtual Path path() const = 0;
    void SetUp() override
    {
        if (! PathChoice::available (path()))
            GTEST_SKIP() << "this processor has no AVX2/FMA";
        choice = std::make_unique<PathChoice> (path());
    }
    void TearDown() override { choice.reset(); }

private:
    std::unique_ptr<PathChoice> choice;
};

class RealFftPath : public OnPath<Path>
{
protected:
    Path path() const override { return GetParam(); }
};

// Every pass layout on both paths: tiny sizes on the plain passes, odd orders
// ending in a radix-2 pass, even orders with radix-4 only, and the smallest
// orders of the eight-lane passes (6: a paired pass and a radix-2 column of
// 16, 7: a radix-4 column of 16).
class RealFftOrder : public OnPath<std::tuple<Path, int>>
{
protected:
    Path path() const override { return std::get<0> (GetParam()); }
    int order() const { return std::get<1> (GetParam()); }
};

TEST_P (RealFftOrder, ForwardMatchesDoubleDft)
{
    tq::RealFft fft (order());
    const int size = fft.size();
    ASSERT_EQ (size, 1 << order());
    const auto x = randomSignal (size, 10u + (unsigned) size);
    const auto X = forwardOf (fft, x);
    std::vector<ComplexD> want ((size_t) size / 2 + 1);
    for (int k = 0; k <= size / 2; ++k)
        want[(size_t) k] = dftBin (x, k);
    EXPECT_LT (relativeRms (X, want), 1e-6);
    EXPECT_EQ (X.front().imag(), 0.0f);
    EXPECT_EQ (X.back().imag(), 0.0f);
}

TEST_P (RealFftOrder, InverseMatchesDoubleInverse)
{
    tq::RealFft fft (order());
    const int size = fft.size();
    const auto X = randomSpectrum (size, 20u + (unsigned) size); // bins 0 and N/2 carry imaginary parts to ignore
    EXPECT_LT (relativeRms (inverseOf (fft, X), idft (X, size)), 1e-6);
}

TEST_P (RealFftOrder, RoundTripReturnsTheInput)
{
    tq::RealFft fft (order());
    const auto x = randomSignal (fft.size(), 30u);
    EXPECT_LT (relativeRms (inverseOf (fft, forwardOf (fft, x)), x), 1e-6);
}

INSTANTIATE_TEST_SUITE_P (RealFft, RealFftOrder,
                          ::testing::Combine (::testing::Values (Path::plain, Path::avx2), ::testing::Range (1, 13)),
                          [] (const ::testing::TestParamInfo<std::tuple<Path, int>>& p) {
                              return pathName (std::get<0> (p.param)) + "_order" +
                                  std::to_string (std::get<1> (p.param));
                          });

// Sizes too large for a whole O(N^2) reference: a spread of bins against direct sums, and the round trip.
TEST_P (RealFftPath, LargeOrdersMatchSampledBinsAndRoundTrip)
{
    for (int order : { 13, 14, 15, 16 })
    {
        tq::RealFft fft (order);
        const int size = fft.size();
        const auto x = randomSignal (size, (unsigned) order);
        const auto X = forwardOf (fft, x);
        std::vector<ComplexD> want;
        std::vector<Complex> got;
        for (int k : { 0, 1, 2, 3, 5, 77, size / 8 + 1, size / 4 - 1, size / 4, size / 3, size / 2 - 1, size / 2 })
        {
            want.push_back (dftBin (x, k));
            got.push_back (X[(size_t) k]);
        }
        EXPECT_LT (relativeRms (got, want), 2e-6) << "order " << order;
        EXPECT_LT (relativeRms (inverseOf (fft, X), x), 1e-6) << "order " << order;
    }
}

// Closed-form spectra; a packing or mirroring mistake shows up as energy in the wrong bins.
TEST_P (RealFftPath, KnownSignalsGiveExactSpectra)
{
    struct Case
    {
        const char* name;
        double (*signal) (int n, int size);
        ComplexD (*spectrum) (int k, int size);
    };
    const Case cases[] = {
        { "impulse at 0", [] (int n, int) { return n == 0 ? 1.0 : 0.0; }, [] (int, int) { return ComplexD (1, 0); } },
        { "impulse at 1", [] (int n, int) { return n == 1 ? 1.0 : 0.0; },
          [] (int k, int size) { return root (k, 1, size, -1); } },
        { "impulse at 3N/4+1", [] (int n, int size) { return n == 3 * size / 4 + 1 ? 1.0 : 0.0; },
          [] (int k, int size) { return root (k, 3 * size / 4 + 1, size, -1); } },
        { "DC", [] (int, int) { return 1.0; }, [] (int k, int size) { return ComplexD (k == 0 ? size : 0, 0); } },
        { "Nyquist", [] (int n, int) { return n % 2 == 0 ? 1.0 : -1.0; },
          [] (int k, int size) { return ComplexD (k == size / 2 ? size : 0, 0); } },
        { "cosine at bin 3", [] (int n, int size) { return root (3, n, size, 1).real(); },
          [] (int k, int size) { return ComplexD (k == 3 ? size / 2 : 0, 0); } },
        { "sine at bin N/4-1", [] (int n, int size) { return root (size / 4 - 1, n, size, 1).imag(); },
          [] (int k, int size) { return ComplexD (0, k == size / 4 - 1 ? -size / 2 : 0); } },
    };
    for (int order : { 4, 5, 6, 11 })
    {
        tq::RealFft fft (order);
        const int size = fft.size();
        for (const auto& c : cases)
        {
            std::vector<float> x ((size_t) size);
            for (int n = 0; n < size; ++n)
                x[(size_t) n] = (float) c.signal (n, size);
            const auto X = forwardOf (fft, x);
            for (int k = 0; k <= size / 2; ++k)
            {
                const ComplexD want = c.spectrum (k, size);
                ASSERT_NEAR (X[(size_t) k].real(), want.real(), 1e-5 * size)
                    << c.name << ", order " << order << ", bin " << k;
                ASSERT_NEAR (X[(size_t) k].imag(), want.imag(), 1e-5 * size)
                    << c.name << ", order " << order << ", bin " << k;
            }
            const auto back = inverseOf (fft, X);
            for (int n = 0; n < size; ++n)
                ASSERT_NEAR (back[(size_t) n], x[(size_t) n], 1e-5)
                    << c.name << ", order " << order << ", sample " << n;
        }
    }
}

// A single bin of the inverse: bin 0 and N/2 give +-1/N (their imaginary parts
// ignored), any other bin X[b] = a + ib gives (2/N)(a cos - b sin).
TEST_P (RealFftPath, InverseOfSingleBins)
{
    tq::RealFft fft (7);
    const int size = fft.size();
    struct Case
    {
        int bin;
        Complex value;
    };
    for (const Case c :
         { Case { 0, { 2.0f, 5.0f } }, Case { size / 2, { -1.0f, 3.0f } }, Case { 1, { 0.0f, 1.0f } },
           Case { 5, { 1.0f, -2.0f } }, Case { size / 4, { 1.0f, 1.0f } }, Case { size / 2 - 1, { 3.0f, 0.5f } } })
    {
        std::vector<Complex> X ((size_t) size / 2 + 1);
        X[(size_t) c.bin] = c.value;
        const auto x = inverseOf (fft, X);
        const bool edge = c.bin == 0 || c.bin == size / 2;
        for (int n = 0; n < size; ++n)
        {
            const ComplexD turn = root (c.bin, n, size, 1);
            const double want = edge ? c.value.real() * turn.real() / size
                                     : 2.0 * (c.value.real() * turn.real() - c.value.imag() * turn.imag()) / size;
            ASSERT_NEAR (x[(size_t) n], want, 1e-6) << "bin " << c.bin << ", sample " << n;
        }
    }
}

// The transforms must be drop-in for juce::dsp::FFT on real data: same sign,
// same (absent) forward scaling, and the same 1/N on the inverse.
TEST_P (RealFftPath, AgreesWithJuceFftAtOrder11)
{
    constexpr int order = 11, size = 1 << order;
    tq::RealFft fft (order);
    juce::dsp::FFT juceFft (order);

    const auto x = randomSignal (size, 7);
    std::vector<Complex> in ((size_t) size), out ((size_t) size);
    for (int n = 0; n < size; ++n)
        in[(size_t) n] = { x[(size_t) n], 0.0f };
    juceFft.perform (in.data(), out.data(), false);
    out.resize ((size_t) size / 2 + 1);
    EXPECT_LT (relativeRms (forwardOf (fft, x), out), 1e-6);

    const auto X = randomSpectrum (size, 8);
    std::vector<Complex> full ((size_t) size), back ((size_t) size);
    for (int k = 0; k <= size / 2; ++k)
        full[(size_t) k] = X[(size_t) k];
    full[0].imag (0.0f);
    full[(size_t) size / 2].imag (0.0f);
    for (int k = size / 2 + 1; k < size; ++k)
        full[(size_t) k] = std::conj (X[(size_t) (size - k)]);
    juceFft.perform (full.data(), back.data(), true);
    std::vector<float> juceReal ((size_t) size);
    for (int n = 0; n < size; ++n)
        juceReal[(size_t) n] = back[(size_t) n].real();
    EXPECT_LT (relativeRms (inverseOf (fft, X), juceReal), 1e-6);

    // JUCE's inverse carries the 1/N: a spectrum of N at DC comes back as ones.
    std::vector<Complex> dc ((size_t) size);
    dc[0] = { (float) size, 0.0f };
    juceFft.perform (dc.data(), back.data(), true);
    EXPECT_FLOAT_EQ (back[5].real(), 1.0f);
}

// Callers pass unaligned pointers and may transform in place (the output
// buffer of N + 2 floats holding the input in its first N).
TEST_P (RealFftPath, UnalignedAndInPlaceBuffersGiveTheSameResult)
{
    for (int order : { 3, 6, 7, 10, 11 })
    {
        tq::RealFft fft (order);
        const int size = fft.size();
        const auto x = randomSignal (size, 40);
        const auto X = forwardOf (fft, x);
        const auto back = inverseOf (fft, X);

        std::vector<float> shifted ((size_t) size + 3);
        std::copy (x.begin(), x.end(), shifted.begin() + 1);
        std::vector<float> spectrumStore ((size_t) size + 3);
        auto* spectrum = reinterpret_cast<Complex*> (spectrumStore.data() + 1);
        fft.forward (shifted.data() + 1, spectrum);
        for (int k = 0; k <= size / 2; ++k)
            ASSERT_EQ (spectrum[k], X[(size_t) k]) << "unaligned forward, order " << order << ", bin " << k;
        fft.inverse (spectrum, shifted.data() + 1);
        for (int n = 0; n < size; ++n)
            ASSERT_EQ (shifted[(size_t) n + 1], back[(size_t) n])
                << "unaligned inverse, order " << order << ", sample " << n;

        std::vector<Complex> inPlace ((size_t) size / 2 + 1);
        auto* asReal = reinterpret_cast<float*> (inPlace.data());
        std::copy (x.begin(), x.end(), asReal);
        fft.forward (asReal, inPlace.data());
        for (int k = 0; k <= size / 2; ++k)
            ASSERT_EQ (inPlace[(size_t) k], X[(size_t) k]) << "in-place forward, order " << order << ", bin " << k;
        fft.inverse (inPlace.data(), asReal);
        for (int n = 0; n < size; ++n)
            ASSERT_EQ (asReal[n], back[(size_t) n]) << "in-place inverse, order " << order << ", sample " << n;
    }
}

TEST_P (RealFftPath, TransformsDoNotAllocateAndCopiesAreIndependent)
{
    for (int order : { 2, 11, 16 })
    {
        tq::RealFft fft (order);
        const auto x = randomSignal (fft.size(), 50);
        std::vector<Complex> X ((size_t) fft.size() / 2 + 1);
        std::vector<float> y ((size_t) fft.size());
        {
            tq::test::AllocationCounter counter;
            fft.forward (x.data(), X.data());
            fft.inverse (X.data(), y.data());
            EXPECT_EQ (counter.count(), 0u) << "order " << order;
        }
        tq::RealFft copy (fft);
        fft = tq::RealFft (order == 2 ? 3 : 2); // the copy keeps its own tables and scratch
        EXPECT_EQ (copy.size(), 1 << order);
        std::vector<Complex> fromCopy (X.size());
        copy.forward (x.data(), fromCopy.data());
        EXPECT_EQ (fromCopy, X) << "order " << order;
    }
}

INSTANTIATE_TEST_SUITE_P (RealFft, RealFftPath, ::testing::Values (Path::plain, Path::avx2),
                          [] (const ::testing::TestParamInfo<Path>& p) { return pathName (p.param); });

// The two paths give the same transform within float rounding: they differ
// only in the order of operations and the fused multiply-adds, so the
// difference stays below 1e-6 of the signal (relative RMS), and no single
// value is off by more than 2e-6 of the largest.
TEST (RealFftPaths, EightLanePassesAgreeWithThePlainOnes)
{
    if (tq::simd::avx2Kernels() == nullptr)
        GTEST_SKIP() << "this processor has no AVX2/FMA";
    for (int order = 1; order <= 16; ++order)
    {
        tq::RealFft fft (order);
        const int size = fft.size();
        const auto x = randomSignal (size, 60u + (unsigned) order);
        const auto X = randomSpectrum (size, 70u + (unsigned) order);
        std::vector<Complex> plainX, wideX;
        std::vector<float> plainY, wideY;
        {
            PathChoice plain (Path::plain);
            plainX = forwardOf (fft, x);
            plainY = inverseOf (fft, X);
        }
        {
            PathChoice wide (Path::avx2);
            wideX = forwardOf (fft, x);
            wideY = inverseOf (fft, X);
        }
        EXPECT_LT (relativeRms (wideX, plainX), 1e-6) << "order " << order;
        EXPECT_LT (relativeRms (wideY, plainY), 1e-6) << "order " << order;
        float largestX = 0, largestY = 0, worstX = 0, worstY = 0;
        for (size_t k = 0; k < plainX.size(); ++k)
        {
            largestX = std::max (largestX, std::abs (plainX[k]));
            worstX = std::max (worstX, std::abs (wideX[k] - plainX[k]));
        }
        for (size_t i = 0; i < plainY.size(); ++i)
        {
            largestY = std::max (largestY, std::abs (plainY[i]));
            worstY = std::max (worstY, std::abs (wideY[i] - plainY[i]));
        }
        EXPECT_LE (worstX, 2e-6f * largestX) << "order " << order;
        EXPECT_LE (worstY, 2e-6f * largestY) << "order " << order;
    }
}

// The path is read on every call, so the choice reaches instances made
// before it changed: with AVX2 in use the fused multiply-adds round some bin
// differently from the plain passes, and forcing the plain set again gives
// the plain results bit for bit.
TEST (RealFftPaths, ExistingInstancesFollowTheKernelChoice)
{
    if (tq::simd::avx2Kernels() == nullptr)
        GTEST_SKIP() << "this processor has no AVX2/FMA";
    tq::RealFft fft (11);
    const auto x = randomSignal (fft.size(), 80);
    std::vector<Complex> plain, wide, plainAgain;
    {
        PathChoice choice (Path::plain);
        plain = forwardOf (fft, x);
    }
    {
        PathChoice choice (Path::avx2);
        wide = forwardOf (fft, x);
    }
    {
        PathChoice choice (Path::plain);
        plainAgain = forwardOf (fft, x);
    }
    EXPECT_NE (wide, plain);
    EXPECT_EQ (plainAgain, plain);
}

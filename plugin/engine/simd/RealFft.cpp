#include "RealFft.h"
#include "SimdKernels.h"

#include <cassert>
#include <cmath>

// SSE2 is part of every x86-64 processor, so the four-lane passes need no
// run-time check. Other targets (and TQ_REALFFT_NO_SIMD builds, used to test
// the plain path) run the same passes through a four-float struct the compiler
// may vectorise on its own. On processors with AVX2 and FMA, transforms of
// order 6 and up run the eight-lane passes of RealFftAvx2.cpp instead.
#if ! defined(TQ_REALFFT_NO_SIMD) && (defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2))
#define TQ_REALFFT_SSE2 1
#include <emmintrin.h>
#else
#define TQ_REALFFT_SSE2 0
#endif

namespace tq
{
namespace
{
constexpr int width = 4;

#if TQ_REALFFT_SSE2
// Wrapped so the operators below are ours on every compiler.
struct Vec
{
    __m128 v;
};
inline Vec load (const float* p) noexcept
{
    return { _mm_load_ps (p) };
}
inline Vec loadu (const float* p) noexcept
{
    return { _mm_loadu_ps (p) };
}
inline void store (float* p, Vec x) noexcept
{
    _mm_store_ps (p, x.v);
}
inline void storeu (float* p, Vec x) noexcept
{
    _mm_storeu_ps (p, x.v);
}
inline Vec splat (float x) noexcept
{
    return { _mm_set1_ps (x) };
}
inline Vec operator+ (Vec a, Vec b) noexcept
{
    return { _mm_add_ps (a.v, b.v) };
}
inline Vec operator- (Vec a, Vec b) noexcept
{
    return { _mm_sub_ps (a.v, b.v) };
}
inline Vec operator* (Vec a, Vec b) noexcept
{
    return { _mm_mul_ps (a.v, b.v) };
}
inline Vec reversed (Vec x) noexcept
{
    return { _mm_shuffle_ps (x.v, x.v, _MM_SHUFFLE (0, 1, 2, 3)) };
}
inline void deinterleave (const float* p, Vec& evens, Vec& odds) noexcept
{
    const __m128 a = _mm_loadu_ps (p), b = _mm_loadu_ps (p + 4);
    evens = { _mm_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0)) };
    odds = { _mm_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1)) };
}
inline void interleave (Vec a, Vec b, Vec& lo, Vec& hi) noexcept
{
    lo = { _mm_unpacklo_ps (a.v, b.v) };
    hi = { _mm_unpackhi_ps (a.v, b.v) };
}
inline void storeTransposed (float* p, Vec a, Vec b, Vec c, Vec d) noexcept
{
    _MM_TRANSPOSE4_PS (a.v, b.v, c.v, d.v);
    _mm_store_ps (p, a.v);
    _mm_store_ps (p + 4, b.v);
    _mm_store_ps (p + 8, c.v);
    _mm_store_ps (p + 12, d.v);
}
#else
struct Vec
{
    float v[4];
};
inline Vec load (const float* p) noexcept
{
    return { { p[0], p[1], p[2], p[3] } };
}
inline Vec loadu (const float* p) noexcept
{
    return load (p);
}
inline void store (float* p, Vec x) noexcept
{
    for (int i = 0; i < 4; ++i)
        p[i] = x.v[i];
}
inline void storeu (float* p, Vec x) noexcept
{
    store (p, x);
}
inline Vec splat (float x) noexcept
{
    return { { x, x, x, x } };
}
inline Vec operator+ (Vec a, Vec b) noexcept
{
    for (int i = 0; i < 4; ++i)
        a.v[i] += b.v[i];
    return a;
}
inline Vec operator- (Vec a, Vec b) noexcept
{
    for (int i = 0; i < 4; ++i)
        a.v[i] -= b.v[i];
    return a;
}
inline Vec operator* (Vec a, Vec b) noexcept
{
    for (int i = 0; i < 4; ++i)
        a.v[i] *= b.v[i];
    return a;
}
inline Vec reversed (Vec x) noexcept
{
    return { { x.v[3], x.v[2], x.v[1], x.v[0] } };
}
inline void deinterleave (const float* p, Vec& evens, Vec& odds) noexcept
{
    evens = { { p[0], p[2], p[4], p[6] } };
    odds = { { p[1], p[3], p[5], p[7] } };
}
inline void interleave (Vec a, Vec b, Vec& lo, Vec& hi) noexcept
{
    lo = { { a.v[0], b.v[0], a.v[1], b.v[1] } };
    hi = { { a.v[2], b.v[2], a.v[3], b.v[3] } };
}
inline void storeTransposed (float* p, Vec a, Vec b, Vec c, Vec d) noexcept
{
    for (int l = 0; l < 4; ++l)
    {
        p[4 * l] = a.v[l];
        p[4 * l + 1] = b.v[l];
        p[4 * l + 2] = c.v[l];
        p[4 * l + 3] = d.v[l];
    }
}
#endif
// Separate multiply and add here (no FMA on this path).
inline Vec mulAdd (Vec a, Vec b, Vec c) noexcept
{
    return a * b + c;
}
inline Vec mulSub (Vec a, Vec b, Vec c) noexcept
{
    return a * b - c;
}
inline Vec mulSubFrom (Vec a, Vec b, Vec c) noexcept
{
    return c - a * b;
}

#include "RealFftBodies.inl"

constexpr double twoPi = 6.283185307179586476925286766559;

std::size_t roundUp16 (std::size_t count)
{
    return (count + 15) & ~std::size_t (15);
}

// e^{-2 pi i k / n} in double, exact on the axes.
void unitRoot (long long k, long long n, double& re, double& im)
{
    k %= n;
    if (k < 0)
        k += n;
    if (4 * k == 0)
    {
        re = 1;
        im = 0;
        return;
    }
    if (4 * k == n)
    {
        re = 0;
        im = -1;
        return;
    }
    if (4 * k == 2 * n)
    {
        re = -1;
        im = 0;
        return;
    }
    if (4 * k == 3 * n)
    {
        re = 0;
        im = 1;
        return;
    }
    const double a = twoPi * (double) k / (double) n;
    re = std::cos (a);
    im = -std::sin (a);
}

// The eight-lane passes when this processor runs them and the engine's kernel
// choice (tq::simd, which tests and benchmarks can force to the plain set)
// currently says so; read on every call.
const realfft::Transforms* widePasses (int order) noexcept
{
#if TQ_REALFFT_SSE2
    const auto* wide = realfft::avx2Transforms();
    const auto* avx2 = simd::avx2Kernels();
    if (wide != nullptr && avx2 != nullptr && order >= wide->minOrder && &simd::kernels() == avx2)
        return wide;
#else
    (void) order;
#endif
    return nullptr;
}
} // namespace

RealFft::RealFft (int orderToUse) : log2n (orderToUse), n (1 << orderToUse), half (n / 2)
{
    assert (orderToUse >= 1 && orderToUse <= 26);

    std::size_t tableSize = 0;
    for (int length = half, s = 1; length >= 2; length /= 4, s *= 4)
    {
        if (length == 2)
        {
            passes.push_back ({ 2, 1, s, 0 });
            break;
        }
        const int m = length / 4;
        passes.push_back ({ 4, m, s, tableSize });
        tableSize += roundUp16 (6 * (std::size_t) m);
    }
    const std::size_t pairs = (std::size_t) half / 2 + 1;
    splitTable = tableSize;
    tableSize += roundUp16 (2 * pairs);
    mergeTable = tableSize;
    tableSize += roundUp16 (2 * pairs);

    tables.assign (tableSize, 0.0f);
    for (const auto& pass : passes)
    {
        if (pass.radix != 4)
            continue;
        const int m = pass.groups;
        float* tw = tables.data() + pass.table;
        for (int p = 0; p < m; ++p)
            for (int j = 1; j <= 3; ++j)
            {
                double re, im;
                unitRoot ((long long) j * p, 4LL * m, re, im);
                tw[(2 * j - 2) * m + p] = (float) re;
                tw[(2 * j - 1) * m + p] = (float) im;
            }
    }
    // Separating the spectra of the even and odd samples: X[k] = S/2 + V[k] D with
    // V[k] = -i W^k / 2, W = e^{-2 pi i / N}. Merging them for the inverse uses
    // U[k] = i conj (W^k) / N, which also applies the 1/N scaling.
    float* split = tables.data() + splitTable;
    float* merge = tables.data() + mergeTable;
    for (std::size_t k = 0; k < pairs; ++k)
    {
        double re, im;
        unitRoot ((long long) k, n, re, im);
        split[k] = (float) (0.5 * im);
        split[pairs + k] = (float) (-0.5 * re);
        merge[k] = (float) (im / n);
        merge[pairs + k] = (float) (re / n);
    }

    const std::size_t column = roundUp16 ((std::size_t) half);
    scratch.assign (4 * column, 0.0f);
}

realfft::Layout RealFft::layout() noexcept
{
    return { passes.data(), passes.size(),  n,
             half,          tables.data(),  splitTable,
             mergeTable,    scratch.data(), roundUp16 ((std::size_t) half) };
}

void RealFft::forward (const float* input, std::complex<float>* output) noexcept
{
    const auto plan = layout();
    auto* out = reinterpret_cast<float*> (output);
    if (const auto* wide = widePasses (log2n))
        wide->forward (plan, input, out);
    else
        forwardTransform (plan, input, out);
}

void RealFft::inverse (const std::complex<float>* input, float* output) noexcept
{
    const auto plan = layout();
    const auto* in = reinterpret_cast<const float*> (input);
    if (const auto* wide = widePasses (log2n))
        wide->inverse (plan, in, output);
    else
        inverseTransform (plan, in, output);
}
} // namespace tq

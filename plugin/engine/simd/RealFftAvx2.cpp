// The passes of tq::RealFft eight floats wide, for processors with AVX2 and
// FMA. This unit alone is compiled with -mavx2 -mfma (see CMakeLists.txt) and
// includes no library headers with code, so nothing it emits can stand in for
// a plain unit's copy; RealFft.cpp calls in only when tq::simd chose AVX2.
#include "RealFftLayout.h"

#include <cstddef>

#if defined(__AVX2__) && defined(__FMA__) && ! defined(TQ_REALFFT_NO_SIMD)
#include <immintrin.h>

namespace tq::realfft
{
namespace
{
constexpr int width = 8;

struct Vec
{
    __m256 v;
};
inline Vec load (const float* p) noexcept
{
    return { _mm256_load_ps (p) };
}
inline Vec loadu (const float* p) noexcept
{
    return { _mm256_loadu_ps (p) };
}
inline void store (float* p, Vec x) noexcept
{
    _mm256_store_ps (p, x.v);
}
inline void storeu (float* p, Vec x) noexcept
{
    _mm256_storeu_ps (p, x.v);
}
inline Vec splat (float x) noexcept
{
    return { _mm256_set1_ps (x) };
}
inline Vec operator+ (Vec a, Vec b) noexcept
{
    return { _mm256_add_ps (a.v, b.v) };
}
inline Vec operator- (Vec a, Vec b) noexcept
{
    return { _mm256_sub_ps (a.v, b.v) };
}
inline Vec operator* (Vec a, Vec b) noexcept
{
    return { _mm256_mul_ps (a.v, b.v) };
}
inline Vec mulAdd (Vec a, Vec b, Vec c) noexcept
{
    return { _mm256_fmadd_ps (a.v, b.v, c.v) };
}
inline Vec mulSub (Vec a, Vec b, Vec c) noexcept
{
    return { _mm256_fmsub_ps (a.v, b.v, c.v) };
}
inline Vec mulSubFrom (Vec a, Vec b, Vec c) noexcept
{
    return { _mm256_fnmadd_ps (a.v, b.v, c.v) };
}
inline Vec reversed (Vec x) noexcept
{
    return { _mm256_permutevar8x32_ps (x.v, _mm256_setr_epi32 (7, 6, 5, 4, 3, 2, 1, 0)) };
}

// The in-lane shuffles leave 64-bit pairs in the order 0 2 1 3; one
// cross-lane permute puts them back.
inline __m256 pairsInOrder (__m256 x) noexcept
{
    return _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (x), _MM_SHUFFLE (3, 1, 2, 0)));
}
inline void deinterleave (const float* p, Vec& evens, Vec& odds) noexcept
{
    const __m256 a = _mm256_loadu_ps (p), b = _mm256_loadu_ps (p + 8);
    evens = { pairsInOrder (_mm256_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0))) };
    odds = { pairsInOrder (_mm256_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1))) };
}
inline void interleave (Vec a, Vec b, Vec& lo, Vec& hi) noexcept
{
    const __m256 l = _mm256_unpacklo_ps (a.v, b.v); // a0 b0 a1 b1 | a4 b4 a5 b5
    const __m256 h = _mm256_unpackhi_ps (a.v, b.v); // a2 b2 a3 b3 | a6 b6 a7 b7
    lo = { _mm256_permute2f128_ps (l, h, 0x20) };
    hi = { _mm256_permute2f128_ps (l, h, 0x31) };
}
// A 4x4 transpose in each 128-bit half, then the halves regrouped.
inline void storeTransposed (float* p, Vec a, Vec b, Vec c, Vec d) noexcept
{
    const __m256 t0 = _mm256_unpacklo_ps (a.v, b.v), t1 = _mm256_unpacklo_ps (c.v, d.v);
    const __m256 t2 = _mm256_unpackhi_ps (a.v, b.v), t3 = _mm256_unpackhi_ps (c.v, d.v);
    const __m256 lane0 = _mm256_shuffle_ps (t0, t1, _MM_SHUFFLE (1, 0, 1, 0)); // lanes 0 | 4
    const __m256 lane1 = _mm256_shuffle_ps (t0, t1, _MM_SHUFFLE (3, 2, 3, 2)); // lanes 1 | 5
    const __m256 lane2 = _mm256_shuffle_ps (t2, t3, _MM_SHUFFLE (1, 0, 1, 0)); // lanes 2 | 6
    const __m256 lane3 = _mm256_shuffle_ps (t2, t3, _MM_SHUFFLE (3, 2, 3, 2)); // lanes 3 | 7
    _mm256_store_ps (p, _mm256_permute2f128_ps (lane0, lane1, 0x20));
    _mm256_store_ps (p + 8, _mm256_permute2f128_ps (lane2, lane3, 0x20));
    _mm256_store_ps (p + 16, _mm256_permute2f128_ps (lane0, lane1, 0x31));
    _mm256_store_ps (p + 24, _mm256_permute2f128_ps (lane2, lane3, 0x31));
}

// For radix4Pairs: p[0] in the low four lanes, p[1] in the high four.
inline Vec splatPairs (const float* p) noexcept
{
    const __m128 two = _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (p)));
    return { _mm256_permutevar8x32_ps (_mm256_castps128_ps256 (two), _mm256_setr_epi32 (0, 0, 0, 0, 1, 1, 1, 1)) };
}
// The low halves of a, b, c, d, then their high halves.
inline void storePairs (float* p, Vec a, Vec b, Vec c, Vec d) noexcept
{
    _mm256_store_ps (p, _mm256_permute2f128_ps (a.v, b.v, 0x20));
    _mm256_store_ps (p + 8, _mm256_permute2f128_ps (c.v, d.v, 0x20));
    _mm256_store_ps (p + 16, _mm256_permute2f128_ps (a.v, b.v, 0x31));
    _mm256_store_ps (p + 24, _mm256_permute2f128_ps (c.v, d.v, 0x31));
}
#define TQ_REALFFT_PAIRS 1

#include "RealFftBodies.inl"

// Order 6 (32-point half transform) is the smallest whose passes all fill
// eight lanes: a first pass of 8 groups, a paired pass, a radix-2 column of 16.
const Transforms avx2 { forwardTransform, inverseTransform, 6 };
} // namespace

const Transforms* avx2Transforms() noexcept
{
    return &avx2;
}
} // namespace tq::realfft

#else

namespace tq::realfft
{
const Transforms* avx2Transforms() noexcept
{
    return nullptr;
}
} // namespace tq::realfft

#endif

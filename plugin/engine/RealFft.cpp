/*
 * Computes the spectrum of N = 2^order real samples, and the way back, through a complex FFT of
 * half that length. The constructor plans the passes and fills one table block with twiddles and
 * the factors that separate or merge the half-length spectra. forward() runs the complex transform
 * and then separates its result into N/2 + 1 bins; inverse() merges the bins first, then runs the
 * same transform with real and imaginary parts exchanged. Both work in the object's single scratch
 * buffer, so two calls on one object must not overlap in time. inverse() includes the 1/N scaling,
 * so it undoes forward() up to rounding.
 */
#include "RealFft.h"

#include <cassert>
#include <cmath>
#include <utility>

// SSE2 is part of every x86-64 processor, so the vector paths need no run-time
// check. Other targets (and TQ_REALFFT_NO_SIMD builds, used to test the plain
// path) run the same passes through a four-float struct the compiler may
// vectorise on its own.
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
#if TQ_REALFFT_SSE2
// Wrapped so the operators below are ours on every compiler.
struct Vec
{
    __m128 v;
};
// Needs p on a 16-byte boundary, as the aligned SSE load faults otherwise. It is used on the
// scratch columns and twiddle tables; the caller's buffers go through loadu and storeu.
inline Vec load (const float* p) noexcept { return { _mm_load_ps (p) }; }
inline Vec loadu (const float* p) noexcept { return { _mm_loadu_ps (p) }; }
inline void store (float* p, Vec x) noexcept { _mm_store_ps (p, x.v); }
inline void storeu (float* p, Vec x) noexcept { _mm_storeu_ps (p, x.v); }
inline Vec splat (float x) noexcept { return { _mm_set1_ps (x) }; }
inline Vec operator+ (Vec a, Vec b) noexcept { return { _mm_add_ps (a.v, b.v) }; }
inline Vec operator- (Vec a, Vec b) noexcept { return { _mm_sub_ps (a.v, b.v) }; }
inline Vec operator* (Vec a, Vec b) noexcept { return { _mm_mul_ps (a.v, b.v) }; }
inline Vec reversed (Vec x) noexcept { return { _mm_shuffle_ps (x.v, x.v, _MM_SHUFFLE (0, 1, 2, 3)) }; }
// Picks values 0 and 2 of both arguments, so two loads of interleaved pairs (r0 i0 r1 i1), (r2 i2
// r3 i3) give r0 r1 r2 r3. odds gives the matching i0 i1 i2 i3, and interleaveLow and
// interleaveHigh undo the split.
inline Vec evens (Vec a, Vec b) noexcept { return { _mm_shuffle_ps (a.v, b.v, _MM_SHUFFLE (2, 0, 2, 0)) }; }
inline Vec odds (Vec a, Vec b) noexcept { return { _mm_shuffle_ps (a.v, b.v, _MM_SHUFFLE (3, 1, 3, 1)) }; }
inline Vec interleaveLow (Vec a, Vec b) noexcept { return { _mm_unpacklo_ps (a.v, b.v) }; }
inline Vec interleaveHigh (Vec a, Vec b) noexcept { return { _mm_unpackhi_ps (a.v, b.v) }; }
inline void transpose (Vec& a, Vec& b, Vec& c, Vec& d) noexcept { _MM_TRANSPOSE4_PS (a.v, b.v, c.v, d.v); }
#else
struct Vec
{
    float v[4];
};
// Plain element reads have no alignment demand, so loadu and storeu can simply forward to the
// aligned forms here.
inline Vec load (const float* p) noexcept { return { { p[0], p[1], p[2], p[3] } }; }
inline Vec loadu (const float* p) noexcept { return load (p); }
inline void store (float* p, Vec x) noexcept { for (int i = 0; i < 4; ++i) p[i] = x.v[i]; }
inline void storeu (float* p, Vec x) noexcept { store (p, x); }
inline Vec splat (float x) noexcept { return { { x, x, x, x } }; }
// The operands arrive by value, so writing into a changes a local copy and not the caller's
// vector.
inline Vec operator+ (Vec a, Vec b) noexcept { for (int i = 0; i < 4; ++i) a.v[i] += b.v[i]; return a; }
inline Vec operator- (Vec a, Vec b) noexcept { for (int i = 0; i < 4; ++i) a.v[i] -= b.v[i]; return a; }
inline Vec operator* (Vec a, Vec b) noexcept { for (int i = 0; i < 4; ++i) a.v[i] *= b.v[i]; return a; }
inline Vec reversed (Vec x) noexcept { return { { x.v[3], x.v[2], x.v[1], x.v[0] } }; }
inline Vec evens (Vec a, Vec b) noexcept { return { { a.v[0], a.v[2], b.v[0], b.v[2] } }; }
inline Vec odds (Vec a, Vec b) noexcept { return { { a.v[1], a.v[3], b.v[1], b.v[3] } }; }
inline Vec interleaveLow (Vec a, Vec b) noexcept { return { { a.v[0], b.v[0], a.v[1], b.v[1] } }; }
inline Vec interleaveHigh (Vec a, Vec b) noexcept { return { { a.v[2], b.v[2], a.v[3], b.v[3] } }; }
inline void transpose (Vec& a, Vec& b, Vec& c, Vec& d) noexcept
{
    // The four rows are copied first because the loop writes into the same vectors it reads from.
    const Vec r[4] = { a, b, c, d };
    Vec* out[4] = { &a, &b, &c, &d };
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out[i]->v[j] = r[j].v[i];
}
#endif

constexpr double twoPi = 6.283185307179586476925286766559;

// Rounds a count of floats up to a multiple of 16: 6 becomes 16, 16 stays 16, 17 becomes 32.
// Blocks laid end to end with these sizes start 64 bytes or a multiple of it apart, so they keep
// the 16-byte alignment of the buffer's start.
std::size_t roundUp16 (std::size_t count) { return (count + 15) & ~std::size_t (15); }

// e^{-2 pi i k / n} in double, exact on the axes.
void unitRoot (long long k, long long n, double& re, double& im)
{
    // The remainder of a negative k is negative or zero in C++, so n is added to bring k into
    // 0..n-1. For k = -1, n = 4 this gives 3, which the last axis case turns into +i.
    k %= n;
    if (k < 0)
        k += n;
    // The quarter turns are compared in integers, as 4k against multiples of n, because cos and
    // sin of a rounded pi/2 give a tiny residue instead of 0. A k of 1 with n = 4 returns exactly
    // -i.
    if (4 * k == 0)              { re = 1;  im = 0;  return; }
    if (4 * k == n)              { re = 0;  im = -1; return; }
    if (4 * k == 2 * n)          { re = -1; im = 0;  return; }
    if (4 * k == 3 * n)          { re = 0;  im = 1;  return; }
    const double a = twoPi * (double) k / (double) n;
    re = std::cos (a);
    im = -std::sin (a);
}

// The radix-4 butterfly: (a, b, c, d) -> (a+b+c+d, a-ib-c+id, a-b+c-d, a+ib-c-id).
template <typename T>
inline void butterfly4 (T ar, T ai, T br, T bi, T cr, T ci, T dr, T di,
                        T& y0r, T& y0i, T& y1r, T& y1i, T& y2r, T& y2i, T& y3r, T& y3i) noexcept
{
    // Sums and differences of the pairs (a, c) and (b, d) are shared by the four outputs, so the
    // butterfly needs additions and subtractions but no multiplication.
    const T t0r = ar + cr, t0i = ai + ci;
    const T t1r = ar - cr, t1i = ai - ci;
    const T t2r = br + dr, t2i = bi + di;
    const T t3r = br - dr, t3i = bi - di;
    y0r = t0r + t2r; y0i = t0i + t2i;
    y2r = t0r - t2r; y2i = t0i - t2i;
    // Multiplying t3 by -i turns (t3r, t3i) into (t3i, -t3r), which is why the parts cross over
    // here. Input (0, 1, 0, 0) gives y1 = -i and y3 = +i.
    y1r = t1r + t3i; y1i = t1i - t3r;
    y3r = t1r - t3i; y3i = t1i + t3r;
}

// Multiplies (r, i) by (wr, wi) in place. The new real part waits in nr because the imaginary part
// still needs the old r.
template <typename T>
inline void rotate (T& r, T& i, T wr, T wi) noexcept
{
    const T nr = r * wr - i * wi;
    i = r * wi + i * wr;
    r = nr;
}

// One Stockham radix-4 pass on split arrays: column p of stride s goes to
// columns 4p..4p+3 after its butterfly and twiddles w^p, w^2p, w^3p.
void radix4Plain (const float* xr, const float* xi, float* yr, float* yi, int m, int s, const float* tw) noexcept
{
    // Distance between the four inputs of one butterfly: a quarter of the array, since s * m * 4
    // equals the transform length. The pass reads x and writes y in a different order, so the two
    // must be separate buffers.
    const std::size_t col = (std::size_t) s * (std::size_t) m;
    for (int p = 0; p < m; ++p)
    {
        // A pass table holds six runs of m floats: the real and imaginary parts of w^p, then of
        // w^2p, then of w^3p. The constructor writes this layout, and the vector passes read the
        // same one.
        const float w1r = tw[p], w1i = tw[m + p], w2r = tw[2 * m + p];
        const float w2i = tw[3 * m + p], w3r = tw[4 * m + p], w3i = tw[5 * m + p];
        for (int q = 0; q < s; ++q)
        {
            // With s = 1 and m = 2, the butterfly for p = 1 reads 1, 3, 5, 7 and writes 4, 5, 6,
            // 7. This reordering inside the passes leaves the final result in natural order
            // without a bit-reversal step.
            const std::size_t a = (std::size_t) s * (std::size_t) p + (std::size_t) q;
            float y0r, y0i, y1r, y1i, y2r, y2i, y3r, y3i;
            butterfly4 (xr[a], xi[a], xr[a + col], xi[a + col], xr[a + 2 * col], xi[a + 2 * col],
                        xr[a + 3 * col], xi[a + 3 * col], y0r, y0i, y1r, y1i, y2r, y2i, y3r, y3i);
            rotate (y1r, y1i, w1r, w1i);
            rotate (y2r, y2i, w2r, w2i);
            rotate (y3r, y3i, w3r, w3i);
            const std::size_t o = (std::size_t) s * 4 * (std::size_t) p + (std::size_t) q;
            const std::size_t step = (std::size_t) s;
            yr[o] = y0r;            yi[o] = y0i;
            yr[o + step] = y1r;     yi[o + step] = y1i;
            yr[o + 2 * step] = y2r; yi[o + 2 * step] = y2i;
            yr[o + 3 * step] = y3r; yi[o + 3 * step] = y3i;
        }
    }
}

// Where the last pass puts four results: split arrays, or (inverse transform)
// straight into the real output, where the transform's imaginary part holds
// the even samples and its real part the odd ones.
struct SplitOut
{
    float* re;
    float* im;
    void put (std::size_t at, Vec r, Vec i) const noexcept
    {
        // Aligned stores, so at has to be a multiple of 4 and both arrays aligned; the last passes
        // step q by 4 and use columns of at least 4 values.
        store (re + at, r);
        store (im + at, i);
    }
};

struct SwappedRealOut
{
    float* x;
    void put (std::size_t at, Vec r, Vec i) const noexcept
    {
        // Four complex values become eight floats, hence 2 * at. The imaginary part goes first,
        // giving i0 r0 i1 r1 and then i2 r2 i3 r3. The stores are unaligned because x is the
        // caller's buffer.
        storeu (x + 2 * at, interleaveLow (i, r));
        storeu (x + 2 * at + 4, interleaveHigh (i, r));
    }
};

// Last radix-4 pass (one butterfly column group, all twiddles 1), s >= 4.
template <typename Out>
void radix4Last (const float* xr, const float* xi, Out out, int s) noexcept
{
    // With one group left, p is 0 and w^0 is 1, so the rotations are skipped and no table is
    // needed.
    const std::size_t col = (std::size_t) s;
    for (std::size_t q = 0; q < col; q += 4)
    {
        Vec y0r, y0i, y1r, y1i, y2r, y2i, y3r, y3i;
        butterfly4 (load (xr + q), load (xi + q), load (xr + col + q), load (xi + col + q),
                    load (xr + 2 * col + q), load (xi + 2 * col + q),
                    load (xr + 3 * col + q), load (xi + 3 * col + q),
                    y0r, y0i, y1r, y1i, y2r, y2i, y3r, y3i);
        out.put (q, y0r, y0i);
        out.put (col + q, y1r, y1i);
        out.put (2 * col + q, y2r, y2i);
        out.put (3 * col + q, y3r, y3i);
    }
}

// Radix-4 pass with columns of at least four values: vectors run along q.
void radix4Columns (const float* xr, const float* xi, float* yr, float* yi, int m, int s, const float* tw) noexcept
{
    const std::size_t col = (std::size_t) s * (std::size_t) m;
    for (int p = 0; p < m; ++p)
    {
        const float* ar = xr + (std::size_t) s * (std::size_t) p;
        const float* ai = xi + (std::size_t) s * (std::size_t) p;
        float* outR = yr + (std::size_t) s * 4 * (std::size_t) p;
        float* outI = yi + (std::size_t) s * 4 * (std::size_t) p;
        // The s values of a column share one twiddle, so it is spread over four lanes. The stride
        // is a power of 4 here, so stepping q by 4 ends exactly at s.
        const Vec w1r = splat (tw[p]), w1i = splat (tw[m + p]);
        const Vec w2r = splat (tw[2 * m + p]), w2i = splat (tw[3 * m + p]);
        const Vec w3r = splat (tw[4 * m + p]), w3i = splat (tw[5 * m + p]);
        for (int q = 0; q < s; q += 4)
        {
            Vec y0r, y0i, y1r, y1i, y2r, y2i, y3r, y3i;
            butterfly4 (load (ar + q), load (ai + q), load (ar + col + q), load (ai + col + q),
                        load (ar + 2 * col + q), load (ai + 2 * col + q),
                        load (ar + 3 * col + q), load (ai + 3 * col + q),
                        y0r, y0i, y1r, y1i, y2r, y2i, y3r, y3i);
            rotate (y1r, y1i, w1r, w1i);
            rotate (y2r, y2i, w2r, w2i);
            rotate (y3r, y3i, w3r, w3i);
            store (outR + q, y0r);         store (outI + q, y0i);
            store (outR + s + q, y1r);     store (outI + s + q, y1i);
            store (outR + 2 * s + q, y2r); store (outI + 2 * s + q, y2i);
            store (outR + 3 * s + q, y3r); store (outI + 3 * s + q, y3i);
        }
    }
}

// First radix-4 pass (columns of one value, m a multiple of 4): vectors run
// along p and a 4x4 transpose puts each butterfly's outputs side by side.
// With a real input, its even and odd samples are the real and imaginary parts.
template <bool fromReal>
void radix4First (const float* xr, const float* xi, const float* real, float* yr, float* yi, int m, const float* tw) noexcept
{
    for (int p = 0; p < m; p += 4)
    {
        // Each of the four rows holds one butterfly input for the columns p..p+3, so a single
        // vector butterfly computes four neighbouring columns.
        Vec r[4], i[4];
        for (int row = 0; row < 4; ++row)
        {
            const std::size_t at = (std::size_t) p + (std::size_t) row * (std::size_t) m;
            if constexpr (fromReal)
            {
                // Sample pair number at starts at real[2 * at], so two loads cover four pairs. For
                // the real case xr and xi are null and must not be read.
                const Vec lo = loadu (real + 2 * at), hi = loadu (real + 2 * at + 4);
                r[row] = evens (lo, hi);
                i[row] = odds (lo, hi);
            }
            else
            {
                r[row] = load (xr + at);
                i[row] = load (xi + at);
            }
        }
        Vec y0r, y0i, y1r, y1i, y2r, y2i, y3r, y3i;
        butterfly4 (r[0], i[0], r[1], i[1], r[2], i[2], r[3], i[3], y0r, y0i, y1r, y1i, y2r, y2i, y3r, y3i);
        // Unlike the later vector passes, the lanes belong to different p and need different
        // twiddles, so these are loaded as vectors. The aligned loads rely on m and p being
        // multiples of 4.
        rotate (y1r, y1i, load (tw + p), load (tw + m + p));
        rotate (y2r, y2i, load (tw + 2 * m + p), load (tw + 3 * m + p));
        rotate (y3r, y3i, load (tw + 4 * m + p), load (tw + 5 * m + p));
        // Before this, y1r holds output 1 of four columns; afterwards it holds outputs 0..3 of
        // column p + 1. That is the order a pass with stride 1 must write, at 4 * (p + 1).
        transpose (y0r, y1r, y2r, y3r);
        transpose (y0i, y1i, y2i, y3i);
        float* outR = yr + 4 * (std::size_t) p;
        float* outI = yi + 4 * (std::size_t) p;
        store (outR, y0r);      store (outI, y0i);
        store (outR + 4, y1r);  store (outI + 4, y1i);
        store (outR + 8, y2r);  store (outI + 8, y2i);
        store (outR + 12, y3r); store (outI + 12, y3i);
    }
}

// Final radix-2 pass (one column pair, no twiddles) when N/2 is an odd power of 2.
void radix2LastPlain (const float* xr, const float* xi, float* yr, float* yi, int s) noexcept
{
    for (int q = 0; q < s; ++q)
    {
        const float ar = xr[q], ai = xi[q], br = xr[s + q], bi = xi[s + q];
        yr[q] = ar + br;     yi[q] = ai + bi;
        yr[s + q] = ar - br; yi[s + q] = ai - bi;
    }
}

// Vector form for s >= 4. It sends sums to the first half of the output and differences to the
// second, through the same Out types as radix4Last.
template <typename Out>
void radix2Last (const float* xr, const float* xi, Out out, int s) noexcept
{
    const std::size_t col = (std::size_t) s;
    for (std::size_t q = 0; q < col; q += 4)
    {
        const Vec ar = load (xr + q), ai = load (xi + q), br = load (xr + col + q), bi = load (xi + col + q);
        out.put (q, ar + br, ai + bi);
        out.put (col + q, ar - br, ai - bi);
    }
}
} // namespace

RealFft::RealFft (int orderToUse)
    : log2n (orderToUse), n (1 << orderToUse), half (n / 2)
{
    // Order 1 is the smallest case: half is 1, no pass is planned, and the split and merge steps
    // do the whole transform.
    assert (orderToUse >= 1 && orderToUse <= 26);

    std::size_t tableSize = 0;
    // The length left to transform shrinks by 4 per pass while the stride grows by 4. Order 11
    // gives half = 1024 and five radix-4 passes with 256, 64, 16, 4 and 1 groups; order 10 gives
    // half = 512, four radix-4 passes and a final radix-2 pass with stride 256.
    for (int length = half, s = 1; length >= 2; length /= 4, s *= 4)
    {
        if (length == 2)
        {
            passes.push_back ({ 2, 1, s, 0 });
            break;
        }
        const int m = length / 4;
        passes.push_back ({ 4, m, s, tableSize });
        // Offsets rather than pointers are kept in the passes, since the table block is allocated
        // after its total size is known.
        tableSize += roundUp16 (6 * (std::size_t) m);
    }
    // Bins k and half - k are handled together, so factors for k = 0..half/2 are enough.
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
                // The pass works on length 4m, so the angle is j * p / (4m) of a turn. It is
                // computed in double and narrowed once, which keeps rounding errors from building
                // up along the table.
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
        // Multiplying W^k = re + i im by -i/2 gives im/2 - i re/2, hence the exchanged parts and
        // the minus sign. At k = half/2, W^k is -i and V becomes -1/2.
        split[k] = (float) (0.5 * im);
        split[pairs + k] = (float) (-0.5 * re);
        merge[k] = (float) (im / n);
        merge[pairs + k] = (float) (re / n);
    }

    // Four columns of half values: a real and imaginary pair to read from and another to write to.
    // They are allocated here, so the transforms themselves need no allocation.
    const std::size_t column = roundUp16 ((std::size_t) half);
    scratch.assign (4 * column, 0.0f);
}

// Runs the planned passes, swapping the two buffer pairs after each one. Returns true when the
// last pass wrote straight to swappedOutput, in which case resultRe and resultIm are left unset.
// Otherwise it returns false and they point at the pair that holds the result, which depends on
// the number of passes.
bool RealFft::complexTransform (float* re, float* im, float* otherRe, float* otherIm,
                                const float* realInput, float* swappedOutput,
                                float*& resultRe, float*& resultIm) noexcept
{
    const float* tw = tables.data();
    std::size_t first = 0;
    if (realInput != nullptr)
    {
        const Pass* p0 = passes.empty() ? nullptr : &passes[0];
        // With at least four groups the first pass can read the samples directly, which saves a
        // separate copy. Smaller transforms, half below 16, split the samples into re and im
        // first.
        if (p0 != nullptr && p0->radix == 4 && p0->groups >= 4)
        {
            radix4First<true> (nullptr, nullptr, realInput, otherRe, otherIm, p0->groups, tw + p0->table);
            std::swap (re, otherRe);
            std::swap (im, otherIm);
            first = 1;
        }
        else
        {
            for (int k = 0; k < half; ++k)
            {
                re[k] = realInput[2 * k];
                im[k] = realInput[2 * k + 1];
            }
        }
    }

    for (std::size_t index = first; index < passes.size(); ++index)
    {
        const Pass& pass = passes[index];
        // One group means this is the final pass, so returning from inside the loop skips no work.
        // A stride below 4 is too narrow for vectors, which happens as the final pass only when
        // half is 2 or 4.
        const bool vectorLast = pass.stride >= 4 && pass.groups == 1;
        if (vectorLast && swappedOutput != nullptr)
        {
            const SwappedRealOut out { swappedOutput };
            if (pass.radix == 2)
                radix2Last (re, im, out, pass.stride);
            else
                radix4Last (re, im, out, pass.stride);
            return true;
        }
        const SplitOut out { otherRe, otherIm };
        if (vectorLast)
        {
            if (pass.radix == 2)
                radix2Last (re, im, out, pass.stride);
            else
                radix4Last (re, im, out, pass.stride);
        }
        else if (pass.radix == 2)
            radix2LastPlain (re, im, otherRe, otherIm, pass.stride);
        else if (pass.stride >= 4)
            radix4Columns (re, im, otherRe, otherIm, pass.groups, pass.stride, tw + pass.table);
        else if (pass.groups >= 4)
            radix4First<false> (re, im, nullptr, otherRe, otherIm, pass.groups, tw + pass.table);
        else
            radix4Plain (re, im, otherRe, otherIm, pass.groups, pass.stride, tw + pass.table);
        // The pointers are local copies, so swapping them makes this pass's output the next pass's
        // input without moving data or affecting the caller's pointers.
        std::swap (re, otherRe);
        std::swap (im, otherIm);
    }
    resultRe = re;
    resultIm = im;
    return false;
}

void RealFft::forward (const float* input, std::complex<float>* output) noexcept
{
    const std::size_t column = roundUp16 ((std::size_t) half);
    float* s = scratch.data();
    float *zr, *zi;
    // The result stays in scratch because no swapped output is given. The input has been read
    // completely before output is first written.
    complexTransform (s, s + column, s + 2 * column, s + 3 * column, input, nullptr, zr, zi);

    // Z is the spectrum of e + i o (e, o: even and odd samples). With
    // S = Z[k] + conj Z[M-k] and D = Z[k] - conj Z[M-k] (M = N/2):
    // X[k] = S/2 + V[k] D and X[M-k] = conj (S/2 - V[k] D).
    auto* out = reinterpret_cast<float*> (output);
    const std::size_t pairs = (std::size_t) half / 2 + 1;
    const float* vr = tables.data() + splitTable;
    const float* vi = vr + pairs;
    // Bins 0 and N/2 are real for real input and come from Z[0] alone. For N = 2 with samples a
    // and b, this yields a + b and a - b. The output must have room for half + 1 complex values.
    out[0] = zr[0] + zi[0];
    out[1] = 0.0f;
    out[2 * half] = zr[0] - zi[0];
    out[2 * half + 1] = 0.0f;

    int k = 1;
    if (half >= 8)
    {
        const Vec h = splat (0.5f);
        // For half >= 8, half/2 is a multiple of 4, so these blocks cover k = 1..half/2 and leave
        // nothing to the scalar loop. With half = 8 the blocks are 1..4 and 4..7; bin 4 is its own
        // mirror and is written twice, with the same value up to rounding.
        for (; k + 3 <= half / 2; k += 4)
        {
            const int j = half - k - 3; // the mirrored block j..j+3, reversed
            const Vec kr = loadu (zr + k), ki = loadu (zi + k);
            const Vec cr = reversed (loadu (zr + j)), ci = reversed (loadu (zi + j));
            // ci is not negated when loaded, so the conjugate shows up in the signs: si subtracts
            // and di adds. The scalar loop negates ci instead and uses the usual signs.
            const Vec sr = kr + cr, si = ki - ci;
            const Vec dr = kr - cr, di = ki + ci;
            const Vec wr = loadu (vr + k), wi = loadu (vi + k);
            const Vec vdr = wr * dr - wi * di, vdi = wr * di + wi * dr;
            const Vec hr = h * sr, hi = h * si;
            const Vec lowR = hr + vdr, lowI = hi + vdi;
            // The upper bins are conj (S/2 - V D), so their imaginary part is vdi - hi. They are
            // reversed again because lane 0 belongs to bin j + 3.
            const Vec upR = reversed (hr - vdr), upI = reversed (vdi - hi);
            storeu (out + 2 * k, interleaveLow (lowR, lowI));
            storeu (out + 2 * k + 4, interleaveHigh (lowR, lowI));
            storeu (out + 2 * j, interleaveLow (upR, upI));
            storeu (out + 2 * j + 4, interleaveHigh (upR, upI));
        }
    }
    // Does its work for half = 2 and 4. At k = half/2 both indices are equal and the second pair
    // of writes replaces the first with an equal result.
    for (; k <= half / 2; ++k)
    {
        const int j = half - k;
        const float kr = zr[k], ki = zi[k], cr = zr[j], ci = -zi[j];
        const float sr = kr + cr, si = ki + ci, dr = kr - cr, di = ki - ci;
        const float vdr = vr[k] * dr - vi[k] * di, vdi = vr[k] * di + vi[k] * dr;
        out[2 * k] = 0.5f * sr + vdr;
        out[2 * k + 1] = 0.5f * si + vdi;
        out[2 * j] = 0.5f * sr - vdr;
        out[2 * j + 1] = vdi - 0.5f * si;
    }
}

void RealFft::inverse (const std::complex<float>* input, float* output) noexcept
{
    const std::size_t column = roundUp16 ((std::size_t) half);
    float* s = scratch.data();
    float* zr = s;
    float* zi = s + column;

    // Rebuild the spectrum Z of e + i o, scaled by 1/N: with S = X[k] + conj X[M-k]
    // and D = X[k] - conj X[M-k], Z[k] = S/N + U[k] D and Z[M-k] = conj (S/N - U[k] D).
    const auto* in = reinterpret_cast<const float*> (input);
    const std::size_t pairs = (std::size_t) half / 2 + 1;
    const float* ur = tables.data() + mergeTable;
    const float* ui = ur + pairs;
    const float scale = 1.0f / (float) n;
    // The imaginary parts of bins 0 and N/2 are ignored. For N = 2, bins a + b and a - b give back
    // a and b after scaling by 1/2.
    zr[0] = (in[0] + in[2 * half]) * scale;
    zi[0] = (in[0] - in[2 * half]) * scale;

    int k = 1;
    if (half >= 8)
    {
        const Vec g = splat (scale);
        for (; k + 3 <= half / 2; k += 4)
        {
            // Blocks pair up as in forward(), including the shared middle bin. Reading from input
            // and writing to scratch means the overlap cannot feed a changed value into the next
            // block.
            const int j = half - k - 3;
            const Vec a = loadu (in + 2 * k), b = loadu (in + 2 * k + 4);
            const Vec c = loadu (in + 2 * j), d = loadu (in + 2 * j + 4);
            const Vec kr = evens (a, b), ki = odds (a, b);
            const Vec cr = reversed (evens (c, d)), ci = reversed (odds (c, d));
            const Vec sr = kr + cr, si = ki - ci;
            const Vec dr = kr - cr, di = ki + ci;
            const Vec wr = loadu (ur + k), wi = loadu (ui + k);
            const Vec udr = wr * dr - wi * di, udi = wr * di + wi * dr;
            // The factor 1/N covers both the halving of S and the 1/(N/2) that a half-length
            // inverse needs; U already contains it, so only S is scaled here.
            const Vec gr = g * sr, gi = g * si;
            storeu (zr + k, gr + udr);
            storeu (zi + k, gi + udi);
            storeu (zr + j, reversed (gr - udr));
            storeu (zi + j, reversed (udi - gi));
        }
    }
    for (; k <= half / 2; ++k)
    {
        const int j = half - k;
        const float kr = in[2 * k], ki = in[2 * k + 1], cr = in[2 * j], ci = -in[2 * j + 1];
        const float sr = kr + cr, si = ki + ci, dr = kr - cr, di = ki - ci;
        const float udr = ur[k] * dr - ui[k] * di, udi = ur[k] * di + ui[k] * dr;
        zr[k] = scale * sr + udr;
        zi[k] = scale * si + udi;
        zr[j] = scale * sr - udr;
        zi[j] = udi - scale * si;
    }

    // The inverse transform is the forward one with real and imaginary parts swapped
    // on the way in and out.
    float *resultRe, *resultIm;
    // zi is passed as the real part and zr as the imaginary part, and the two result pointers are
    // crossed to match. A true return means output is already filled with the samples in order.
    if (complexTransform (zi, zr, s + 3 * column, s + 2 * column, nullptr, output, resultIm, resultRe))
        return;
    // Reached when half is 1, 2 or 4, where no vector final pass exists. The real parts are the
    // even samples and the imaginary parts the odd ones.
    for (int i = 0; i < half; ++i)
    {
        output[2 * i] = resultRe[i];
        output[2 * i + 1] = resultIm[i];
    }
}
} // namespace tq

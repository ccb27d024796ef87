// The passes of tq::RealFft, written once for a vector of `width` floats.
// RealFft.cpp (four lanes, SSE2 or plain) and RealFftAvx2.cpp (eight lanes)
// each include this file inside an anonymous namespace after defining Vec,
// `width` and these operations on it:
//   load/store (aligned), loadu/storeu, splat, + - *,
//   mulAdd (a, b, c) = a*b + c, mulSub (a, b, c) = a*b - c, mulSubFrom (a, b, c) = c - a*b,
//   reversed (lanes in reverse order),
//   deinterleave (p, evens, odds): 2*width floats at p split into even and odd places,
//   interleave (a, b, lo, hi): a0 b0 a1 b1 ... into lo then hi,
//   storeTransposed (p, y0, y1, y2, y3): p[4*l + j] = yj[l] for every lane l.
// The eight-lane unit also defines TQ_REALFFT_PAIRS and the operations of
// radix4Pairs (splatPairs, storePairs).
// Include nothing here: the including unit provides <cstddef> and Layout.

using realfft::Layout;
using realfft::Pass;

template <typename T>
inline void swapPointers (T*& a, T*& b) noexcept
{
    T* t = a;
    a = b;
    b = t;
}

inline float mulAdd (float a, float b, float c) noexcept
{
    return a * b + c;
}
inline float mulSub (float a, float b, float c) noexcept
{
    return a * b - c;
}

// The radix-4 butterfly: (a, b, c, d) -> (a+b+c+d, a-ib-c+id, a-b+c-d, a+ib-c-id).
template <typename T>
inline void butterfly4 (T ar, T ai, T br, T bi, T cr, T ci, T dr, T di, T& y0r, T& y0i, T& y1r, T& y1i, T& y2r, T& y2i,
                        T& y3r, T& y3i) noexcept
{
    const T t0r = ar + cr, t0i = ai + ci;
    const T t1r = ar - cr, t1i = ai - ci;
    const T t2r = br + dr, t2i = bi + di;
    const T t3r = br - dr, t3i = bi - di;
    y0r = t0r + t2r;
    y0i = t0i + t2i;
    y2r = t0r - t2r;
    y2i = t0i - t2i;
    y1r = t1r + t3i;
    y1i = t1i - t3r;
    y3r = t1r - t3i;
    y3i = t1i + t3r;
}

template <typename T>
inline void rotate (T& r, T& i, T wr, T wi) noexcept
{
    const T nr = mulSub (r, wr, i * wi);
    i = mulAdd (r, wi, i * wr);
    r = nr;
}

// One Stockham radix-4 pass on split arrays: column p of stride s goes to
// columns 4p..4p+3 after its butterfly and twiddles w^p, w^2p, w^3p.
void radix4Plain (const float* xr, const float* xi, float* yr, float* yi, int m, int s, const float* tw) noexcept
{
    const std::size_t col = (std::size_t) s * (std::size_t) m;
    for (int p = 0; p < m; ++p)
    {
        const float w1r = tw[p], w1i = tw[m + p], w2r = tw[2 * m + p];
        const float w2i = tw[3 * m + p], w3r = tw[4 * m + p], w3i = tw[5 * m + p];
        for (int q = 0; q < s; ++q)
        {
            const std::size_t a = (std::size_t) s * (std::size_t) p + (std::size_t) q;
            float y0r, y0i, y1r, y1i, y2r, y2i, y3r, y3i;
            butterfly4 (xr[a], xi[a], xr[a + col], xi[a + col], xr[a + 2 * col], xi[a + 2 * col], xr[a + 3 * col],
                        xi[a + 3 * col], y0r, y0i, y1r, y1i, y2r, y2i, y3r, y3i);
            rotate (y1r, y1i, w1r, w1i);
            rotate (y2r, y2i, w2r, w2i);
            rotate (y3r, y3i, w3r, w3i);
            const std::size_t o = (std::size_t) s * 4 * (std::size_t) p + (std::size_t) q;
            const std::size_t step = (std::size_t) s;
            yr[o] = y0r;
            yi[o] = y0i;
            yr[o + step] = y1r;
            yi[o + step] = y1i;
            yr[o + 2 * step] = y2r;
            yi[o + 2 * step] = y2i;
            yr[o + 3 * step] = y3r;
            yi[o + 3 * step] = y3i;
        }
    }
}

// Where the last pass puts one vector of results: split arrays, or (inverse
// transform) straight into the real output, where the transform's imaginary
// part holds the even samples and its real part the odd ones.
struct SplitOut
{
    float* re;
    float* im;
    void put (std::size_t at, Vec r, Vec i) const noexcept
    {
        store (re + at, r);
        store (im + at, i);
    }
};

struct SwappedRealOut
{
    float* x;
    void put (std::size_t at, Vec r, Vec i) const noexcept
    {
        Vec lo, hi;
        interleave (i, r, lo, hi);
        storeu (x + 2 * at, lo);
        storeu (x + 2 * at + width, hi);
    }
};

// Last radix-4 pass (one butterfly column group, all twiddles 1), s >= width.
template <typename Out>
void radix4Last (const float* xr, const float* xi, Out out, int s) noexcept
{
    const std::size_t col = (std::size_t) s;
    for (std::size_t q = 0; q < col; q += width)
    {
        Vec y0r, y0i, y1r, y1i, y2r, y2i, y3r, y3i;
        butterfly4 (load (xr + q), load (xi + q), load (xr + col + q), load (xi + col + q), load (xr + 2 * col + q),
                    load (xi + 2 * col + q), load (xr + 3 * col + q), load (xi + 3 * col + q), y0r, y0i, y1r, y1i, y2r,
                    y2i, y3r, y3i);
        out.put (q, y0r, y0i);
        out.put (col + q, y1r, y1i);
        out.put (2 * col + q, y2r, y2i);
        out.put (3 * col + q, y3r, y3i);
    }
}

// Radix-4 pass with columns of at least one vector: vectors run along q.
void radix4Columns (const float* xr, const float* xi, float* yr, float* yi, int m, int s, const float* tw) noexcept
{
    const std::size_t col = (std::size_t) s * (std::size_t) m;
    for (int p = 0; p < m; ++p)
    {
        const float* ar = xr + (std::size_t) s * (std::size_t) p;
        const float* ai = xi + (std::size_t) s * (std::size_t) p;
        float* outR = yr + (std::size_t) s * 4 * (std::size_t) p;
        float* outI = yi + (std::size_t) s * 4 * (std::size_t) p;
        const Vec w1r = splat (tw[p]), w1i = splat (tw[m + p]);
        const Vec w2r = splat (tw[2 * m + p]), w2i = splat (tw[3 * m + p]);
        const Vec w3r = splat (tw[4 * m + p]), w3i = splat (tw[5 * m + p]);
        for (int q = 0; q < s; q += width)
        {
            Vec y0r, y0i, y1r, y1i, y2r, y2i, y3r, y3i;
            butterfly4 (load (ar + q), load (ai + q), load (ar + col + q), load (ai + col + q), load (ar + 2 * col + q),
                        load (ai + 2 * col + q), load (ar + 3 * col + q), load (ai + 3 * col + q), y0r, y0i, y1r, y1i,
                        y2r, y2i, y3r, y3i);
            rotate (y1r, y1i, w1r, w1i);
            rotate (y2r, y2i, w2r, w2i);
            rotate (y3r, y3i, w3r, w3i);
            store (outR + q, y0r);
            store (outI + q, y0i);
            store (outR + s + q, y1r);
            store (outI + s + q, y1i);
            store (outR + 2 * s + q, y2r);
            store (outI + 2 * s + q, y2i);
            store (outR + 3 * s + q, y3r);
            store (outI + 3 * s + q, y3i);
        }
    }
}

#if defined(TQ_REALFFT_PAIRS)
// Radix-4 pass with columns of four values (eight lanes only): each vector
// holds columns p and p + 1, so every lane half gets its own twiddle.
void radix4Pairs (const float* xr, const float* xi, float* yr, float* yi, int m, const float* tw) noexcept
{
    const std::size_t col = 4 * (std::size_t) m;
    for (int p = 0; p < m; p += 2)
    {
        const std::size_t a = 4 * (std::size_t) p;
        Vec y0r, y0i, y1r, y1i, y2r, y2i, y3r, y3i;
        butterfly4 (load (xr + a), load (xi + a), load (xr + col + a), load (xi + col + a), load (xr + 2 * col + a),
                    load (xi + 2 * col + a), load (xr + 3 * col + a), load (xi + 3 * col + a), y0r, y0i, y1r, y1i, y2r,
                    y2i, y3r, y3i);
        rotate (y1r, y1i, splatPairs (tw + p), splatPairs (tw + m + p));
        rotate (y2r, y2i, splatPairs (tw + 2 * m + p), splatPairs (tw + 3 * m + p));
        rotate (y3r, y3i, splatPairs (tw + 4 * m + p), splatPairs (tw + 5 * m + p));
        storePairs (yr + 16 * (std::size_t) p, y0r, y1r, y2r, y3r);
        storePairs (yi + 16 * (std::size_t) p, y0i, y1i, y2i, y3i);
    }
}
#endif

// First radix-4 pass (columns of one value, m a multiple of width): vectors
// run along p and a transpose puts each butterfly's outputs side by side.
// With a real input, its even and odd samples are the real and imaginary parts.
template <bool fromReal>
void radix4First (const float* xr, const float* xi, const float* real, float* yr, float* yi, int m,
                  const float* tw) noexcept
{
    for (int p = 0; p < m; p += width)
    {
        Vec r[4], i[4];
        for (int row = 0; row < 4; ++row)
        {
            const std::size_t at = (std::size_t) p + (std::size_t) row * (std::size_t) m;
            if constexpr (fromReal)
            {
                deinterleave (real + 2 * at, r[row], i[row]);
            }
            else
            {
                r[row] = load (xr + at);
                i[row] = load (xi + at);
            }
        }
        Vec y0r, y0i, y1r, y1i, y2r, y2i, y3r, y3i;
        butterfly4 (r[0], i[0], r[1], i[1], r[2], i[2], r[3], i[3], y0r, y0i, y1r, y1i, y2r, y2i, y3r, y3i);
        rotate (y1r, y1i, load (tw + p), load (tw + m + p));
        rotate (y2r, y2i, load (tw + 2 * m + p), load (tw + 3 * m + p));
        rotate (y3r, y3i, load (tw + 4 * m + p), load (tw + 5 * m + p));
        storeTransposed (yr + 4 * (std::size_t) p, y0r, y1r, y2r, y3r);
        storeTransposed (yi + 4 * (std::size_t) p, y0i, y1i, y2i, y3i);
    }
}

// Final radix-2 pass (one column pair, no twiddles) when N/2 is an odd power of 2.
void radix2LastPlain (const float* xr, const float* xi, float* yr, float* yi, int s) noexcept
{
    for (int q = 0; q < s; ++q)
    {
        const float ar = xr[q], ai = xi[q], br = xr[s + q], bi = xi[s + q];
        yr[q] = ar + br;
        yi[q] = ai + bi;
        yr[s + q] = ar - br;
        yi[s + q] = ai - bi;
    }
}

template <typename Out>
void radix2Last (const float* xr, const float* xi, Out out, int s) noexcept
{
    const std::size_t col = (std::size_t) s;
    for (std::size_t q = 0; q < col; q += width)
    {
        const Vec ar = load (xr + q), ai = load (xi + q), br = load (xr + col + q), bi = load (xi + col + q);
        out.put (q, ar + br, ai + bi);
        out.put (col + q, ar - br, ai - bi);
    }
}

// The half-size complex FFT of (re, im), ping-ponging with (otherRe, otherIm).
// realInput: read the packed real signal directly instead of (re, im).
// swappedOutput: if the last pass can, it writes the real output of the
// inverse there (and true is returned); otherwise the result is left in
// (resultRe, resultIm).
bool complexTransform (const Layout& layout, float* re, float* im, float* otherRe, float* otherIm,
                       const float* realInput, float* swappedOutput, float*& resultRe, float*& resultIm) noexcept
{
    const float* tw = layout.tables;
    const Pass* passes = layout.passes;
    std::size_t first = 0;
    if (realInput != nullptr)
    {
        const Pass* p0 = layout.passCount == 0 ? nullptr : &passes[0];
        if (p0 != nullptr && p0->radix == 4 && p0->groups >= width)
        {
            radix4First<true> (nullptr, nullptr, realInput, otherRe, otherIm, p0->groups, tw + p0->table);
            swapPointers (re, otherRe);
            swapPointers (im, otherIm);
            first = 1;
        }
        else
        {
            for (int k = 0; k < layout.half; ++k)
            {
                re[k] = realInput[2 * k];
                im[k] = realInput[2 * k + 1];
            }
        }
    }

    for (std::size_t index = first; index < layout.passCount; ++index)
    {
        const Pass& pass = passes[index];
        const bool vectorLast = pass.stride >= width && pass.groups == 1;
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
        else if (pass.stride >= width)
            radix4Columns (re, im, otherRe, otherIm, pass.groups, pass.stride, tw + pass.table);
#if defined(TQ_REALFFT_PAIRS)
        else if (pass.stride == 4 && pass.groups >= 2)
            radix4Pairs (re, im, otherRe, otherIm, pass.groups, tw + pass.table);
#endif
        else if (pass.groups >= width)
            radix4First<false> (re, im, nullptr, otherRe, otherIm, pass.groups, tw + pass.table);
        else
            radix4Plain (re, im, otherRe, otherIm, pass.groups, pass.stride, tw + pass.table);
        swapPointers (re, otherRe);
        swapPointers (im, otherIm);
    }
    resultRe = re;
    resultIm = im;
    return false;
}

void forwardTransform (const Layout& layout, const float* input, float* out) noexcept
{
    const std::size_t column = layout.column;
    const int half = layout.half;
    float* s = layout.scratch;
    float *zr, *zi;
    complexTransform (layout, s, s + column, s + 2 * column, s + 3 * column, input, nullptr, zr, zi);

    // Z is the spectrum of e + i o (e, o: even and odd samples). With
    // S = Z[k] + conj Z[M-k] and D = Z[k] - conj Z[M-k] (M = N/2):
    // X[k] = S/2 + V[k] D and X[M-k] = conj (S/2 - V[k] D).
    const std::size_t pairs = (std::size_t) half / 2 + 1;
    const float* vr = layout.tables + layout.splitTable;
    const float* vi = vr + pairs;
    out[0] = zr[0] + zi[0];
    out[1] = 0.0f;
    out[2 * half] = zr[0] - zi[0];
    out[2 * half + 1] = 0.0f;

    int k = 1;
    const Vec h = splat (0.5f);
    for (; k + width - 1 <= half / 2; k += width)
    {
        const int j = half - k - (width - 1); // the mirrored block, reversed
        const Vec kr = loadu (zr + k), ki = loadu (zi + k);
        const Vec cr = reversed (loadu (zr + j)), ci = reversed (loadu (zi + j));
        const Vec sr = kr + cr, si = ki - ci;
        const Vec dr = kr - cr, di = ki + ci;
        const Vec wr = loadu (vr + k), wi = loadu (vi + k);
        const Vec vdr = mulSub (wr, dr, wi * di), vdi = mulAdd (wr, di, wi * dr);
        const Vec lowR = mulAdd (h, sr, vdr), lowI = mulAdd (h, si, vdi);
        const Vec upR = reversed (mulSub (h, sr, vdr)), upI = reversed (mulSubFrom (h, si, vdi));
        Vec a, b;
        interleave (lowR, lowI, a, b);
        storeu (out + 2 * k, a);
        storeu (out + 2 * k + width, b);
        interleave (upR, upI, a, b);
        storeu (out + 2 * j, a);
        storeu (out + 2 * j + width, b);
    }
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

void inverseTransform (const Layout& layout, const float* in, float* output) noexcept
{
    const std::size_t column = layout.column;
    const int half = layout.half;
    float* s = layout.scratch;
    float* zr = s;
    float* zi = s + column;

    // Rebuild the spectrum Z of e + i o, scaled by 1/N: with S = X[k] + conj X[M-k]
    // and D = X[k] - conj X[M-k], Z[k] = S/N + U[k] D and Z[M-k] = conj (S/N - U[k] D).
    const std::size_t pairs = (std::size_t) half / 2 + 1;
    const float* ur = layout.tables + layout.mergeTable;
    const float* ui = ur + pairs;
    const float scale = 1.0f / (float) layout.n;
    zr[0] = (in[0] + in[2 * half]) * scale;
    zi[0] = (in[0] - in[2 * half]) * scale;

    int k = 1;
    const Vec g = splat (scale);
    for (; k + width - 1 <= half / 2; k += width)
    {
        const int j = half - k - (width - 1);
        Vec kr, ki, cr, ci;
        deinterleave (in + 2 * k, kr, ki);
        deinterleave (in + 2 * j, cr, ci);
        cr = reversed (cr);
        ci = reversed (ci);
        const Vec sr = kr + cr, si = ki - ci;
        const Vec dr = kr - cr, di = ki + ci;
        const Vec wr = loadu (ur + k), wi = loadu (ui + k);
        const Vec udr = mulSub (wr, dr, wi * di), udi = mulAdd (wr, di, wi * dr);
        storeu (zr + k, mulAdd (g, sr, udr));
        storeu (zi + k, mulAdd (g, si, udi));
        storeu (zr + j, reversed (mulSub (g, sr, udr)));
        storeu (zi + j, reversed (mulSubFrom (g, si, udi)));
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
    if (complexTransform (layout, zi, zr, s + 3 * column, s + 2 * column, nullptr, output, resultIm, resultRe))
        return;
    for (int i = 0; i < half; ++i)
    {
        output[2 * i] = resultRe[i];
        output[2 * i + 1] = resultIm[i];
    }
}

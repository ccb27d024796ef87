// Bodies of the engine's hot loops, written once with the compiler's generic
// 8-lane vectors. KernelsBaseline.cpp and KernelsAvx2.cpp each include this
// file inside an anonymous namespace, so every function here has internal
// linkage and one unit's AVX2 code can never be picked for the other.
// Include nothing here: the including unit provides <cstddef> (and
// <immintrin.h> when built for FMA).

typedef float f8 __attribute__ ((vector_size (32)));
typedef int i8 __attribute__ ((vector_size (32)));

#define TQ_VEC inline __attribute__ ((always_inline))

TQ_VEC f8 load (const float* p) noexcept
{
    f8 v;
    __builtin_memcpy (&v, p, sizeof v);
    return v;
}
TQ_VEC void store (float* p, f8 v) noexcept
{
    __builtin_memcpy (p, &v, sizeof v);
}
TQ_VEC f8 splat (float a) noexcept
{
    return f8 { a, a, a, a, a, a, a, a };
}

TQ_VEC f8 select (i8 mask, f8 a, f8 b) noexcept
{
    return (f8) ((mask & (i8) a) | (~mask & (i8) b));
}
// The same NaN-free behaviour as std::min / std::max on the same argument order.
TQ_VEC f8 vmin (f8 a, f8 b) noexcept
{
    return select (b < a, b, a);
}
TQ_VEC f8 vmax (f8 a, f8 b) noexcept
{
    return select (a < b, b, a);
}

TQ_VEC f8 madd (f8 a, f8 b, f8 c) noexcept
{
#if defined(__FMA__)
    return (f8) _mm256_fmadd_ps ((__m256) a, (__m256) b, (__m256) c);
#else
    return a * b + c;
#endif
}

// Keeps loaded weights in registers: left alone, the compiler folds each load
// into both of its multiply-adds and reads the weight twice, and the loads,
// not the arithmetic, then bound the two-channel products.
TQ_VEC void keepInRegisters (f8& a, f8& b, f8& c, f8& d) noexcept
{
#if defined(__AVX__)
    asm("" : "+x"(a), "+x"(b), "+x"(c), "+x"(d));
#else
    (void) a;
    (void) b;
    (void) c;
    (void) d;
#endif
}

// The weight matrices stream from the last-level cache on every frame; asking
// for the two cache lines 8 KB ahead keeps more of those loads in flight.
// (Integer address arithmetic: the hint may point past the end of the weights,
// which a prefetch tolerates.)
TQ_VEC void prefetchAhead (const float* p) noexcept
{
    const auto ahead = reinterpret_cast<std::uintptr_t> (p) + 8192;
    __builtin_prefetch (reinterpret_cast<const void*> (ahead));
    __builtin_prefetch (reinterpret_cast<const void*> (ahead + 64));
}

// The same reduction order as the scalar eight-partial-sum dot product.
TQ_VEC float hsum (f8 a) noexcept
{
    return ((a[0] + a[4]) + (a[1] + a[5])) + ((a[2] + a[6]) + (a[3] + a[7]));
}

// e^x: range reduction by ln 2 in two parts, then a degree-6 polynomial
// (the classic single-precision coefficients); within 2 ulp of std::exp for
// -87 < x < 88, clamped outside.
TQ_VEC f8 exp8 (f8 x) noexcept
{
    x = vmin (vmax (x, splat (-87.3f)), splat (88.3f));
    const f8 fx = madd (x, splat (1.44269504088896341f), splat (0.5f));
    f8 n = __builtin_convertvector(__builtin_convertvector(fx, i8), f8);
    n = n - (f8) ((n > fx) & (i8) splat (1.0f)); // floor
    x = madd (n, splat (-0.693359375f), x);
    x = madd (n, splat (2.12194440e-4f), x);

    const f8 z = x * x;
    f8 y = splat (1.9875691500e-4f);
    y = madd (y, x, splat (1.3981999507e-3f));
    y = madd (y, x, splat (8.3334519073e-3f));
    y = madd (y, x, splat (4.1665795894e-2f));
    y = madd (y, x, splat (1.6666665459e-1f));
    y = madd (y, x, splat (5.0000001201e-1f));
    y = madd (y, z, x + splat (1.0f));

    const i8 scale = (__builtin_convertvector(n, i8) + 127) << 23;
    return y * (f8) scale;
}

// ln x for normal x > 0: x = m 2^e with m in [sqrt(1/2), sqrt(2)), then a
// degree-9 polynomial in m - 1; within 2 ulp of std::log.
TQ_VEC f8 log8 (f8 x) noexcept
{
    const i8 bits = (i8) x;
    f8 e = __builtin_convertvector(((bits >> 23) & 0xff) - 126, f8);
    f8 m = (f8) ((bits & 0x007fffff) | 0x3f000000); // [0.5, 1)

    const i8 small = m < splat (0.707106781186547524f);
    e = e - (f8) (small & (i8) splat (1.0f));
    m = m + (f8) (small & (i8) m) - splat (1.0f);

    const f8 z = m * m;
    f8 y = splat (7.0376836292e-2f);
    y = madd (y, m, splat (-1.1514610310e-1f));
    y = madd (y, m, splat (1.1676998740e-1f));
    y = madd (y, m, splat (-1.2420140846e-1f));
    y = madd (y, m, splat (1.4249322787e-1f));
    y = madd (y, m, splat (-1.6668057665e-1f));
    y = madd (y, m, splat (2.0000714765e-1f));
    y = madd (y, m, splat (-2.4999993993e-1f));
    y = madd (y, m, splat (3.3333331174e-1f));
    y = y * m * z;
    y = madd (e, splat (-2.12194440e-4f), y);
    y = madd (z, splat (-0.5f), y);
    return madd (e, splat (0.693359375f), m + y);
}

TQ_VEC f8 sigmoid8 (f8 x) noexcept
{
    return splat (1.0f) / (splat (1.0f) + exp8 (-x));
}

// tanh from e^(-2|x|), with the odd series near zero where 1 - e loses digits.
TQ_VEC f8 tanh8 (f8 x) noexcept
{
    const i8 signBit = (i8) splat (-0.0f);
    const f8 a = (f8) ((i8) x & ~signBit);
    const f8 e = exp8 (splat (-2.0f) * a);
    const f8 far = (splat (1.0f) - e) / (splat (1.0f) + e);
    const f8 a2 = a * a;
    const f8 near = a * madd (a2, madd (a2, splat (0.133333333f), splat (-0.333333333f)), splat (1.0f));
    const f8 t = select (a < splat (0.0625f), near, far);
    return (f8) ((i8) t | ((i8) x & signBit));
}

//==============================================================================
// Both read the packed order of packRows(): per group of four rows, eight
// columns of row 0, then of rows 1, 2 and 3, then the next eight columns.
void affineK (const float* w, const float* bias, const float* x, int rows, int cols, float* out) noexcept
{
    for (int i = 0; i < rows; i += 4)
    {
        const float* p = w + (size_t) i * (size_t) cols;
        f8 a0 {}, a1 {}, a2 {}, a3 {};
        for (int j = 0; j < cols; j += 8, p += 32)
        {
            prefetchAhead (p);
            const f8 xv = load (x + j);
            a0 = madd (load (p), xv, a0);
            a1 = madd (load (p + 8), xv, a1);
            a2 = madd (load (p + 16), xv, a2);
            a3 = madd (load (p + 24), xv, a3);
        }
        out[i] = bias[i] + hsum (a0);
        out[i + 1] = bias[i + 1] + hsum (a1);
        out[i + 2] = bias[i + 2] + hsum (a2);
        out[i + 3] = bias[i + 3] + hsum (a3);
    }
}

void affinePairK (const float* w, const float* bias, const float* xA, const float* xB, int rows, int cols, float* outA,
                  float* outB) noexcept
{
    for (int i = 0; i < rows; i += 4)
    {
        const float* p = w + (size_t) i * (size_t) cols;
        f8 a0 {}, a1 {}, a2 {}, a3 {}, b0 {}, b1 {}, b2 {}, b3 {};
        for (int j = 0; j < cols; j += 8, p += 32)
        {
            prefetchAhead (p);
            const f8 xa = load (xA + j), xb = load (xB + j);
            f8 v0 = load (p), v1 = load (p + 8), v2 = load (p + 16), v3 = load (p + 24);
            keepInRegisters (v0, v1, v2, v3);
            a0 = madd (v0, xa, a0);
            b0 = madd (v0, xb, b0);
            a1 = madd (v1, xa, a1);
            b1 = madd (v1, xb, b1);
            a2 = madd (v2, xa, a2);
            b2 = madd (v2, xb, b2);
            a3 = madd (v3, xa, a3);
            b3 = madd (v3, xb, b3);
        }
        outA[i] = bias[i] + hsum (a0);
        outB[i] = bias[i] + hsum (b0);
        outA[i + 1] = bias[i + 1] + hsum (a1);
        outB[i + 1] = bias[i + 1] + hsum (b1);
        outA[i + 2] = bias[i + 2] + hsum (a2);
        outB[i + 2] = bias[i + 2] + hsum (b2);
        outA[i + 3] = bias[i + 3] + hsum (a3);
        outB[i + 3] = bias[i + 3] + hsum (b3);
    }
}

void sigmoidK (float* v, int n) noexcept
{
    for (int i = 0; i < n; i += 8)
        store (v + i, sigmoid8 (load (v + i)));
}

void tanhK (float* v, int n) noexcept
{
    for (int i = 0; i < n; i += 8)
        store (v + i, tanh8 (load (v + i)));
}

// Runs f over [0, n) eight at a time; the last partial group goes through a
// padded copy (pad value 1) so no lane reads or writes past the end.
template <typename F>
TQ_VEC void mapK (const float* x, float* out, int n, F f) noexcept
{
    int i = 0;
    for (; i + 8 <= n; i += 8)
        store (out + i, f (load (x + i)));
    if (i < n)
    {
        float in[8] = { 1, 1, 1, 1, 1, 1, 1, 1 }, res[8];
        for (int l = 0; l < n - i; ++l)
            in[l] = x[i + l];
        store (res, f (load (in)));
        for (int l = 0; l < n - i; ++l)
            out[i + l] = res[l];
    }
}

void expK (const float* x, float* out, int n) noexcept
{
    mapK (x, out, n, [] (f8 v) { return exp8 (v); });
}
void logK (const float* x, float* out, int n) noexcept
{
    mapK (x, out, n, [] (f8 v) { return log8 (v); });
}

// Eight bins of the gain law's estimator; the same formula as the scalar
// reference, with pow (min (glsa, 1), p) pow (gmin, 1 - p) evaluated as
// exp (p min (ln glsa, 0) + (1 - p) ln gmin) and ln glsa as ln gw + E1 / 2.
TQ_VEC f8 lsa8 (f8 P, f8 N, f8 prevClean, f8 detectorGain, float alphaDD, float gmin, float logGmin) noexcept
{
    const f8 one = splat (1.0f);
    const i8 pass = N <= splat (1.0e-20f);
    const f8 noise = select (pass, one, N);

    const f8 invNoise = one / noise;
    const f8 gamma = P * invNoise;
    f8 xi = splat (alphaDD) * prevClean * invNoise + splat (1.0f - alphaDD) * vmax (gamma - one, splat (0.0f));
    xi = vmin (xi, splat (1.0e6f));
    xi = select (xi < splat (0.0032f), splat (0.0032f), xi);

    const f8 gw = xi / (one + xi);
    const f8 v = vmin (gamma * gw, splat (80.0f));
    const f8 vl = vmax (v, splat (1.0e-6f));
    const f8 expMinusV = exp8 (-v);

    // Exponential integral E1(vl): the series below 1, the rational form above
    // (where vl == v, so e^-v serves both).
    const f8 below = -log8 (vl) - splat (0.5772157f) +
        vl *
            (splat (0.99999193f) +
             vl *
                 (splat (-0.24991055f) +
                  vl * (splat (0.05519968f) + vl * (splat (-0.00976004f) + vl * splat (0.00107857f)))));
    const f8 above = expMinusV * (vl * vl + splat (2.334733f) * vl + splat (0.250621f)) /
        (vl * (vl * vl + splat (3.330657f) * vl + splat (1.681534f)));
    const f8 e1 = select (vl <= one, below, above);
    // ln of the estimator's gain gw e^(E1/2), capped at 0 (gain 1).
    const f8 logGlsa = vmin (log8 (gw) + splat (0.5f) * e1, splat (0.0f));

    f8 q = splat (0.5f) + splat (0.8f) * (splat (0.5f) - detectorGain);
    q = vmin (vmax (q, splat (0.1f)), splat (0.9f));
    const f8 ev = select (v > splat (60.0f), splat (8.75651089e-27f), expMinusV);
    // 1 / (1 + q / (1 - q) (1 + xi) e^-v), with one division.
    const f8 p = (one - q) / ((one - q) + q * (one + xi) * ev);

    f8 g = exp8 (p * logGlsa + (one - p) * splat (logGmin));
    g = select (g < splat (gmin), splat (gmin), vmin (g, one));
    return select (pass, one, g);
}

void lsaGainK (const tq::simd::LsaInputs& in, float* gain, int n) noexcept
{
    const float gmin = in.gainFloor;
    const float logGmin = log8 (splat (gmin))[0];
    int k = 0;
    for (; k + 8 <= n; k += 8)
        store (gain + k,
               lsa8 (load (in.power + k), load (in.noise + k), load (in.prevClean + k), load (in.detectorGain + k),
                     in.alphaDD, gmin, logGmin));
    if (k < n)
    {
        float p[8] = { 1, 1, 1, 1, 1, 1, 1, 1 }, nn[8] = { 1, 1, 1, 1, 1, 1, 1, 1 };
        float c[8] = {}, d[8] = {}, res[8];
        for (int l = 0; l < n - k; ++l)
        {
            p[l] = in.power[k + l];
            nn[l] = in.noise[k + l];
            c[l] = in.prevClean[k + l];
            d[l] = in.detectorGain[k + l];
        }
        store (res, lsa8 (load (p), load (nn), load (c), load (d), in.alphaDD, gmin, logGmin));
        for (int l = 0; l < n - k; ++l)
            gain[k + l] = res[l];
    }
}

//==============================================================================
// The noise picture's per-bin steps. Each is the scalar rule of
// NoisePicture::track written lane-wise: both sides of every choice are
// computed and one is selected.

TQ_VEC i8 splatInt (int a) noexcept
{
    return i8 { a, a, a, a, a, a, a, a };
}
TQ_VEC i8 loadInt (const int* p) noexcept
{
    i8 v;
    __builtin_memcpy (&v, p, sizeof v);
    return v;
}
TQ_VEC void storeInt (int* p, i8 v) noexcept
{
    __builtin_memcpy (p, &v, sizeof v);
}
TQ_VEC i8 fromBool (bool b) noexcept
{
    return splatInt (b ? -1 : 0);
}

struct FloorLanes
{
    f8 S, M, F, tracked, peak, boost;
    i8 run;
};

TQ_VEC void floorGuards8 (FloorLanes& v, int k, const tq::simd::FloorGuards& g) noexcept
{
    const f8 tiny = splat (1.0e-20f);
    const f8 ratio = v.S / vmax (v.M, tiny);
    const f8 tr = select (fromBool (g.startUp) | (v.tracked <= splat (0.0f)), v.F, v.tracked);

    v.peak = v.peak + (ratio - v.peak) * splat (g.peakRate);

    // A steady peak must not drag the floor up with it.
    const f8 limited = vmin (tr * splat (g.floorRise), v.F);
    const i8 limit = fromBool (g.warm) & (v.F > splat (4.0f) * tr) & (v.peak >= splat (1.8f));
    v.F = select (limit, limited, v.F);
    v.tracked = v.F;

    const i8 above = v.S > splat (5.0f) * vmax (v.F, tiny);
    v.run = (v.run + 1) & above;

    const i8 lane = splatInt (k) + i8 { 0, 1, 2, 3, 4, 5, 6, 7 };
    const i8 broadband = above & (ratio > splat (0.4f)) & (ratio < splat (2.5f)) & (lane >= splatInt (g.broadbandLow));
    const f8 grown = select (v.run > splatInt (g.runLimit), vmin (v.boost * splat (1.01f), splat (6.0f)), v.boost);
    v.boost = select (broadband, grown, vmax (v.boost * splat (0.97f), splat (1.0f)));
}

void floorGuardsK (const tq::simd::FloorGuards& g, int n) noexcept
{
    int k = 0;
    for (; k + 8 <= n; k += 8)
    {
        FloorLanes v { load (g.smoothed + k),  load (g.localMean + k), load (g.floor + k),      load (g.tracked + k),
                       load (g.peakiness + k), load (g.boost + k),     loadInt (g.aboveRun + k) };
        floorGuards8 (v, k, g);
        store (g.floor + k, v.F);
        store (g.tracked + k, v.tracked);
        store (g.peakiness + k, v.peak);
        store (g.boost + k, v.boost);
        storeInt (g.aboveRun + k, v.run);
    }
    if (k < n)
    {
        float S[8] = { 1, 1, 1, 1, 1, 1, 1, 1 }, M[8] = { 1, 1, 1, 1, 1, 1, 1, 1 }, F[8] = {}, T[8] = {};
        float pk[8] = {}, b[8] = { 1, 1, 1, 1, 1, 1, 1, 1 };
        int r[8] = {};
        const int left = n - k;
        for (int l = 0; l < left; ++l)
        {
            S[l] = g.smoothed[k + l];
            M[l] = g.localMean[k + l];
            F[l] = g.floor[k + l];
            T[l] = g.tracked[k + l];
            pk[l] = g.peakiness[k + l];
            b[l] = g.boost[k + l];
            r[l] = g.aboveRun[k + l];
        }
        FloorLanes v { load (S), load (M), load (F), load (T), load (pk), load (b), loadInt (r) };
        floorGuards8 (v, k, g);
        store (F, v.F);
        store (T, v.tracked);
        store (pk, v.peak);
        store (b, v.boost);
        storeInt (r, v.run);
        for (int l = 0; l < left; ++l)
        {
            g.floor[k + l] = F[l];
            g.tracked[k + l] = T[l];
            g.peakiness[k + l] = pk[l];
            g.boost[k + l] = b[l];
            g.aboveRun[k + l] = r[l];
        }
    }
}

TQ_VEC void noiseUpdate8 (f8 S, f8 P, f8 F, f8 boost, f8 dg, f8& N, f8& presence,
                          const tq::simd::NoiseUpdate& u) noexcept
{
    const f8 tiny = splat (1.0e-20f);
    const f8 floorK = vmax (F, tiny);
    const f8 n0 = select (fromBool (u.startUp) | (N <= splat (0.0f)), vmax (splat (1.9f) * F, tiny), N);

    const i8 strong = (S / floorK > splat (5.0f)) & (boost <= splat (1.5f));
    const f8 indicator = u.speech ? select (strong, splat (1.0f), dg) : splat (0.0f);

    presence = splat (u.alphaP) * presence + splat (1.0f - u.alphaP) * indicator;
    const f8 alpha = splat (u.alphaN) + splat (1.0f - u.alphaN) * presence;
    const f8 estimate = alpha * n0 + (splat (1.0f) - alpha) * P;
    N = vmin (estimate, boost * splat (4.0f) * splat (u.capFactor) * splat (1.9f) * floorK);
}

void noiseUpdateK (const tq::simd::NoiseUpdate& u, int n) noexcept
{
    int k = 0;
    for (; k + 8 <= n; k += 8)
    {
        f8 N = load (u.noise + k), presence = load (u.presence + k);
        noiseUpdate8 (load (u.smoothed + k), load (u.power + k), load (u.floor + k), load (u.boost + k),
                      load (u.detectorGain + k), N, presence, u);
        store (u.noise + k, N);
        store (u.presence + k, presence);
    }
    if (k < n)
    {
        float S[8] = {}, P[8] = {}, F[8] = {}, b[8] = { 1, 1, 1, 1, 1, 1, 1, 1 }, d[8] = {}, N[8] = {}, pr[8] = {};
        const int left = n - k;
        for (int l = 0; l < left; ++l)
        {
            S[l] = u.smoothed[k + l];
            P[l] = u.power[k + l];
            F[l] = u.floor[k + l];
            b[l] = u.boost[k + l];
            d[l] = u.detectorGain[k + l];
            N[l] = u.noise[k + l];
            pr[l] = u.presence[k + l];
        }
        f8 nv = load (N), pv = load (pr);
        noiseUpdate8 (load (S), load (P), load (F), load (b), load (d), nv, pv, u);
        store (N, nv);
        store (pr, pv);
        for (int l = 0; l < left; ++l)
        {
            u.noise[k + l] = N[l];
            u.presence[k + l] = pr[l];
        }
    }
}

TQ_VEC void toneUpdate8 (f8 P, f8 below, f8 above, f8 mean, f8 F, f8& score, f8& power,
                         const tq::simd::ToneUpdate& t) noexcept
{
    const i8 peak = (P > splat (10.0f) * mean) & (P >= below) & (P >= above);
    const i8 hit = P > splat (3.0f) * F;
    const f8 target = (f8) (hit & (i8) splat (1.0f));
    score = select (peak, score + (target - score) * splat (t.scoreRate), score - score * splat (t.scoreRate));
    const f8 followed = select (power <= splat (0.0f), P, power + (P - power) * splat (t.powerRate));
    power = select (peak & hit, followed, power);
}

void toneUpdateK (const tq::simd::ToneUpdate& t, int begin, int end) noexcept
{
    int k = begin;
    for (; k + 8 <= end; k += 8)
    {
        f8 score = load (t.score + k), power = load (t.tonePower + k);
        toneUpdate8 (load (t.power + k), load (t.power + k - 1), load (t.power + k + 1), load (t.neighbourMean + k),
                     load (t.floor + k), score, power, t);
        store (t.score + k, score);
        store (t.tonePower + k, power);
    }
    if (k < end)
    {
        float P[10] = {}, mean[8] = {}, F[8] = {}, sc[8] = {}, pw[8] = {};
        const int left = end - k;
        for (int l = 0; l <= left; ++l)
            P[l] = t.power[k - 1 + l];
        P[left + 1] = t.power[end];
        for (int l = 0; l < left; ++l)
        {
            mean[l] = t.neighbourMean[k + l];
            F[l] = t.floor[k + l];
            sc[l] = t.score[k + l];
            pw[l] = t.tonePower[k + l];
        }
        f8 score = load (sc), power = load (pw);
        toneUpdate8 (load (P + 1), load (P), load (P + 2), load (mean), load (F), score, power, t);
        store (sc, score);
        store (pw, power);
        for (int l = 0; l < left; ++l)
        {
            t.score[k + l] = sc[l];
            t.tonePower[k + l] = pw[l];
        }
    }
}

#undef TQ_VEC

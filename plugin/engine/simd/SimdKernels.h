#pragma once

// The engine's hot loops, built twice: once for any x86-64 (SSE2) and once
// for processors with AVX2 and FMA. The faster set is chosen once, at first
// use, from what the processor reports; both give the same results within
// float rounding (tested).

namespace tq::simd
{
// Inputs of the per-bin log-spectral-amplitude gain (one hop of one channel).
struct LsaInputs
{
    const float* power;        // P, periodogram of this hop
    const float* noise;        // N, scaled noise picture
    const float* prevClean;    // cleaned power of the previous hop
    const float* detectorGain; // speech gain of the detectors, 0..1
    float alphaDD;             // decision-directed smoothing
    float gainFloor;           // gmin, > 0
};

// One hop of the noise picture's floor guards, in place over bins [0, n).
struct FloorGuards
{
    const float* smoothed;  // S
    const float* localMean; // M, 13-bin mean of S
    float* floor;           // F: the climb under a steady peak is limited here
    float* tracked;
    float* peakiness;
    float* boost;
    int* aboveRun;
    bool startUp, warm;
    float peakRate, floorRise;
    int runLimit, broadbandLow;
};

// One hop of the recursive noise estimate, steered by speech presence.
struct NoiseUpdate
{
    const float* smoothed;
    const float* power;
    const float* floor;
    const float* boost;
    const float* detectorGain;
    float* noise;
    float* presence;
    bool startUp, speech;
    float alphaP, alphaN, capFactor;
};

// One hop of the intermittent-tone tracker over bins [begin, end); the bins
// begin - 1 and end of `power` must exist.
struct ToneUpdate
{
    const float* power;
    const float* neighbourMean; // mean of the bins k-10 .. k+10 without k-1 .. k+1
    const float* floor;
    float* score;
    float* tonePower;
    float scoreRate, powerRate;
};

struct Kernels
{
    const char* name;

    // out[i] = bias[i] + W[i] . x for a rows x cols matrix in the packed
    // order of packRows(); rows a multiple of 4, cols a multiple of 8.
    void (*affine) (const float* packed, const float* bias, const float* x, int rows, int cols, float* out) noexcept;

    // The same matrix applied to two inputs at once (two channels), reading
    // the weights once: outA = bias + W xA, outB = bias + W xB.
    void (*affinePair) (const float* packed, const float* bias, const float* xA, const float* xB, int rows, int cols,
                        float* outA, float* outB) noexcept;

    // In place over n values (n a multiple of 8).
    void (*sigmoid) (float* v, int n) noexcept;
    void (*tanh) (float* v, int n) noexcept;

    // Element-wise exp and natural log over n values (any n); log of x <= 0
    // is not defined here (callers keep x > 0).
    void (*exp) (const float* x, float* out, int n) noexcept;
    void (*log) (const float* x, float* out, int n) noexcept;

    // The noise gain of bins [0, n): speech-presence weighted log-spectral
    // amplitude estimate, limited to [gainFloor, 1]; bins whose noise is
    // 1e-20 or below pass with gain 1.
    void (*lsaGain) (const LsaInputs& in, float* gain, int n) noexcept;

    // The noise picture's per-bin steps (see NoisePicture::track).
    void (*floorGuards) (const FloorGuards& g, int n) noexcept;
    void (*noiseUpdate) (const NoiseUpdate& u, int n) noexcept;
    void (*toneUpdate) (const ToneUpdate& t, int begin, int end) noexcept;
};

// Reorders a row-major rows x cols matrix (rows a multiple of 4, cols a
// multiple of 8) for affine(): each group of four rows becomes one stream of
// eight-column pieces, row by row, so the products read memory front to back.
void packRows (const float* rowMajor, int rows, int cols, float* packed) noexcept;

// The set in use.
const Kernels& kernels() noexcept;

// The plain x86-64 set, and the AVX2/FMA set (nullptr when the processor or
// the build lacks it).
const Kernels& baselineKernels() noexcept;
const Kernels* avx2Kernels() noexcept;

// Whether the AVX2 set is in use. Loops the compiler vectorises on its own
// are built a second time for AVX2 (TQ_WIDE_COPY, without FMA, so both copies
// compute the same values) and follow the kernels' choice through this.
bool wideLoops() noexcept;

// Tests and benchmarks: run on the plain set even where AVX2 exists.
void forceBaseline (bool shouldForce) noexcept;

// The AVX2/FMA table as built (nullptr when the build has no AVX2 unit);
// avx2Kernels() adds the processor check.
const Kernels* avx2Table() noexcept;
} // namespace tq::simd

// TQ_WIDE_COPY marks the AVX2 copy of a function whose body is a
// TQ_SHARED_BODY: the body is inlined into both copies, so each gets its own
// vector width.
#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#define TQ_WIDE_COPY __attribute__ ((target ("avx2")))
#define TQ_SHARED_BODY inline __attribute__ ((always_inline))
#else
#define TQ_WIDE_COPY
#define TQ_SHARED_BODY inline
#endif

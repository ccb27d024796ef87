#pragma once

#include <cstddef>

// What the transform passes of tq::RealFft need to see of one instance, kept
// apart from RealFft.h so the AVX2 unit (RealFftAvx2.cpp) can read it without
// pulling in any library templates compiled for AVX2.
namespace tq::realfft
{
// One radix-4 (or final radix-2) pass of the half-size complex transform.
struct Pass
{
    int radix;         // 4 or 2
    int groups;        // m: butterflies per column
    int stride;        // s: length of each contiguous column
    std::size_t table; // offset of the twiddles w^p, w^2p, w^3p (planar, m each)
};

// One instance's plan and buffers, gathered for a single call.
struct Layout
{
    const Pass* passes;
    std::size_t passCount;
    int n, half;
    const float* tables;
    std::size_t splitTable; // 0.5 * -i * W^k (re, im planar; half/2 + 1 each)
    std::size_t mergeTable; // i * conj (W^k) / N
    float* scratch;         // four columns of `column` floats, 64-byte aligned
    std::size_t column;
};

struct Transforms
{
    void (*forward) (const Layout&, const float* input, float* output) noexcept;
    void (*inverse) (const Layout&, const float* input, float* output) noexcept;
    int minOrder; // smaller transforms stay on the four-lane passes
};

// The eight-lane AVX2/FMA passes; nullptr when the build has no AVX2 unit.
// Whether the processor can run them is tq::simd's decision (avx2Kernels()).
const Transforms* avx2Transforms() noexcept;
} // namespace tq::realfft

/*
 * Picks the kernel set at run time by combining one processor check, made at load, with a switch
 * that can force the baseline.
 */
#include "SimdKernels.h"

#include <atomic>
#include <cstddef>

namespace tq::simd
{
namespace
{
const Kernels* detectAvx2() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"))
        return avx2Table();
#endif
    return nullptr;
}

// Decided once when the library loads, so the audio thread only reads it.
const Kernels* const detected = detectAvx2();
std::atomic<bool> forced { false };
} // namespace

const Kernels* avx2Kernels() noexcept
{
    return detected;
}

void packRows (const float* rowMajor, int rows, int cols, float* packed) noexcept
{
    // With 16 columns, row 1 column 0 lands at packed[8] and row 0 column 8 at packed[32].
    for (int i = 0; i < rows; i += 4)
        for (int j = 0; j < cols; j += 8)
            for (int r = 0; r < 4; ++r)
                for (int l = 0; l < 8; ++l)
                    *packed++ = rowMajor[(std::size_t) (i + r) * (std::size_t) cols + (std::size_t) (j + l)];
}

const Kernels& kernels() noexcept
{
    // Still null before this unit's initialisers run, which also selects the baseline; relaxed
    // suffices because the flag guards no other data.
    if (detected == nullptr || forced.load (std::memory_order_relaxed))
        return baselineKernels();
    return *detected;
}

bool wideLoops() noexcept
{
    // Must stay the exact opposite of the test in kernels().
    return detected != nullptr && ! forced.load (std::memory_order_relaxed);
}

void forceBaseline (bool shouldForce) noexcept
{
    forced.store (shouldForce, std::memory_order_relaxed);
}
} // namespace tq::simd

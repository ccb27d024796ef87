#include "SimdKernels.h"

#include <atomic>

namespace tq::simd
{
namespace
{
const Kernels* detectAvx2() noexcept
{
#if defined (__x86_64__) || defined (__i386__)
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

const Kernels* avx2Kernels() noexcept { return detected; }

const Kernels& kernels() noexcept
{
    if (detected == nullptr || forced.load (std::memory_order_relaxed))
        return baselineKernels();
    return *detected;
}

void forceBaseline (bool shouldForce) noexcept
{
    forced.store (shouldForce, std::memory_order_relaxed);
}
} // namespace tq::simd

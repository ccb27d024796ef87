// The engine's hot loops for processors with AVX2 and FMA. This unit alone is
// compiled with -mavx2 -mfma (see CMakeLists.txt); nothing here runs unless
// the processor reports both.
#include "SimdKernels.h"

#include <cstddef>
#include <cstdint>

#if defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>

namespace tq::simd
{
namespace
{
#include "SimdKernelBodies.inl"

const Kernels avx2 { "avx2+fma", affineK,  affinePairK,  sigmoidK,     tanhK,      expK,
                     logK,       lsaGainK, floorGuardsK, noiseUpdateK, toneUpdateK };
} // namespace

const Kernels* avx2Table() noexcept
{
    return &avx2;
}
} // namespace tq::simd

#else

namespace tq::simd
{
const Kernels* avx2Table() noexcept
{
    return nullptr;
}
} // namespace tq::simd

#endif

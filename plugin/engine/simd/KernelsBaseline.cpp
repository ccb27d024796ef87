// The engine's hot loops for any x86-64 processor (and any other target).
#include "SimdKernels.h"

#include <cstddef>
#include <cstdint>

namespace tq::simd
{
namespace
{
#include "SimdKernelBodies.inl"

const Kernels baseline { "baseline", affineK,  affinePairK,  sigmoidK,     tanhK,      expK,
                         logK,       lsaGainK, floorGuardsK, noiseUpdateK, toneUpdateK };
} // namespace

const Kernels& baselineKernels() noexcept
{
    return baseline;
}
} // namespace tq::simd

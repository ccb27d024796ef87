#pragma once

// What the kernel tests share: every kernel set this processor can run (the
// plain x86-64 set always, the AVX2/FMA set where the processor has it), their
// names for parameterised tests, and log-uniform draws.

#include <gtest/gtest.h>

#include "engine/simd/SimdKernels.h"

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace tq::test
{
inline std::vector<const simd::Kernels*> availableKernelSets()
{
    std::vector<const simd::Kernels*> sets { &simd::baselineKernels() };
    if (auto* avx2 = simd::avx2Kernels())
        sets.push_back (avx2);
    return sets;
}

inline std::string kernelSetName (const testing::TestParamInfo<const simd::Kernels*>& info)
{
    return info.param == &simd::baselineKernels() ? "Baseline" : "Avx2Fma";
}

inline float logUniform (std::mt19937& rng, float lo, float hi)
{
    std::uniform_real_distribution<float> u (std::log (lo), std::log (hi));
    return std::exp (u (rng));
}
} // namespace tq::test

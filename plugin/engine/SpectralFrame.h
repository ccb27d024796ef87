#pragma once

#include "FrameConstants.h"

#include <array>
#include <complex>
#include <vector>

namespace tq
{
// Sample rings and the working spectrum of one processed channel.
struct EngineChannel
{
    std::vector<float> inputRing;  // the most recent input; inputRing[writePos] is the oldest
    std::vector<float> dryRing;    // the input delayed by 2048 samples (Listen)
    std::vector<float> outputRing; // overlap-add accumulator
    std::vector<std::complex<float>> spectrum; // bins 0..1024 of this hop
    std::vector<float> power;      // periodogram |X|^2 of this hop, bins 0..1024

    void prepare();
};

// Periodic square-root Hann window shared by analysis and synthesis.
std::vector<float> makeSqrtHannWindow (int size);

// |X|^2 with an infinite part carried as infinite power.
void periodogram (const std::complex<float>* spectrum, float* power, int bins) noexcept;

// Multiplies bins 0..1024 by gain[k].
void applyGain (std::complex<float>* spectrum, const float* gain) noexcept;
} // namespace tq

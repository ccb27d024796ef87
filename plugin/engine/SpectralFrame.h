#pragma once

#include "SpectralGrid.h"

#include <array>
#include <complex>
#include <vector>

namespace tq
{
constexpr int ringMask = SpectralGrid::fftSize - 1;
constexpr int latencySamples = SpectralGrid::fftSize;
constexpr float olaScale = 0.25f; // the squared sqrt-Hann windows sum to 4 over eight hops

// Digital silence: a run of at least this many exact zeros (a stopped
// transport, a gap between regions, the rings' empty start). A frame that holds
// any of it says nothing about the noise, so it is kept out of the noise
// picture and out of learning. Recorded sound, even quiet and dithered, does
// not hold runs this long.
constexpr int silenceRunSamples = 64;

// Sample rings and the working spectrum of one processed channel.
struct EngineChannel
{
    std::vector<float> inputRing;              // the most recent input; inputRing[writePos] is the oldest
    std::vector<float> dryRing;                // the input delayed by 2048 samples (Listen)
    std::vector<float> outputRing;             // overlap-add accumulator
    std::vector<std::complex<float>> spectrum; // bins 0..1024 of this hop
    std::vector<float> power;                  // periodogram |X|^2 of this hop, bins 0..1024
    int zeroRun = 0;                           // exact zeros at the end of the input so far
    int sinceSilence = 0;                      // samples written after the last one of digital silence

    // Clears the rings, which then count as digital silence.
    void prepare();

    // Follows runs of digital silence in `count` newly written samples.
    void noteInput (const float* x, int count) noexcept;

    // The frame of the last 2048 samples holds digital silence.
    bool frameHoldsSilence() const noexcept { return sinceSilence < SpectralGrid::fftSize; }
};

// Periodic square-root Hann window shared by analysis and synthesis.
std::vector<float> makeSqrtHannWindow (int size);

// |X|^2 with an infinite part carried as infinite power.
void periodogram (const std::complex<float>* spectrum, float* power, int bins) noexcept;

// Multiplies bins 0..1024 by gain[k].
void applyGain (std::complex<float>* spectrum, const float* gain) noexcept;
} // namespace tq

#pragma once

#include "SpectralGrid.h"

#include <algorithm>
#include <array>
#include <atomic>

namespace tq
{
// Values the editor draws: the input spectrum and the noise picture in 72
// log-spaced bands from 50 Hz to 20 kHz (0.45 * rate below 44.4 kHz), and the
// block activity that tells the editor whether sound is arriving.
class DisplayFeed
{
public:
    static constexpr int numBands = 72;

    // The bands' logarithmic axis, from lowHz up to highHz (or 0.45 * rate below 44.4 kHz).
    static constexpr double lowHz = 50.0;
    static constexpr double highHz = 20000.0;
    static constexpr float logSpan = 5.9914646f; // ln (highHz / lowHz) = ln 400

    // What empty bands (and bands of silence) report, dB.
    static constexpr float floorDb = -120.0f;

    void prepare (double sampleRate);

    // Per hop, channel 0 only, after the gain law: P = input periodogram,
    // noisePicture = the scaled picture of the gain law, k1 = its Reduction
    // scaling (taken out again so the display does not move with Reduction).
    // Writes 72 values into each target array with relaxed stores.
    void publishBands (const float* P, const float* noisePicture, float k1, std::atomic<float>* displaySpectrum,
                       std::atomic<float>* displayNoise);

    // Per block, after the sample loop (also for empty blocks): blockPeak is the
    // largest |x| of the block over the processed channels (0 when empty).
    void endOfBlock (int numSamples, float blockPeak, std::atomic<bool>& signalPresent, std::atomic<int>& blockCounter);

    // Band m covers bins bandStart(m) .. bandEnd(m) - 1.
    int bandStart (int m) const { return edges[(std::size_t) m]; }
    int bandEnd (int m) const { return std::max (edges[(std::size_t) m + 1], edges[(std::size_t) m] + 1); }
    float peakHold() const { return peak; }

private:
    std::array<int, numBands + 1> edges {};
    std::array<float, numBands> displayState {};
    float peak = 0.0f;
    double rate = 44100.0;
};
} // namespace tq

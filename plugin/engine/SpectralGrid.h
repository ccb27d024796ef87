#pragma once

namespace tq
{
// The engine's spectral grid: the frame, hop and bins every stage works on,
// the same at every sample rate.
struct SpectralGrid
{
    static constexpr int fftOrder = 11;
    static constexpr int fftSize = 1 << fftOrder; // 2048-sample frames
    static constexpr int bins = fftSize / 2 + 1;  // k = 0..1024, bin k at k * sampleRate / 2048 Hz
    static constexpr int hop = 256;               // eight frames overlap each sample
    static constexpr int maxChannels = 2;

    // Per-hop smoothing constants are tuned at 48 kHz; this rescales them to the host rate.
    static double rateFactor (double sampleRate) { return 48000.0 / sampleRate; }
};
} // namespace tq

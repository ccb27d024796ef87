#pragma once

// Fixed sizes of the engine's spectral frame, the same at every sample rate.
struct SpectralGrid
{
    static constexpr int fftSize = 2048;
    static constexpr int bins = 1025;       // k = 0..1024, bin k at k * sampleRate / 2048 Hz
    static constexpr int hop = 256;
    static constexpr int maxChannels = 2;

    // Per-hop smoothing constants are tuned at 48 kHz; r rescales them to the host rate.
    static double rateFactor (double sampleRate) { return 48000.0 / sampleRate; }
};

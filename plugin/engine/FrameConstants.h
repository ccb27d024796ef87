#pragma once

// Fixed sizes of the spectral frame engine; the same at every sample rate.
namespace tq
{
constexpr int fftOrder = 11;
constexpr int fftSize = 1 << fftOrder; // 2048-point complex transform
constexpr int numBins = fftSize / 2 + 1; // 1025 bins, bin k at k * rate / 2048 Hz
constexpr int hopSize = 256;             // eight frames overlap each sample
constexpr int ringMask = fftSize - 1;
constexpr int latencySamples = 2048;
constexpr float olaScale = 0.25f;        // the squared sqrt-Hann windows sum to 4 over eight hops
constexpr int maxChannels = 2;

// Rate scaling of per-hop constants given for 48 kHz.
inline double rateRatio (double sampleRate) { return 48000.0 / sampleRate; }
} // namespace tq

#pragma once

#include "engine/SpectralGrid.h"

#include <cmath>
#include <random>
#include <vector>

// Synthetic periodograms for the engine tests. The periodogram of stationary
// noise is exponentially distributed around its mean power in every bin, which
// is what the trackers see from real noise.
struct SyntheticSpectra
{
    static constexpr int bins = tq::SpectralGrid::bins;

    explicit SyntheticSpectra (unsigned seed = 1) : rng (seed) {}

    // Noise of mean power `level` in every bin.
    void noise (std::vector<float>& P, float level)
    {
        P.resize ((size_t) bins);
        for (auto& p : P)
            p = level * unitExp (rng);
    }

    static std::vector<float> constant (float level) { return std::vector<float> ((size_t) bins, level); }

    static int hopsFor (double seconds, double sampleRate)
    {
        return (int) std::lround (seconds * sampleRate / tq::SpectralGrid::hop);
    }

    static int binOf (double hz, double sampleRate)
    {
        return (int) std::lround (hz * tq::SpectralGrid::fftSize / sampleRate);
    }

    static float dB (float power) { return 10.0f * std::log10 (power); }

    std::mt19937 rng;
    std::exponential_distribution<float> unitExp { 1.0f };
};

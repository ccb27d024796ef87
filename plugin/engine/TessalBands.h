#pragma once

#include "SpectralGrid.h"

#include <cmath>

// Tessal's 64 analysis bands and the spreading of its band gains over the
// engine's bins.

namespace family
{
namespace tessalBands
{

constexpr int numBands = 64;
constexpr int numBins = 1025;     // bins of Tessal's 2048-point transform at 48 kHz
constexpr double binHz = 23.4375; // 48000 / 2048

/** FFT bin indices at 48 kHz; band b covers bins bandEdges[b] .. bandEdges[b+1]-1. */
constexpr int bandEdges[numBands + 1] = { 0,   2,   4,   5,   7,   10,  12,  14,  17,  19,  22,  25,  28,
                                          32,  35,  39,  43,  47,  52,  56,  61,  66,  72,  78,  84,  90,
                                          97,  104, 112, 120, 129, 138, 148, 158, 168, 180, 192, 204, 218,
                                          232, 247, 263, 280, 297, 316, 336, 357, 379, 403, 427, 453, 481,
                                          510, 541, 574, 609, 645, 684, 725, 768, 814, 862, 913, 967, 1025 };

constexpr double bandCentre (int b) noexcept
{
    return (bandEdges[b] + bandEdges[b + 1] - 1) * 0.5;
}

/** How one engine bin reads the band gains: gain = (1 - t)·g[band] + t·g[neighbour],
    or 1.0 when the bin lies beyond Tessal's range. */
struct BinWeight
{
    bool unity = true;
    int band = 0;
    int neighbour = 0;
    double t = 0.0;
};

/** Weight for a position s measured in 48 kHz Tessal bins: the band holding s,
    interpolated linearly towards the centre of the neighbouring band on the
    side of s. */
inline BinWeight weightAt (double s) noexcept
{
    BinWeight w;

    if (s >= numBins - 1)
        return w;

    int b = 0;

    while (b < numBands - 1 && s >= bandEdges[b + 1])
        ++b;

    const double centre = bandCentre (b);
    const int m = s < centre ? (b > 0 ? b - 1 : 0) : (b < numBands - 1 ? b + 1 : numBands - 1);

    w.unity = false;
    w.band = b;
    w.neighbour = m;
    w.t = m == b ? 0.0 : std::abs ((s - centre) / (bandCentre (m) - centre));
    return w;
}

inline float gainFor (const BinWeight& w, const float* bandGains) noexcept
{
    if (w.unity)
        return 1.0f;

    if (w.band == w.neighbour)
        return bandGains[w.band];

    return (float) ((1.0 - w.t) * (double) bandGains[w.band] + w.t * (double) bandGains[w.neighbour]);
}

} // namespace tessalBands

// The same layout under the names the network and the feature tool use.
inline constexpr int tessalNumBands = tessalBands::numBands;
inline constexpr const int (&tessalBandEdges)[tessalNumBands + 1] = tessalBands::bandEdges;

// Spreads the 64 band gains of one frame over the 1025 engine bins at sampleRate;
// bins beyond the network's 24 kHz range pass with 1.0.
inline void tessalGainsToBins (const float* g64, double sampleRate, float* out1025) noexcept
{
    for (int i = 0; i < tq::SpectralGrid::bins; ++i)
        out1025[i] = tessalBands::gainFor (
            tessalBands::weightAt (i * sampleRate / tq::SpectralGrid::fftSize / tessalBands::binHz), g64);
}
} // namespace family

#pragma once

#include <algorithm>
#include <cmath>

namespace family
{

// Band layout of the Tessal network: 64 bands over the 1025 bins of a
// 2048-point transform at 48 kHz. Band b covers bins
// tessalBandEdges[b] .. tessalBandEdges[b + 1] - 1.
inline constexpr int tessalNumBands = 64;
inline constexpr int tessalBandEdges[tessalNumBands + 1] = {
    0,   2,   4,   5,   7,   10,  12,  14,  17,  19,  22,  25,  28,  32,  35,  39,  43,
    47,  52,  56,  61,  66,  72,  78,  84,  90,  97,  104, 112, 120, 129, 138, 148, 158,
    168, 180, 192, 204, 218, 232, 247, 263, 280, 297, 316, 336, 357, 379, 403, 427, 453,
    481, 510, 541, 574, 609, 645, 684, 725, 768, 814, 862, 913, 967, 1025
};

// Spreads the 64 band gains of one Tessal frame over the 1025 bins of the
// engine's 2048-point transform at sampleRate. Each bin is placed on the
// 48 kHz band grid (23.4375 Hz per Tessal bin) and interpolated linearly
// between the centre of its band and the centre of the neighbouring band on
// the side it lies; bins beyond the network's 24 kHz range pass with 1.0.
inline void tessalGainsToBins (const float* g64, double sampleRate, float* out1025) noexcept
{
    auto centre = [] (int b) { return (tessalBandEdges[b] + tessalBandEdges[b + 1] - 1) * 0.5; };

    int b = 0;
    for (int i = 0; i < 1025; ++i)
    {
        const double s = i * sampleRate / 2048.0 / 23.4375;

        if (s >= 1024.0)
        {
            out1025[i] = 1.0f;
            continue;
        }

        // s only grows with i, so the band search continues where it stopped.
        while (b < tessalNumBands - 1 && s >= tessalBandEdges[b + 1])
            ++b;

        const double cb = centre (b);
        const int m = s < cb ? std::max (b - 1, 0) : std::min (b + 1, tessalNumBands - 1);

        if (m == b)
        {
            out1025[i] = g64[b];
            continue;
        }

        const double t = std::abs ((s - cb) / (centre (m) - cb));
        out1025[i] = (float) ((1.0 - t) * (double) g64[b] + t * (double) g64[m]);
    }
}

} // namespace family

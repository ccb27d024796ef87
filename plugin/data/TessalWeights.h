#pragma once

// The trained weights of the Tessal network. The values live in
// plugin/data/tessal_weights.bin (little-endian float32, the arrays below
// concatenated in this order, row-major, one row per output); the build turns
// that file into the definitions (cmake/PluginData.cmake), so the source tree
// holds the numbers only once.

namespace family::tessal_weights
{

alignas (64) extern const float inW[256][240]; // input layer
alignas (64) extern const float inB[256];
alignas (64) extern const float g1Wih[768][256]; // first GRU, rows r, z, n
alignas (64) extern const float g1Whh[768][256];
alignas (64) extern const float g1Bih[768];
alignas (64) extern const float g1Bhh[768];
alignas (64) extern const float g2Wih[576][512]; // second GRU, input [x1, h1]
alignas (64) extern const float g2Whh[576][192];
alignas (64) extern const float g2Bih[576];
alignas (64) extern const float g2Bhh[576];
alignas (64) extern const float gainW[64][448]; // gain head, input [h2, h1]
alignas (64) extern const float gainB[64];
alignas (64) extern const float vadW[192]; // voice-activity head

inline constexpr int totalFloats = 892032;

} // namespace family::tessal_weights

#pragma once

#include <array>

// Long-term level of well-recorded speech, dB, in 32 logarithmic bands from
// 100 Hz to 12 kHz (band b spans 100 * e^(b * w) .. 100 * e^((b + 1) * w) Hz,
// w = ln(120) / 32). Only the shape matters: the voice stage compares it with the
// measured voice after removing the mean over the 300 Hz .. 3 kHz bands.
inline constexpr std::array<float, 32> toneTarget { -88.79f, 3.47f,   6.5f,    8.68f,  10.67f,  10.57f,  9.3f,
                                                    8.09f,   8.51f,   9.31f,   8.63f,  7.19f,   5.92f,   2.78f,
                                                    0.39f,   -1.2f,   -2.12f,  -3.09f, -3.43f,  -5.7f,   -8.03f,
                                                    -8.75f,  -10.41f, -11.19f, -12.0f, -13.22f, -14.99f, -17.33f,
                                                    -20.37f, -29.56f, -57.09f, -70.94f };

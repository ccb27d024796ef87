#!/usr/bin/python3
"""Writes LsaGainReference.h beside this script: gains of the engine's
per-bin estimator at middle signal-to-noise ratios, computed in double
precision with an exact exponential integral E1 (power series below 1,
continued fraction above) instead of the rational fits the kernels use.

The estimator: decision-directed a-priori SNR
    xi = alpha * prevClean / N + (1 - alpha) * max(gamma - 1, 0),  gamma = P / N
floored at -25 dB; the log-spectral-amplitude gain
    G_lsa = xi / (1 + xi) * exp(E1(v) / 2),  v = gamma * xi / (1 + xi)
and the speech-presence weighting with the prior absence q set by the
detector gain d:
    q = clamp(0.5 + 0.8 * (0.5 - d), 0.1, 0.9)
    p = 1 / (1 + q / (1 - q) * (1 + xi) * exp(-v))
    G = min(G_lsa, 1)^p * gmin^(1 - p), kept within [gmin, 1].

Only the standard library is used. Run: /usr/bin/python3 make_lsa_gain_reference.py
"""

import math
import os

EULER = 0.57721566490153286061


def e1(x):
    if x <= 1.0:
        total, term, k = 0.0, 1.0, 1
        while True:
            term *= -x / k
            add = -term / k
            total += add
            if abs(add) < 1e-18:
                break
            k += 1
        return -EULER - math.log(x) + total
    # Continued fraction, evaluated with the modified Lentz method.
    tiny = 1e-300
    b = x + 1.0
    c = 1.0 / tiny
    d = 1.0 / b
    h = d
    for i in range(1, 1000):
        a = -i * i
        b += 2.0
        d = 1.0 / (a * d + b)
        c = b + a / c
        delta = c * d
        h *= delta
        if abs(delta - 1.0) < 1e-16:
            break
    return h * math.exp(-x)


def gain(P, N, prev_clean, d, alpha, gmin):
    gamma = P / N
    xi = alpha * prev_clean / N + (1.0 - alpha) * max(gamma - 1.0, 0.0)
    xi = max(xi, 10.0 ** -2.5)
    gw = xi / (1.0 + xi)
    v = gamma * gw
    g_lsa = gw * math.exp(0.5 * e1(v))
    q = min(max(0.5 + 0.8 * (0.5 - d), 0.1), 0.9)
    p = 1.0 / (1.0 + q / (1.0 - q) * (1.0 + xi) * math.exp(-v))
    g = min(g_lsa, 1.0) ** p * gmin ** (1.0 - p)
    return min(max(g, gmin), 1.0)


def main():
    # Sanity of E1 against values in published tables.
    assert abs(e1(1.0) - 0.21938393439552027) < 1e-14
    assert abs(e1(0.5) - 0.55977359477616081) < 1e-14
    assert abs(e1(2.0) - 0.04890051070806112) < 1e-14

    rows = []
    noise = 0.01
    for gamma in (0.5, 1.0, 2.0, 4.0, 10.0):
        for prior in (0.1, 1.0, 3.0):          # prevClean / N
            for d in (0.2, 0.5, 0.9):
                for reduce in (0.6, 1.0):
                    gmin = 10.0 ** (-1.5 * reduce)
                    P, prev = gamma * noise, prior * noise
                    rows.append((P, noise, prev, d, 0.92, gmin, gain(P, noise, prev, d, 0.92, gmin)))

    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "LsaGainReference.h"), "w") as f:
        f.write("// Written by make_lsa_gain_reference.py (beside this file); do not edit.\n")
        f.write("#pragma once\n\nnamespace lsa_reference\n{\n")
        f.write("struct Row { float power, noise, prevClean, detectorGain, alphaDD, gainFloor; double gain; };\n\n")
        f.write("inline constexpr Row rows[] = {\n")
        for r in rows:
            f.write("    { %.9gf, %.9gf, %.9gf, %.9gf, %.9gf, %.9gf, %.17g },\n" % r)
        f.write("};\n} // namespace lsa_reference\n")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Compares the numpy feature port with the plug-in's C++ feature tool.

Builds a few held-out mixtures, runs both on them and prints the largest
differences per record section (features by group, target gains, voice
activity, masks).

    compare_features.py [--tool tools/tq-features] [--count 4]
"""

import argparse
import os

import numpy as np

import features as F
from make_data import AUDIO, Pool, mixture, records_cpp

HERE = os.path.dirname(os.path.abspath(__file__))

SECTIONS = [("band level", 0, 64), ("peakiness", 64, 128), ("pitch", 128, 176),
            ("floor", 176, 240), ("target gains", 240, 304), ("voice activity", 304, 305),
            ("band masks", 305, 369)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", default=os.path.join(HERE, "..", "build", "tools", "tq-features"),
                    help="the built tq-features program (with --features cpp)")
    ap.add_argument("--count", type=int, default=4)
    ap.add_argument("--seconds", type=float, default=6.0)
    args = ap.parse_args()

    speech = Pool(os.path.join(AUDIO, "speech.npz"), "valid")
    noise = Pool(os.path.join(AUDIO, "noise.npz"), "valid")
    clicks = Pool(os.path.join(AUDIO, "clicks.npz"), "valid")
    rng = np.random.default_rng(99)
    pairs = [mixture(rng, speech, noise, clicks, args.seconds)[:2] for _ in range(args.count)]
    cpp = records_cpp(pairs, args.tool)
    for i, ((m, c), rc) in enumerate(zip(pairs, cpp)):
        rn = F.records(m, c)
        n = min(len(rn), len(rc))
        print(f"mixture {i}: numpy {len(rn)} frames, C++ {len(rc)} frames")
        for name, a, b in SECTIONS:
            d = np.abs(rn[:n, a:b] - rc[:n, a:b])
            print(f"  {name:15s} max diff {d.max():.2e}  mean diff {d.mean():.2e}  "
                  f"frames differing by >1e-3: {(d.max(axis=1) > 1e-3).mean() * 100:.1f} %")


if __name__ == "__main__":
    main()

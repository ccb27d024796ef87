#!/usr/bin/python3
"""Writes PLACEHOLDER weights for the Tessal network to
plugin/data/tessal_weights.bin.

These are not trained values: they are small uniform random numbers drawn
the way a freshly initialised PyTorch model would be (linear layers and GRUs
in U(-1/sqrt(k), 1/sqrt(k)), k the fan-in or the GRU's hidden size), from a
fixed seed so the file is reproducible. They only let the product build and
run until the training pipeline exports the trained weights into the same
file, which replaces this placeholder.

Usage: /usr/bin/python3 training/make_placeholder_weights.py [OUT.bin]
"""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from reference_net import LAYOUT, save_weights  # noqa: E402

SEED = 20261216

# Bound k per array: fan-in for the linear layers, hidden size for the GRUs.
BOUND_FROM = {
    "inW": 240, "inB": 240,
    "g1Wih": 256, "g1Whh": 256, "g1Bih": 256, "g1Bhh": 256,
    "g2Wih": 192, "g2Whh": 192, "g2Bih": 192, "g2Bhh": 192,
    "gainW": 448, "gainB": 448,
    "vadW": 192,
}


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "plugin", "data", "tessal_weights.bin")
    rng = np.random.default_rng(SEED)
    weights = {}
    for name, shape in LAYOUT:
        bound = 1.0 / np.sqrt(BOUND_FROM[name])
        weights[name] = rng.uniform(-bound, bound, size=shape).astype(np.float32)
    save_weights(weights, out)
    print(f"wrote placeholder weights to {out}")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Writes tests/data/tessal_reference.bin, the expected output of the Tessal
network for the C++ test (tests/engine/TessalNetworkTest.cpp).

The weights are not the product's (those change with every training run) but
a fixed test set that the C++ test rebuilds bit for bit: value i of the
weight file (in file order) is (((hash(i) >> 9) & 2047) - 1024) * 2^-13, with
hash the integer mix below. Those values are exact in float32.

File layout, raw little-endian float32:
  FRAMES x 240   input features (smooth random walks in the features' ranges)
  FRAMES x 65    expected 64 gains and the vad of each frame, from
                 training/reference_net.py starting with zero GRU states
"""

import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "training"))
import reference_net  # noqa: E402

FRAMES = 240
SEED = 7


def test_weight_hash(index):
    x = np.asarray(index, dtype=np.uint32)
    x = x ^ (x >> np.uint32(16))
    x = x * np.uint32(0x7FEB352D)
    x = x ^ (x >> np.uint32(15))
    x = x * np.uint32(0x846CA68B)
    x = x ^ (x >> np.uint32(16))
    return x


def test_weights():
    h = test_weight_hash(np.arange(reference_net.TOTAL_FLOATS, dtype=np.uint32))
    values = (((h >> np.uint32(9)) & np.uint32(2047)).astype(np.int64) - 1024) * 2.0 ** -13
    return reference_net.split_weights(values.astype(np.float32))


def test_features(rng):
    """Feature tracks that drift slowly and jump now and then, like speech
    over noise does, inside the ranges the real features take."""
    steps = rng.normal(0.0, 0.08, size=(FRAMES, 240))
    jumps = (rng.random((FRAMES, 240)) < 0.03) * rng.normal(0.0, 0.6, size=(FRAMES, 240))
    walk = np.cumsum(steps + jumps, axis=0)
    f = np.empty((FRAMES, 240))
    f[:, 0:64] = np.clip(0.4 + 0.5 * np.tanh(walk[:, 0:64]), -1.0, 2.0)      # level
    f[:, 64:128] = np.clip(0.3 + 0.3 * walk[:, 64:128], 0.0, 1.8)            # peakiness
    f[:, 128:176] = np.tanh(walk[:, 128:176])                                # pitch correlation
    f[:, 176:240] = np.clip(np.abs(walk[:, 176:240]) * 0.5, 0.0, 2.0)        # level above floor
    return f.astype(np.float32)


def main():
    rng = np.random.default_rng(SEED)
    features = test_features(rng)
    gains, vad = reference_net.run(test_weights(), features)
    expected = np.concatenate([gains, vad[:, None]], axis=1).astype(np.float32)
    out = os.path.join(HERE, "tessal_reference.bin")
    np.concatenate([features.ravel(), expected.ravel()]).astype("<f4").tofile(out)
    print(f"wrote {out}: {FRAMES} frames; gains {gains.min():.3f}..{gains.max():.3f}, "
          f"vad {vad.min():.3f}..{vad.max():.3f}")


if __name__ == "__main__":
    main()

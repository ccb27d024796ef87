#!/usr/bin/python3
"""Checks tq-features against an independent numpy computation of its
targets, and reports its speed.

Usage: /usr/bin/python3 training/check_tq_features.py PATH/TO/tq-features

Builds a mixture of a synthetic voiced signal (with pauses) and noise, runs
the tool, and compares record count, target gains, voice labels and masks
with the same quantities computed here from numpy FFTs of the same frames
(2048 samples, hop 512, periodic square-root Hann, history starting from
silence). The features themselves come from the plug-in's own code; this
checks their value ranges and the silence values only.
"""

import os
import subprocess
import sys
import tempfile
import time

import numpy as np

BAND_EDGES = [0, 2, 4, 5, 7, 10, 12, 14, 17, 19, 22, 25, 28, 32, 35, 39, 43, 47, 52, 56, 61,
              66, 72, 78, 84, 90, 97, 104, 112, 120, 129, 138, 148, 158, 168, 180, 192, 204,
              218, 232, 247, 263, 280, 297, 316, 336, 357, 379, 403, 427, 453, 481, 510, 541,
              574, 609, 645, 684, 725, 768, 814, 862, 913, 967, 1025]
RECORD = 369


def band_energies(x):
    frames = len(x) // 512
    padded = np.concatenate([np.zeros(1536), x.astype(np.float64)])
    n = np.arange(2048)
    window = np.sqrt(0.5 - 0.5 * np.cos(2 * np.pi * n / 2048))
    out = np.zeros((frames, 64))
    for f in range(frames):
        spec = np.fft.fft(padded[f * 512:f * 512 + 2048] * window)
        p = np.abs(spec[:1025]) ** 2
        out[f] = [p[BAND_EDGES[b]:BAND_EDGES[b + 1]].sum() for b in range(64)]
    return out


def make_signals(seconds, rng):
    sr = 48000
    t = np.arange(int(seconds * sr)) / sr
    f0 = 140 + 30 * np.sin(2 * np.pi * 0.7 * t)
    phase = 2 * np.pi * np.cumsum(f0) / sr
    voiced = sum(np.sin(k * phase) / k for k in range(1, 25))
    envelope = (np.sin(2 * np.pi * 0.4 * t) > -0.2) * (0.5 + 0.5 * np.sin(2 * np.pi * 3 * t) ** 2)
    clean = 0.1 * voiced * envelope
    clean[: sr // 2] = 0.0                      # leading silence in both files
    noise = rng.normal(0.0, 0.01, size=t.shape)
    noise[: sr // 4] = 0.0                      # and digital silence in the mixture
    return (clean + noise).astype(np.float32), clean.astype(np.float32)


def main():
    tool = sys.argv[1]
    rng = np.random.default_rng(5)
    mix, clean = make_signals(12.0, rng)
    with tempfile.TemporaryDirectory() as tmp:
        paths = [os.path.join(tmp, name) for name in ("mix.f32", "clean.f32", "out.f32")]
        mix.astype("<f4").tofile(paths[0])
        clean.astype("<f4").tofile(paths[1])
        with open(os.path.join(tmp, "list.txt"), "w") as f:
            f.write("# one pair\n\n" + " ".join(paths) + "\n")
        start = time.time()
        subprocess.run([tool, os.path.join(tmp, "list.txt")], check=True)
        elapsed = time.time() - start
        records = np.fromfile(paths[2], dtype="<f4").reshape(-1, RECORD)

    frames = len(mix) // 512
    assert records.shape[0] == frames, (records.shape, frames)
    features, gains, vad, masks = records[:, :240], records[:, 240:304], records[:, 304], records[:, 305:]

    em, ec = band_energies(mix), band_energies(clean)
    expected_masks = (em / np.diff(BAND_EDGES) / 2.0 ** 20 > 1e-9).astype(np.float32)
    expected_gains = np.clip(np.sqrt(ec / np.maximum(em, 1e-30)), 0, 1)
    rms = np.sqrt((clean[: frames * 512].astype(np.float64).reshape(frames, 512) ** 2).mean(axis=1))
    expected_vad = (rms > max(10 ** (-50 / 20), rms.max() * 10 ** (-30 / 20))).astype(np.float32)

    counted = expected_masks > 0
    mask_mismatch = int((masks != expected_masks).sum())
    gain_error = float(np.abs(gains - expected_gains)[counted].max())
    vad_mismatch = int((vad != expected_vad).sum())
    print(f"{frames} frames in {elapsed:.2f} s ({frames / elapsed:.0f} frames/s including start-up)")
    print(f"mask mismatches {mask_mismatch}, largest gain error {gain_error:.2e}, vad mismatches {vad_mismatch}, "
          f"voiced frames {int(vad.sum())}")

    # Digital silence at the start: the features' floor values, masks off.
    silent = records[:3]
    ok = (np.allclose(silent[:, :64], -1, atol=1e-5) and np.allclose(silent[:, 64:128], -6, atol=1e-5)
          and (silent[:, 305:] == 0).all())
    ok = ok and mask_mismatch <= 2 and gain_error < 1e-3 and vad_mismatch == 0
    ok = ok and np.isfinite(features).all() and (gains >= 0).all() and (gains <= 1).all()
    print("OK" if ok else "FAILED")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())

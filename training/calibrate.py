#!/usr/bin/python3
"""Scales the voice-activity head so the engine's 0.9 threshold sits at a chosen
operating point.

The head is sigmoid(vadW . h2 + 0.17082103) with a fixed constant, so the only
calibration available without changing the network is a factor k on vadW
(temperature scaling): speech is declared when vadW . h2 > (logit(0.9) - c) / k.
k is chosen on training-speaker mixtures (never the held-out ones) so that the
given share of their non-speech frames stays below 0.9. The result is written
as a new checkpoint.

    calibrate.py IN.pt OUT.pt --shards data/shards2 --count 4 --nonspeech-below 0.93
"""

import argparse
import glob
import os

import numpy as np
import torch

from model import VAD_BIAS, Tessal


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("ckpt_in")
    ap.add_argument("ckpt_out")
    ap.add_argument("--shards", required=True)
    ap.add_argument("--count", type=int, default=4)
    ap.add_argument("--nonspeech-below", type=float, default=0.93)
    args = ap.parse_args()

    torch.set_num_threads(1)
    ck = torch.load(args.ckpt_in)
    model = Tessal()
    model.load_state_dict(ck["model"])
    paths = sorted(glob.glob(os.path.join(args.shards, "train_*.npz")))[-args.count:]
    scores, labels = [], []
    w = model.vadW.detach().clone()
    for p in paths:
        r = np.load(p)["records"]
        with torch.no_grad():
            x1 = torch.tanh(model.inp(torch.from_numpy(r[:, :, :240])))
            o1, _ = model.gru1(x1)
            o2, _ = model.gru2(torch.cat([x1, o1], dim=-1))
            scores.append((o2 @ w).numpy().ravel())
        labels.append(r[:, :, 304].ravel() > 0.5)
    s, lab = np.concatenate(scores), np.concatenate(labels)
    cut = np.quantile(s[~lab], args.nonspeech_below)
    target = np.log(0.9 / 0.1) - VAD_BIAS
    if cut <= 0:
        raise SystemExit(f"the chosen cut {cut:.3f} is not positive; no scaling can place it")
    k = float(target / cut)
    p = lambda kk: 1 / (1 + np.exp(-(kk * s + VAD_BIAS)))
    print(f"{len(paths)} shards, {len(s)} frames: k = {k:.3f}")
    for kk, name in [(1.0, "before"), (k, "after")]:
        q = p(kk)
        print(f"  {name}: speech frames > 0.9 {np.mean(q[lab] > 0.9):.3f}, "
              f"non-speech frames < 0.9 {np.mean(q[~lab] < 0.9):.3f}")
    with torch.no_grad():
        model.vadW.mul_(k)
    ck["model"] = model.state_dict()
    ck["vad_scale"] = k
    torch.save(ck, args.ckpt_out)


if __name__ == "__main__":
    main()

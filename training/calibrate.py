#!/usr/bin/python3
"""Scales the voice-activity head so the engine's 0.9 threshold sits at a chosen
operating point, and optionally sharpens the band gains (sharpen_gains).

The head is sigmoid(vadW . h2 + 0.17082103) with a fixed constant, so the only
calibration available without changing the network is a factor k on vadW
(temperature scaling): speech is declared when vadW . h2 > (logit(0.9) - c) / k.
k is chosen on training-speaker mixtures (never the held-out ones) so that the
given share of their non-speech frames stays below 0.9. The result is written
as a new checkpoint.

    calibrate.py IN.pt OUT.pt --shards data/shards2 --count 4 --nonspeech-below 0.93 \
        --gain-scale 1.5 --gain-bias 0.5
"""

import argparse
import glob
import os

import numpy as np
import torch

from model import VAD_BIAS, Tessal


def choose_scale(scores, is_speech, nonspeech_below):
    """The factor k on vadW that puts the 0.9 threshold at the given share of
    the non-speech frames' scores (vadW . h2). When that share of the
    non-speech scores is already at or below zero, no k places the threshold
    there and every k > 0 keeps at least that share below 0.9; k is then the
    one of 1, 1.4, 2, ... 32 that gets most frames right on both sides (speech
    above 0.9 plus non-speech below it)."""
    threshold = np.log(0.9 / 0.1)  # the logit of 0.9
    cut = float(np.quantile(scores[~is_speech], nonspeech_below))
    if cut > 0:
        return float((threshold - VAD_BIAS) / cut), cut
    best, best_k = -1.0, 1.0
    for k in 2.0 ** (np.arange(11) / 2):
        logit = k * scores + VAD_BIAS
        right = np.mean(logit[is_speech] > threshold) + np.mean(logit[~is_speech] < threshold)
        if right > best + 1e-9:
            best, best_k = right, float(k)
    return best_k, cut


def sharpen_gains(model, scale, bias):
    """Makes the band gains more decisive: each gain sigmoid(z) becomes
    sigmoid(scale * z + bias), by scaling the gain head's weights and bias.
    The engine reads the gains as how likely each band holds speech, and on
    the development clips it does best when they lean further towards 0 and 1,
    and a little towards speech, than the loss that trained them makes them."""
    with torch.no_grad():
        model.gain.weight.mul_(scale)
        model.gain.bias.mul_(scale).add_(bias)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("ckpt_in")
    ap.add_argument("ckpt_out")
    ap.add_argument("--shards", required=True)
    ap.add_argument("--count", type=int, default=4)
    ap.add_argument("--nonspeech-below", type=float, default=0.93)
    ap.add_argument("--gain-scale", type=float, default=1.0, help="factor on the gain head's logits")
    ap.add_argument("--gain-bias", type=float, default=0.0, help="added to the gain head's logits after scaling")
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
    k, cut = choose_scale(s, lab, args.nonspeech_below)
    p = lambda kk: 1 / (1 + np.exp(-(kk * s + VAD_BIAS)))
    print(f"{len(paths)} shards, {len(s)} frames: k = {k:.3f}"
          + ("" if cut > 0 else f" (the {args.nonspeech_below:.2f} share of non-speech scores is {cut:.3f}, "
                                "below 0.9 at every scale; k chosen for the most frames right)"))
    for kk, name in [(1.0, "before"), (k, "after")]:
        q = p(kk)
        print(f"  {name}: speech frames > 0.9 {np.mean(q[lab] > 0.9):.3f}, "
              f"non-speech frames < 0.9 {np.mean(q[~lab] < 0.9):.3f}")
    with torch.no_grad():
        model.vadW.mul_(k)
    sharpen_gains(model, args.gain_scale, args.gain_bias)
    if args.gain_scale != 1.0 or args.gain_bias != 0.0:
        print(f"gain logits: x {args.gain_scale:g} + {args.gain_bias:g}")
    ck["model"] = model.state_dict()
    ck["vad_scale"] = k
    ck["gain_logits"] = (args.gain_scale, args.gain_bias)
    ck["nonspeech_below"] = args.nonspeech_below
    torch.save(ck, args.ckpt_out)


if __name__ == "__main__":
    main()

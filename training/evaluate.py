#!/usr/bin/python3
"""Scores Tessal and RNNoise 0.2 on the held-out mixtures.

Figures: voice-activity ROC AUC; the share of speech frames above the engine's
speech threshold 0.9 and of non-speech frames below it; Tessal's band-gain
error. RNNoise runs on the same mixtures through rnnoise_vad (480-sample
frames); each Tessal frame takes the RNNoise frame whose analysis window has
the nearest centre.
"""

import argparse
import glob
import json
import os
import subprocess
import tempfile

import numpy as np
import torch

from model import Tessal, load_bin
from train import roc_auc

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
THRESHOLD = 0.9


def build_rnnoise_tool(out):
    src = os.path.join(HERE, "rnnoise_vad.c")
    inc = os.path.join(REPO, ".deps", "rnnoise", "include")
    lib = os.path.join(REPO, ".deps", "rnnoise", "lib", "librnnoise.a")
    subprocess.run(["gcc", "-O2", "-o", out, src, "-I", inc, lib, "-lm"], check=True)


def rnnoise_vad(tool, mix, tmp):
    path = os.path.join(tmp, "mix.f32")
    mix.astype("<f4").tofile(path)
    out = subprocess.run([tool, path], capture_output=True, text=True, check=True).stdout
    return np.array([float(v) for v in out.split()])


def align(rn, frames):
    centre = 512 * (np.arange(frames) + 1) - 1024
    idx = np.clip(np.round(centre / 480.0).astype(int), 0, len(rn) - 1)
    return rn[idx]


def figures(vad, label, strict_noise):
    speech = label > 0.5
    return dict(auc=roc_auc(vad, label),
                speech_above=float((vad[speech] > THRESHOLD).mean()),
                nonspeech_below=float((vad[~speech] < THRESHOLD).mean()),
                noise_only_below=float((vad[strict_noise] < THRESHOLD).mean()))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--weights", default=os.path.join(REPO, "plugin", "data", "tessal_weights.bin"))
    ap.add_argument("--out", default=os.path.join(HERE, "data", "eval.json"))
    ap.add_argument("--shards", default=os.path.join(HERE, "data", "shards"))
    args = ap.parse_args()

    model = Tessal()
    w = load_bin(args.weights)
    with torch.no_grad():
        model.inp.weight.copy_(torch.from_numpy(w["inW"])); model.inp.bias.copy_(torch.from_numpy(w["inB"]))
        model.gru1.weight_ih_l0.copy_(torch.from_numpy(w["g1Wih"])); model.gru1.weight_hh_l0.copy_(torch.from_numpy(w["g1Whh"]))
        model.gru1.bias_ih_l0.copy_(torch.from_numpy(w["g1Bih"])); model.gru1.bias_hh_l0.copy_(torch.from_numpy(w["g1Bhh"]))
        model.gru2.weight_ih_l0.copy_(torch.from_numpy(w["g2Wih"])); model.gru2.weight_hh_l0.copy_(torch.from_numpy(w["g2Whh"]))
        model.gru2.bias_ih_l0.copy_(torch.from_numpy(w["g2Bih"])); model.gru2.bias_hh_l0.copy_(torch.from_numpy(w["g2Bhh"]))
        model.gain.weight.copy_(torch.from_numpy(w["gainW"])); model.gain.bias.copy_(torch.from_numpy(w["gainB"]))
        model.vadW.copy_(torch.from_numpy(w["vadW"]))

    tv, rv, lab, strict, gerr, gabs, gcount = [], [], [], [], 0.0, 0.0, 0.0
    unity_err = 0.0
    frames = 0
    with tempfile.TemporaryDirectory() as tmp:
        tool = os.path.join(tmp, "rnnoise_vad")
        build_rnnoise_tool(tool)
        for path in sorted(glob.glob(os.path.join(args.shards, "valid_*.npz"))):
            d = np.load(path)
            recs, mixes = d["records"], d["mix"]
            with torch.no_grad():
                g, v, _ = model(torch.from_numpy(recs[:, :, :240]))
            g, v = g.numpy(), v.numpy()
            for u in range(len(recs)):
                r = recs[u]
                n = len(r)
                tg, label, mask = r[:, 240:304], r[:, 304], r[:, 305:369]
                tv.append(v[u])
                lab.append(label)
                # Noise-only frames: no speech energy in any band counted.
                strict.append((label < 0.5) & ((tg * mask).max(axis=1) < 0.05))
                gerr += float((((g[u] - tg) ** 2) * mask).sum())
                gabs += float((np.abs(g[u] - tg) * mask).sum())
                unity_err += float((((1.0 - tg) ** 2) * mask).sum())
                gcount += float(mask.sum())
                rv.append(align(rnnoise_vad(tool, mixes[u], tmp), n))
                frames += n
    tv, rv, lab, strict = (np.concatenate(a) for a in (tv, rv, lab, strict))
    res = dict(
        frames=frames, minutes=frames * 512 / 48000 / 60,
        speech_frames=int((lab > 0.5).sum()), noise_only_frames=int(strict.sum()),
        tessal=figures(tv, lab, strict), rnnoise=figures(rv, lab, strict),
        tessal_gain_rmse=float(np.sqrt(gerr / gcount)), tessal_gain_mae=float(gabs / gcount),
        unity_gain_rmse=float(np.sqrt(unity_err / gcount)),
    )
    with open(args.out, "w") as f:
        json.dump(res, f, indent=1)
    print(json.dumps(res, indent=1))
    print("\n| Figure | Tessal | RNNoise 0.2 |\n|---|---|---|")
    for k, name in [("auc", "voice-activity ROC AUC"),
                    ("speech_above", "speech frames with VAD > 0.9"),
                    ("nonspeech_below", "non-speech frames with VAD < 0.9"),
                    ("noise_only_below", "noise-only frames with VAD < 0.9")]:
        print(f"| {name} | {res['tessal'][k]:.3f} | {res['rnnoise'][k]:.3f} |")
    print(f"| band-gain RMSE (masked bands) | {res['tessal_gain_rmse']:.3f} | n/a |")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Writes a trained checkpoint as the plug-in's weight file and checks it.

The file is raw little-endian float32, no header: the 13 arrays in the
plug-in's order. The check runs the plug-in's per-frame equations in numpy on
the exported file and compares them with the PyTorch model over a few hundred
frames of held-out features.
"""

import argparse
import datetime
import glob
import json
import os
import subprocess

import numpy as np
import torch

from model import TOTAL, Tessal, load_bin, reference_inference

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)


def allowed_diff(arrays):
    """Largest gain and voice-activity differences the export check accepts.
    Both sides run in float32 in a different order of operations, so the
    recurrent states they feed to the heads differ by rounding (a few 1e-8 per
    state over a few hundred frames). Each head adds up its states weighted by
    its row of weights, so the rounding that reaches a head's logit grows with
    that row's absolute sum: calibration multiplies the rows, and runs that
    start from calibrated weights keep them large (a voice-activity row of
    16,000 gave a difference of 2.6e-4 at k = 2.55). The limit is 1e-7 times
    the largest row sum, and never below 1e-4. A misplaced or mis-shaped array
    is off by far more."""
    a = dict(arrays)
    row_sum = lambda w: float(np.abs(np.asarray(w, np.float64)).reshape(-1, w.shape[-1]).sum(axis=1).max())
    return max(1e-4, 1e-7 * row_sum(a["gainW"])), max(1e-4, 1e-7 * row_sum(a["vadW"]))


def calibration_note(ck):
    """What calibrate.py did to the checkpoint, for the weight file's note."""
    lines = ""
    if "vad_scale" in ck:
        share = ck.get("nonspeech_below", 0.93)
        lines += (f"Voice-activity head scaled by k = {ck['vad_scale']:.3f} (calibrate.py on fresh training-speaker "
                  f"mixtures) so that 0.9 leaves {share * 100:.0f} % of their non-speech frames below it.\n")
    scale, bias = ck.get("gain_logits", (1.0, 0.0))
    if scale != 1.0 or bias != 0.0:
        lines += f"Band-gain logits multiplied by {scale:g}, then {bias:+g} added (calibrate.py --gain-scale, --gain-bias).\n"
    return lines


def averaged_note(ck):
    """Says when the weights are a running mean over the run's last part."""
    a = ck.get("args", {})
    if a.get("average_from", 1.0) >= 1.0 or not ck.get("averaged"):
        return ""
    return (f"\nWeights: mean of {ck['averaged']} samples, one every {a['average_every']} steps "
            f"from {a['average_from'] * 100:.0f} % of the budget on (learning rate held at its end value)")


def gain_loss_note(a):
    """Says when the gain loss was not the plain square-root error: the
    cross-entropy form, bands weighed by the mixture's energy, or the
    engine stand-in's output error added."""
    note = "; gain loss: cross-entropy against the ideal gains" if a.get("gain_loss", "sqrt") == "kl" else ""
    gamma = a.get("energy_weight", 0.0)
    note += f"; gain loss weighted by band energy^{gamma:g}" if gamma > 0 else ""
    w = a.get("engine_weight", 0.0)
    return note + (f"; plus {w:g} x the Auto-mode stand-in's output error (dB)" if w > 0 else "")


def regularisation_note(a):
    """Names the dropout and weight decay of the run, when it used them."""
    note = f"; dropout {a['dropout']:g} in training" if a.get("dropout", 0.0) > 0 else ""
    return note + (f"; weight decay {a['weight_decay']:g}" if a.get("weight_decay", 0.0) > 0 else "")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ckpt", default=os.path.join(HERE, "data", "checkpoints", "final.pt"))
    ap.add_argument("--out", default=os.path.join(REPO, "plugin", "data", "tessal_weights.bin"))
    ap.add_argument("--frames", type=int, default=400)
    ap.add_argument("--command", default="training/run.sh")
    ap.add_argument("--remark", default="", help="free text added to the note")
    args = ap.parse_args()

    ck = torch.load(args.ckpt)
    model = Tessal()
    model.load_state_dict(ck["model"])
    arrays = model.arrays()
    flat = np.concatenate([a.ravel() for _, a in arrays]).astype("<f4")
    assert flat.size == TOTAL
    os.makedirs(os.path.dirname(args.out), exist_ok=True)
    # Checked from a side file, which replaces the output only once it passes,
    # so a refused export never leaves its weights in the plug-in's place.
    tmp = args.out + ".new"
    flat.tofile(tmp)

    shards = sorted(glob.glob(os.path.join(HERE, "data", "shards", "valid_*.npz"))) or \
        sorted(glob.glob(os.path.join(HERE, "data", "shards", "train_*.npz")))
    feats = np.load(shards[0])["records"][0, :args.frames, :240]
    with torch.no_grad():
        g, v, _ = model(torch.from_numpy(feats)[None])
    g, v = g[0].numpy(), v[0].numpy()
    rg, rv = reference_inference(load_bin(tmp), feats)
    err_g = float(np.abs(rg - g).max())
    err_v = float(np.abs(rv - v).max())
    print(f"numpy inference on the exported file vs PyTorch over {len(feats)} frames: "
          f"max |gain diff| {err_g:.2e}, max |vad diff| {err_v:.2e}")
    tol_g, tol_v = allowed_diff(arrays)
    if not (err_g < tol_g and err_v < tol_v):
        os.remove(tmp)
        raise SystemExit(f"exported weights do not reproduce the model (limits {tol_g:.1e}, {tol_v:.1e}); "
                         f"{args.out} left as it was")
    os.replace(tmp, args.out)

    a = ck["args"]
    try:
        commit = subprocess.run(["git", "-C", REPO, "rev-parse", "--short", "HEAD"],
                                capture_output=True, text=True).stdout.strip()
    except Exception:
        commit = "?"
    src = json.load(open(os.path.join(HERE, "data", "audio", "sources.json")))
    mins = {s: sum(v["minutes"] for v in src.values() if v["kind"] == "speech" and v["split"] == s)
            for s in ("train", "valid")}
    train_shards = sorted(glob.glob(os.path.join(HERE, "data", "shards", "train_*.npz")))
    valid_shards = sorted(glob.glob(os.path.join(HERE, "data", "shards", "valid_*.npz")))
    shard_min = lambda paths: sum(np.load(p)["records"].shape[0] * np.load(p)["records"].shape[1]
                                  for p in paths) * 512 / 48000 / 60
    note = f"""Tessal network weights: raw little-endian float32, no header, {TOTAL} values
(inW 256x240, inB 256, g1Wih 768x256, g1Whh 768x256, g1Bih 768, g1Bhh 768,
g2Wih 576x512, g2Whh 576x192, g2Bih 576, g2Bhh 576, gainW 64x448, gainB 64, vadW 192).

Produced by: {args.command}   (training code at commit {commit})
Date: {datetime.datetime.utcnow().strftime('%Y-%m-%d %H:%M UTC')}
Seed: {a['seed']}; budget {a['minutes']} min; batch {a['batch']} x {a['seq']} frames; lr {a['lr']} -> {a['lr_end']}; VAD loss weight {a['vad_weight']}{gain_loss_note(a)}{regularisation_note(a)}
Trained: {ck['step']} steps, {ck['frames']} frames, {ck['elapsed'] / 60:.1f} min wall time{averaged_note(ck)}
Data: speech and noise from Debian packages (see training/README.md), mixed at 48 kHz;
speech {mins['train']:.1f} min for training, {mins['valid']:.1f} min held out (whole speakers);
mixtures {shard_min(train_shards):.1f} min in {len(train_shards)} training shards, {shard_min(valid_shards):.1f} min held out.
Check: numpy per-frame inference on this file matches PyTorch within {max(err_g, err_v):.1e}.
""" + calibration_note(ck) + (args.remark + "\n" if args.remark else "")
    with open(os.path.splitext(args.out)[0] + ".txt", "w") as f:
        f.write(note)
    print(note)


if __name__ == "__main__":
    main()

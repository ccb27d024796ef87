#!/usr/bin/python3
"""Trains Tessal on the shards written by make_data.py.

Utterances are cut into sequences trained with truncated back-propagation
(the recurrent state carries over between the pieces of one utterance). The
run is bounded by wall time; the learning rate decays with the fraction of
that time used. A checkpoint is written every few minutes and an interrupted
run resumes from it. New shards that appear while training are picked up at
the next pass over the data. --init-from starts a fresh run from an existing
weight file instead of random weights.
"""

import argparse
import glob
import math
import os
import time

import numpy as np
import torch

from calibrate import sharpen_gains
from engine_proxy import engine_gains, output_error_db
from features import BAND_WIDTHS, level_db
from model import Tessal, load_bin
import npz_map

HERE = os.path.dirname(os.path.abspath(__file__))


def gain_loss(pred, target, mask, weight=None):
    """Squared plus weighted fourth-power error on the gains' square roots
    (masked; optionally weighted per frame and band)."""
    d = torch.sqrt(pred + 1e-8) - torch.sqrt(target + 1e-8)
    d2 = d * d
    return _masked_mean(d2 + 10.0 * d2 * d2, mask, weight)


def _masked_mean(e, mask, weight):
    """Mean of the per-band errors e over the counted bands, each optionally
    weighted."""
    e = e * mask
    if weight is not None:
        e = e * weight
    return e.sum() / mask.sum().clamp(min=1.0)


_LOG_WIDTHS = torch.log(torch.from_numpy(BAND_WIDTHS.astype(np.float32)))


def energy_weights(levels, mask, gamma):
    """Weights that grow with the mixture's band energy to the power gamma,
    scaled to a mean of 1 over each window's counted bands. A gain error in a
    loud band changes the output far more than one in a quiet band, so this
    brings the loss closer to what the output's signal-to-distortion ratio
    sees. levels are the features' band levels (features.level_feature)."""
    log_e = level_db(levels) * (math.log(10.0) / 10.0) + _LOG_WIDTHS
    log_w = gamma * log_e
    log_w = log_w - log_w.amax(dim=(1, 2), keepdim=True)  # no overflow
    w = torch.exp(log_w) * mask
    mean = w.sum(dim=(1, 2), keepdim=True) / mask.sum(dim=(1, 2), keepdim=True).clamp(min=1.0)
    return w / mean.clamp(min=1e-30)


def gain_kl(pred, target, mask, weight=None):
    """Cross-entropy of the gains against the ideal gains taken as
    probabilities, less the targets' own entropy, so a perfect prediction
    costs 0 (masked; optionally weighted per frame and band). Through the
    sigmoid its gradient is the plain difference pred - target, which does
    not fade where the gains sit near 0 or 1 as the square-root error's does."""
    p = pred.clamp(1e-6, 1 - 1e-6)
    t = target.clamp(1e-6, 1 - 1e-6)
    return _masked_mean(t * torch.log(t / p) + (1 - t) * torch.log((1 - t) / (1 - p)), mask, weight)


GAIN_LOSSES = {"sqrt": gain_loss, "kl": gain_kl}


def vad_loss(pred, label, pos_weight=1.0):
    """Binary cross-entropy; pos_weight > 1 makes missed speech cost more, which
    moves confident speech output above the engine's 0.9 threshold sooner."""
    p = pred.clamp(1e-6, 1 - 1e-6)
    return -(pos_weight * label * torch.log(p) + (1 - label) * torch.log(1 - p)).mean()


def temper_heads(model, gain, vad):
    """Divides the gain head's logits by gain and the voice-activity weights by
    vad. Weights that went through calibration are steep (the gains sit at 0
    or 1, where their loss has almost no gradient); tempering softens them so
    a run that starts from them can move them again. Calibration after the
    run sets the voice-activity scale afresh."""
    sharpen_gains(model, 1.0 / gain, 0.0)
    with torch.no_grad():
        model.vadW.div_(vad)


def load_shards(pattern, known):
    for path in sorted(glob.glob(pattern)):
        if path not in known and not path.endswith(".tmp.npz"):
            try:
                # Mapped, so side-by-side runs share one copy of the shards.
                known[path] = npz_map.member(path, "records")
            except Exception:
                pass  # still being written
    return known


def roc_auc(score, label):
    order = np.argsort(score, kind="mergesort")
    ranks = np.empty(len(score))
    ranks[order] = np.arange(1, len(score) + 1)
    # Ties get their average rank.
    s = score[order]
    i = 0
    while i < len(s):
        j = i
        while j + 1 < len(s) and s[j + 1] == s[i]:
            j += 1
        if j > i:
            ranks[order[i:j + 1]] = (i + j + 2) / 2.0
        i = j + 1
    pos = label > 0.5
    npos, nneg = pos.sum(), (~pos).sum()
    if npos == 0 or nneg == 0:
        return float("nan")
    return float((ranks[pos].sum() - npos * (npos + 1) / 2) / (npos * nneg))


def add_to_average(average, weights, count):
    """Folds one more sample of the weights into a running mean that holds
    count - 1 samples so far (None before the first); returns the mean."""
    with torch.no_grad():
        if average is None:
            return {k: t.detach().clone() for k, t in weights.items()}
        for k, t in weights.items():
            average[k] += (t - average[k]) / count
    return average


def piece_starts(frames, seq):
    """Start frames of the back-propagation windows of one utterance. The
    windows must tile the utterance: a length that does not divide it would
    leave every utterance's last frames untrained, and always the same ones."""
    if seq < 1 or frames % seq:
        raise ValueError(f"--seq {seq} does not divide the utterances' {frames} frames")
    return range(0, frames, seq)


def run_model(model, recs, batch=16):
    """Runs whole utterances; returns gains and vad as numpy arrays."""
    g_all, v_all = [], []
    was_training = model.training
    model.eval()
    with torch.no_grad():
        for i in range(0, len(recs), batch):
            x = torch.from_numpy(recs[i:i + batch, :, :240])
            g, v, _ = model(x)
            g_all.append(g.numpy())
            v_all.append(v.numpy())
    model.train(was_training)
    return np.concatenate(g_all), np.concatenate(v_all)


def validate(model, recs):
    g, v = run_model(model, recs)
    tg = recs[:, :, 240:304]
    lab = recs[:, :, 304]
    mask = recs[:, :, 305:369]
    gl = gain_loss(torch.from_numpy(g), torch.from_numpy(tg), torch.from_numpy(mask)).item()
    vl = vad_loss(torch.from_numpy(v), torch.from_numpy(lab)).item()
    return dict(gain_loss=gl, vad_loss=vl, auc=roc_auc(v.ravel(), lab.ravel()),
                speech_above=float((v[lab > 0.5] > 0.9).mean()),
                noise_below=float((v[lab < 0.5] < 0.9).mean()))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--shards", default=os.path.join(HERE, "data", "shards"))
    ap.add_argument("--ckpt", default=os.path.join(HERE, "data", "checkpoints"))
    ap.add_argument("--minutes", type=float, default=65.0, help="training wall-time budget")
    ap.add_argument("--seq", type=int, default=250, help="frames per back-propagation window")
    ap.add_argument("--batch", type=int, default=32)
    ap.add_argument("--lr", type=float, default=1e-3)
    ap.add_argument("--lr-end", type=float, default=1e-4)
    ap.add_argument("--energy-weight", type=float, default=0.0,
                    help="weigh each band's gain error by the mixture's band energy to this "
                         "power (0 = all counted bands alike)")
    ap.add_argument("--gain-loss", choices=sorted(GAIN_LOSSES), default="sqrt",
                    help="sqrt: error on the gains' square roots; kl: cross-entropy against the ideal gains")
    ap.add_argument("--vad-weight", type=float, default=1.0)
    ap.add_argument("--vad-pos-weight", type=float, default=1.0)
    ap.add_argument("--temper-gain", type=float, default=1.0,
                    help="divides the starting weights' gain-head logits (a head sharpened by earlier calibrations learns again)")
    ap.add_argument("--temper-vad", type=float, default=1.0,
                    help="divides the starting weights' voice-activity weights (calibration sets their scale afresh)")
    ap.add_argument("--engine-weight", type=float, default=0.0,
                    help="weight of the output error (dB) of a stand-in for the engine's Auto mode "
                         "(engine_proxy.py) driven by the network's outputs")
    ap.add_argument("--engine-sharpen-scale", type=float, default=2.0,
                    help="the gain sharpening calibrate.py will build in, as the stand-in sees it")
    ap.add_argument("--engine-sharpen-bias", type=float, default=1.0)
    ap.add_argument("--dropout", type=float, default=0.0, help="dropout in training (not in the plug-in)")
    ap.add_argument("--weight-decay", type=float, default=0.0, help="decoupled weight decay (AdamW)")
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--seed", type=int, default=20261216)
    ap.add_argument("--init-from", default="",
                    help="weight file to start from (e.g. plugin/data/tessal_weights.bin) when no checkpoint exists")
    ap.add_argument("--average-from", type=float, default=1.0,
                    help="fraction of the budget after which the weights are averaged (1 = off); "
                         "the learning rate decays to --lr-end by then and holds there")
    ap.add_argument("--average-every", type=int, default=20, help="steps between averaged samples")
    ap.add_argument("--save-every", type=float, default=3.0, help="minutes between checkpoints")
    ap.add_argument("--valid-every", type=float, default=10.0, help="minutes between validations")
    args = ap.parse_args()
    if args.temper_gain <= 0 or args.temper_vad <= 0:
        ap.error("--temper-gain and --temper-vad must be above 0")
    if not 0.0 < args.average_from <= 1.0 or args.average_every < 1:
        ap.error("--average-from must be in (0, 1] and --average-every at least 1")

    torch.set_num_threads(args.threads)
    torch.manual_seed(args.seed)
    rng = np.random.default_rng(args.seed)
    os.makedirs(args.ckpt, exist_ok=True)
    last = os.path.join(args.ckpt, "last.pt")

    model = Tessal(dropout=args.dropout)
    opt = torch.optim.AdamW(model.parameters(), lr=args.lr, weight_decay=args.weight_decay)
    elapsed, step, frames, best = 0.0, 0, 0, float("inf")
    # Running mean of the weights over the run's last part (stochastic weight
    # averaging): a flatter point that tends to hold up better on unseen voices.
    average, averaged = None, 0
    if not os.path.exists(last) and args.init_from:
        # Continue from earlier weights (the committed ones), so each run adds to the last.
        model.load_arrays(load_bin(args.init_from))
        temper_heads(model, args.temper_gain, args.temper_vad)
        print(f"starting from {args.init_from} (gain head / {args.temper_gain:g}, "
              f"voice-activity weights / {args.temper_vad:g})", flush=True)
    if os.path.exists(last):
        ck = torch.load(last)
        model.load_state_dict(ck["model"])
        opt.load_state_dict(ck["opt"])
        for grp in opt.param_groups:
            grp["weight_decay"] = args.weight_decay  # a checkpoint's own setting does not carry over
        elapsed, step, frames, best = ck["elapsed"], ck["step"], ck["frames"], ck["best"]
        average, averaged = ck.get("average"), ck.get("averaged", 0)
        rng = np.random.default_rng([args.seed, step])
        print(f"resumed at step {step}, {elapsed / 60:.1f} min, {frames} frames", flush=True)

    def save(path, weights=None):
        tmp = path + ".tmp"
        torch.save(dict(model=weights or model.state_dict(), opt=opt.state_dict(), elapsed=elapsed,
                        step=step, frames=frames, best=best, average=average, averaged=averaged,
                        args=vars(args)), tmp)
        os.replace(tmp, path)

    train = load_shards(os.path.join(args.shards, "train_*.npz"), {})
    valid = load_shards(os.path.join(args.shards, "valid_*.npz"), {})
    if not train:
        ap.error(f"no training shards in {args.shards}")
    try:
        piece_starts(next(iter(train.values())).shape[1], args.seq)
    except ValueError as e:
        ap.error(str(e))
    budget = args.minutes * 60.0
    t0 = time.time() - elapsed
    last_save = last_valid = time.time()
    epoch = 0
    while elapsed < budget:
        train = load_shards(os.path.join(args.shards, "train_*.npz"), train)
        # Utterances are picked across the shards in place (no joined copy, so
        # the data is held in memory once).
        shards = list(train.values())
        counts = np.array([len(a) for a in shards])
        starts = np.cumsum(counts) - counts
        order = rng.permutation(int(counts.sum()))
        epoch += 1
        print(f"pass {epoch}: {len(train)} shards, {int(counts.sum()) * shards[0].shape[1]} frames", flush=True)
        for i in range(0, len(order) - args.batch + 1, args.batch):
            pick = order[i:i + args.batch]
            which = np.searchsorted(starts, pick, side="right") - 1
            b = torch.from_numpy(np.stack([shards[k][j - starts[k]] for k, j in zip(which, pick)]))
            state = engine_state = None
            for s in piece_starts(b.shape[1], args.seq):
                frac = min(elapsed / (budget * args.average_from), 1.0)
                for grp in opt.param_groups:
                    grp["lr"] = args.lr * (args.lr_end / args.lr) ** frac
                x = b[:, s:s + args.seq]
                g, v, state = model(x[:, :, :240], state)
                state = tuple(h.detach() for h in state)
                mask = x[:, :, 305:369]
                weight = energy_weights(x[:, :, 0:64], mask, args.energy_weight) if args.energy_weight > 0 else None
                gl = GAIN_LOSSES[args.gain_loss](g, x[:, :, 240:304], mask, weight)
                vl = vad_loss(v, x[:, :, 304], args.vad_pos_weight)
                loss = 10.0 * gl + args.vad_weight * vl
                if args.engine_weight > 0:
                    out, energy, engine_state = engine_gains(x[:, :, 0:64], x[:, :, 176:240], g, v, engine_state,
                                                             sharpen=(args.engine_sharpen_scale,
                                                                      args.engine_sharpen_bias))
                    el = output_error_db(out, energy, x[:, :, 240:304], mask)
                    loss = loss + args.engine_weight * el
                opt.zero_grad()
                loss.backward()
                torch.nn.utils.clip_grad_norm_(model.parameters(), 5.0)
                opt.step()
                step += 1
                frames += x.shape[0] * x.shape[1]
                elapsed = time.time() - t0
                if args.average_from < 1.0 and elapsed >= budget * args.average_from \
                        and step % args.average_every == 0:
                    averaged += 1
                    average = add_to_average(average, model.state_dict(), averaged)
                if step % 10 == 0:
                    print(f"step {step} {elapsed / 60:.1f} min {frames / elapsed:.0f} fr/s "
                          f"lr {opt.param_groups[0]['lr']:.2e} gain {gl.item():.4f} vad {vl.item():.4f}"
                          + (f" engine {el.item():.2f} dB" if args.engine_weight > 0 else ""),
                          flush=True)
            now = time.time()
            if now - last_save > args.save_every * 60:
                save(last)
                last_save = now
            valid = load_shards(os.path.join(args.shards, "valid_*.npz"), valid)
            if valid and now - last_valid > args.valid_every * 60:
                vdata = np.concatenate(list(valid.values()))
                m = validate(model, vdata)
                print("valid " + " ".join(f"{k} {v:.4f}" for k, v in m.items()), flush=True)
                score = 10.0 * m["gain_loss"] + args.vad_weight * m["vad_loss"]
                if score < best:
                    best = score
                    save(os.path.join(args.ckpt, "best.pt"))
                last_valid = time.time()
                t0 += last_valid - now  # validation time does not count
            if elapsed >= budget:
                break
    save(last)
    save(os.path.join(args.ckpt, "final.pt"))
    valid = load_shards(os.path.join(args.shards, "valid_*.npz"), valid)
    if valid:
        m = validate(model, np.concatenate(list(valid.values())))
        print("final valid " + " ".join(f"{k} {v:.4f}" for k, v in m.items()), flush=True)
    if average is not None:
        save(os.path.join(args.ckpt, "average.pt"), average)
        print(f"averaged {averaged} samples into average.pt", flush=True)
        if valid:
            model.load_state_dict(average)
            m = validate(model, np.concatenate(list(valid.values())))
            print("average valid " + " ".join(f"{k} {v:.4f}" for k, v in m.items()), flush=True)
    print(f"done: {step} steps, {frames} frames, {elapsed / 60:.1f} min", flush=True)


if __name__ == "__main__":
    main()

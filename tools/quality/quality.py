#!/usr/bin/python3
"""Objective quality table for tq-denoise against a peer (ffmpeg afftdn).

For each noise recording and SNR, a mixture of clean speech and noise is
rendered by every configuration; the table gives, averaged over the noises:
  SI-SDR improvement (dB), the noise reduction in speech pauses (dB, how much
  quieter the pauses get) and the speech level change in speech (dB, output
  against the clean speech in frames where the speech is active).
"""
import argparse, glob, os, subprocess, sys, wave

import numpy as np

SR = 48000
SNRS = [0, 5, 10, 20]
LEAD = 2.0  # seconds of noise only before the speech starts (what Learned learns from)


def decode(path):
    """Any audio file to 48 kHz mono float, through ffmpeg."""
    fmt = ["-f", "g722"] if path.endswith(".g722") else []
    raw = subprocess.run(["ffmpeg", "-v", "error", *fmt, "-i", path, "-ac", "1", "-ar", str(SR),
                          "-f", "f32le", "-"], check=True, capture_output=True).stdout
    return np.frombuffer(raw, dtype="<f4").astype(np.float64)


def write_wav(path, x):
    pcm = np.clip(x, -1, 1).astype("<f4")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "f32le", "-ar", str(SR), "-ac", "1", "-i", "-",
                    "-c:a", "pcm_f32le", path], input=pcm.tobytes(), check=True)


def read_wav(path):
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-ac", "1", "-ar", str(SR), "-f", "f32le", "-"],
                         check=True, capture_output=True).stdout
    return np.frombuffer(raw, dtype="<f4").astype(np.float64)


def make_speech(folder, rng, seconds=24.0):
    files = sorted(glob.glob(os.path.join(folder, "*.g722")))
    rng.shuffle(files)
    parts, total = [np.zeros(int(LEAD * SR))], LEAD
    for f in files:
        x = decode(f)
        if len(x) < SR // 2:
            continue
        x = x / (np.sqrt(np.mean(x ** 2)) + 1e-12) * 0.08
        gap = np.zeros(int(rng.uniform(0.5, 1.2) * SR))
        parts += [x, gap]
        total += (len(x) + len(gap)) / SR
        if total >= seconds:
            break
    return np.concatenate(parts)


def speech_mask(clean, frame=960):
    n = len(clean) // frame
    e = np.array([np.mean(clean[i * frame:(i + 1) * frame] ** 2) for i in range(n)])
    peak = np.percentile(e[e > 0], 95) if np.any(e > 0) else 1.0
    active = e > peak * 10 ** (-35 / 10)
    silent = e < peak * 10 ** (-70 / 10)
    return np.repeat(active, frame), np.repeat(silent, frame), n * frame


def si_sdr(est, ref):
    ref = ref - ref.mean()
    est = est - est.mean()
    a = np.dot(est, ref) / (np.dot(ref, ref) + 1e-12)
    target = a * ref
    return 10 * np.log10(np.sum(target ** 2) / (np.sum((est - target) ** 2) + 1e-12))


def align(out, mix, search=4800):
    """Undo a peer's own delay: shift `out` to the lag that best matches the mixture."""
    a, b = mix[SR:SR * 11], out[SR - search:SR * 11 + search]
    if len(b) < len(a) + 2 * search:
        return out
    lag = int(np.argmax(np.correlate(b, a, mode="valid"))) - search
    if lag > 0:
        return np.concatenate([out[lag:], np.zeros(lag)])
    if lag < 0:
        return np.concatenate([np.zeros(-lag), out[:lag]])
    return out


def db(x):
    return 10 * np.log10(x + 1e-20)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--renderer", required=True)
    ap.add_argument("--speech", required=True)
    ap.add_argument("--noise", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--only", default="", help="run only the configurations whose name contains this text")
    ap.add_argument("--noises", default="fan4.ogg,transformer.ogg,machinerydrone01.ogg",
                    help="comma-separated noise files of the noise folder")
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    rng = np.random.default_rng(7)

    clean = make_speech(args.speech, rng)
    active, silent, n = speech_mask(clean)
    clean = clean[:n]
    noises = [os.path.join(args.noise, n) for n in args.noises.split(",") if os.path.exists(os.path.join(args.noise, n))]
    lead = int(LEAD * SR)
    learn = f"0-{LEAD - 0.2:.1f}"

    configs = [
        ("tq-denoise Auto, Tessal", ["--mode", "auto"]),
        ("tq-denoise Auto, RNNoise", ["--mode", "auto", "--engine", "rnnoise"]),
        ("tq-denoise Learned, Tessal", ["--learn", learn]),
        ("tq-denoise Learned, RNNoise", ["--learn", learn, "--engine", "rnnoise"]),
        ("ffmpeg afftdn (tracking)", None),
    ]
    configs = [c for c in configs if args.only in c[0]]
    results = {c[0]: {s: [] for s in SNRS} for c in configs}

    for noise_path in noises:
        noise = decode(noise_path)
        if len(noise) < SR:
            continue
        reps = int(np.ceil(n / len(noise)))
        noise = np.tile(noise, reps)[:n]
        for snr in SNRS:
            ps = np.mean(clean[active] ** 2)
            pn = np.mean(noise[active] ** 2) + 1e-20
            scaled = noise * np.sqrt(ps / pn / 10 ** (snr / 10))
            mix = clean + scaled
            peak = np.max(np.abs(mix))
            if peak > 0.98:
                mix, c_ref, noise_ref = mix * 0.98 / peak, clean * 0.98 / peak, scaled * 0.98 / peak
            else:
                c_ref, noise_ref = clean, scaled
            mix_path = os.path.join(args.work, "mix.wav")
            write_wav(mix_path, mix)
            base_sdr = si_sdr(mix, c_ref)
            for name, opts in configs:
                out_path = os.path.join(args.work, "out.wav")
                if opts is None:
                    subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", mix_path, "-af", "afftdn=tn=1",
                                    "-c:a", "pcm_f32le", out_path], check=True)
                else:
                    subprocess.run([args.renderer, *opts, mix_path, out_path], check=True, capture_output=True)
                out = align(read_wav(out_path)[:n], mix)
                pauses = silent.copy()
                pauses[:lead] = False  # the Learned runs learn here; judge the pauses between words
                results[name][snr].append((
                    si_sdr(out, c_ref) - base_sdr,
                    db(np.mean(mix[pauses] ** 2)) - db(np.mean(out[pauses] ** 2)),
                    db(np.mean(out[active] ** 2)) - db(np.mean(c_ref[active] ** 2)),
                ))
        print(f"done: {os.path.basename(noise_path)}", file=sys.stderr)

    print(f"Speech: {os.path.basename(args.speech.rstrip('/'))} voice prompts, {n / SR:.1f} s; "
          f"noises: {', '.join(os.path.basename(p) for p in noises)}")
    print()
    print("| Configuration | SNR in | SI-SDR gain | Noise cut in pauses | Speech level change |")
    print("|---|---|---|---|---|")
    for name, _ in configs:
        for snr in SNRS:
            r = np.array(results[name][snr])
            if len(r) == 0:
                continue
            m = r.mean(axis=0)
            print(f"| {name} | {snr} dB | {m[0]:+.1f} dB | {m[1]:.1f} dB | {m[2]:+.1f} dB |")


if __name__ == "__main__":
    main()

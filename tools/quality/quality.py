#!/usr/bin/python3
"""Objective quality tables for tq-denoise and peer denoisers on real speech
and real noise the speech network was not trained on.

Speech: the speakers training/prepare_sources.py holds out for validation
(taken from its own split constants) plus Tux Paint's French reader, which the
training leaves out because of its audible room noise: real recordings with
their own noise floor. Noise: recordings the same script assigns to
validation (crowds, market, traffic, wind, storm, stream, boat, fire, night)
and steady machine loops (two of them from nexuiz-data, which the training
does not use). Each clip is one voice and one noise: a 2 s lead-in without
speech, then about 7.5 s of phrases with pauses, mixed at 0, 5, 10 and 20 dB
SNR (speech against noise where the speech is active). The French reader's
pauses and lead-in hold its own room tone (taken from its phrases' quiet
edges), about 19 dB below its speech, so its clips behave like dialogue
recorded in a room; the other voices' pauses are digital silence.

Per configuration and SNR, averaged over the clips, from the end of the
lead-in on:
  SI-SDR improvement (dB) and STOI improvement over the unprocessed mixture;
  noise cut in pauses (dB, how much quieter the pauses between phrases get);
  speech level change (dB, output against the clean speech where it is active).
Peers are aligned for their own delay (cross-correlation with the clean
speech) before measuring.
"""
import argparse
import glob
import io
import json
import os
import subprocess
import sys
import time
import zipfile
from multiprocessing import Pool

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "training"))
import metrics as M  # noqa: E402
import prepare_sources as PS  # noqa: E402

SR = M.SR
SNRS = [0, 5, 10, 20]
LEAD = 2.0      # seconds of noise alone before the speech (Learned and sox learn from it)
SECONDS = 9.5   # clip length
LEVEL = 0.05    # speech active RMS, -26 dBFS, before mixing
NOISY_VOICE = "tuxpaint-fr"
STEADY_SPREAD = 1.5  # dB: noises whose 100 ms levels vary less than this count as steady

# (voice, noise) per clip. Voices are prepare_sources' groups; noises are its
# recording names, or nexuiz/<file> for the loops of nexuiz-data.
CLIPS = [
    ("tuxpaint-fr", "lincity/SportsCroud1.wav"),
    ("tuxpaint-el", "lincity/TraficHigh2.wav"),
    ("tuxpaint-ca", "ufoai/arcticwind.ogg"),
    ("asterisk-ru", "lincity/MarketFull1.wav"),
    ("kajongg-male2", "blanket/boat.ogg"),
    ("kajongg-female2", "blanket/stream.ogg"),
    ("tuxpaint-fr", "lincity/TraficLow2.wav"),
    ("tuxpaint-el", "ufoai/thunder1.ogg"),
    ("tuxpaint-ca", "ufoai/smallfire.ogg"),
    ("asterisk-ru", "blanket/summer-night.ogg"),
    ("tuxpaint-fr", "lincity/SportsCroud2.wav"),
    ("tuxpaint-el", "nexuiz/machinerydrone01.ogg"),
    ("kajongg-male2", "nexuiz/fan4.ogg"),
    ("tuxpaint-fr", "nexuiz/transformer.ogg"),
    ("tuxpaint-ca", "ufoai/wind_turbine.ogg"),
    ("kajongg-female2", "ufoai/alien-ventilation.ogg"),
]

# A development set of the same make from training material only (training
# voices, noise recordings of the training split), for choosing between
# training runs without looking at the held-out clips above.
DEV_CLIPS = [
    ("tuxpaint-es", "blanket/coffee-shop.ogg"),
    ("asterisk-en", "blanket/city.ogg"),
    ("tuxpaint-ru", "blanket/wind.ogg"),
    ("asterisk-es", "blanket/rain.ogg"),
    ("tuxpaint-bg", "blanket/storm.ogg"),
    ("asterisk-fr", "blanket/train.ogg"),
    ("tuxpaint-be", "ufoai/fire1.ogg"),
    ("asterisk-it", "blanket/waves.ogg"),
    ("tuxpaint-ro", "lincity/CoalMine3.wav"),
    ("tuxpaint-es", "ufoai/waterfontain.ogg"),
    ("asterisk-en", "ufoai/city_abnd_ufoai_atm.ogg"),
    ("tuxpaint-ru", "ufoai/alienmachinery2.ogg"),
    ("tuxpaint-bg", "ufoai/engine_alien_big.ogg"),
    ("asterisk-fr", "sonic-pi/ambi_drone"),
    ("tuxpaint-be", "ufoai/droning_short.ogg"),
    ("asterisk-it", "blanket/fireplace.ogg"),
]

CONFIGS = [
    ("tq-denoise Auto, Tessal", ("tq", ["--mode", "auto"])),
    ("tq-denoise Auto, RNNoise", ("tq", ["--mode", "auto", "--engine", "rnnoise"])),
    ("tq-denoise Learned, Tessal", ("tq", ["--learn", f"0-{LEAD - 0.2:.1f}"])),
    ("tq-denoise Learned, RNNoise", ("tq", ["--learn", f"0-{LEAD - 0.2:.1f}", "--engine", "rnnoise"])),
    ("RNNoise 0.2 alone", ("pipe", ["rnnoise_denoise"])),
    ("Speex preprocessor (-40 dB)", ("pipe", ["speex_denoise", "-40"])),
    ("sox noisered (lead-in profile, 0.3)", ("sox", [])),
    ("ffmpeg afftdn (tracking)", ("afftdn", [])),
]


def log(*a):
    print(*a, file=sys.stderr, flush=True)


# ---------------------------------------------------------------- sources

def held_out_noise_names():
    """Names of the noise recordings prepare_sources assigns to validation,
    by its own loading, filtering and shuffled every-fifth rule."""
    per_pkg = {}
    for name, pkg, loader in PS.noise_files():
        try:
            x, sr = PS.load_noise(loader)
        except Exception:
            continue
        x = PS.to48k(x, sr)
        if len(x) < SR // 2 or np.sqrt(np.mean(x ** 2)) < 1e-4:
            continue
        per_pkg.setdefault(pkg, []).append(name)
    held = set()
    for pkg, names in per_pkg.items():
        order = np.random.default_rng(7).permutation(len(names))
        held.update(names[k] for rank, k in enumerate(order) if rank % 5 == 2)
    return held


def load_noise(name):
    if name.startswith("nexuiz/"):
        pk3 = os.path.join(PS.ROOT, "nexuiz-data", "usr", "share", "games", "nexuiz", "data", "data.pk3")
        with zipfile.ZipFile(pk3) as z:
            x, sr = PS.read_any(io.BytesIO(z.read("sound/ambient/" + name.split("/", 1)[1])))
        return PS.to48k(x, sr).astype(np.float64)
    loaders = {n: loader for n, _, loader in PS.noise_files()}
    x, sr = PS.load_noise(loaders[name])
    return PS.to48k(x, sr).astype(np.float64)


def voice_files(dev=False):
    """Files per voice: the held-out groups of prepare_sources and the French
    reader, or with dev its training groups."""
    groups = PS.speech_groups()
    if dev:
        return {name: (files, kind) for name, (_, files, kind, _) in groups.items()
                if name not in PS.VALID_SPEECH}
    out = {name: (files, kind) for name, (_, files, kind, _) in groups.items() if name in PS.VALID_SPEECH}
    if NOISY_VOICE in groups:
        raise SystemExit(f"{NOISY_VOICE} is a training voice now; pick another noisy voice")
    fr = []
    for f in glob.glob(f"{PS.ROOT}/tuxpaint-stamps-default/**/*_desc*.ogg", recursive=True):
        tail = os.path.basename(f).split("_desc")[-1]
        if tail.startswith("_") and tail[1:].split(".")[0] == "fr":
            fr.append(f)
    out[NOISY_VOICE] = (sorted(fr), "sf")
    return out


def usable(x, voice):
    """prepare_sources' own clip filter; the noisy voice keeps its noise floor."""
    if len(x) < SR // 4:
        return False
    if voice == NOISY_VOICE:
        return PS.quality(x)[0] > -45.0
    return PS.keep_speech(x)


def active_rms(x):
    n = len(x) // 960
    e = (x[:n * 960].reshape(n, 960) ** 2).mean(axis=1)
    loud = e > np.max(e) * 10 ** (-35 / 10)
    return np.sqrt(np.mean(e[loud]))


def room_tone(x):
    """The clip's own recorded floor: its lead-in and tail frames (20 ms) within
    4 dB of its quietest frame, in pieces of at least 40 ms that lie 15 dB or
    more below its speech. Nothing for clips trimmed to digital silence."""
    n = len(x) // 960
    e = M.db((x[:n * 960].reshape(n, 960) ** 2).mean(axis=1))
    if n < 4 or e.min() < -100:
        return []
    quiet = e < e.min() + 4.0
    head = int(np.argmin(quiet)) if not quiet.all() else 0
    tail = int(np.argmin(quiet[::-1])) if not quiet.all() else 0
    pieces = [x[:head * 960], x[(n - tail) * 960:n * 960]]
    speech = M.db(active_rms(x) ** 2)
    return [p for p in pieces if len(p) >= 2 * 960 and M.db(np.mean(p ** 2)) < speech - 15]


def room_tone_bed(voice, files, rng, clips=80):
    """The noisy voice's room tone, joined from the quiet edges of up to `clips`
    of its phrases (each at the phrase level the mixtures use), with 5 ms
    cross-fades; empty for the other voices, whose pauses stay digital silence."""
    if voice != NOISY_VOICE:
        return np.zeros(0)
    pieces = []
    for f in rng.permutation(files)[:clips]:
        x, sr = PS.read_any(f)
        x = PS.to48k(x, sr).astype(np.float64)
        if usable(x, voice):
            pieces += room_tone(x * LEVEL / active_rms(x))
    if not pieces:
        return np.zeros(0)
    fade = 240
    ramp = np.linspace(0, 1, fade)
    joined = pieces[0]
    for p in pieces[1:]:
        joined = np.concatenate([joined[:-fade], joined[-fade:] * (1 - ramp) + p[:fade] * ramp, p[fade:]])
    return joined


def moving_mean(mask, width):
    """Centred moving average of a boolean mask over `width` samples."""
    c = np.concatenate([[0.0], np.cumsum(mask.astype(float))])
    half = width // 2
    hi = np.minimum(np.arange(len(mask)) + half + 1, len(mask))
    lo = np.maximum(np.arange(len(mask)) - half, 0)
    return (c[hi] - c[lo]) / width


def make_speech(voice, files, kind, rng):
    """A recording of one voice: phrases with 0.3-1.2 s pauses after a LEAD s
    lead-in, each phrase at the same active level; the lead-in and pauses hold
    the noisy voice's own room tone (digital silence for the others).
    Returns (clean, active, pauses): the recording, where its speech is active
    and where the pauses are."""
    total = int(SECONDS * SR)
    speech = np.zeros(total)
    in_phrase = np.zeros(total, bool)
    pos = int(LEAD * SR)
    for f in rng.permutation(files):
        if kind == "g722":
            x = PS.decode_g722([f])[0]
        else:
            x, sr = PS.read_any(f)
            if PS.clip_stats(x):
                continue
            x = PS.to48k(x, sr)
        x = x.astype(np.float64)
        if not usable(x, voice):
            continue
        if pos + len(x) > total:
            if pos > (LEAD + 5.0) * SR:
                break
            continue
        x = x * LEVEL / active_rms(x)
        speech[pos:pos + len(x)] = x
        in_phrase[pos:pos + len(x)] = True
        pos += len(x) + int(rng.uniform(0.3, 1.2) * SR)
    active = M.speech_mask(speech)[0] & in_phrase
    tone = room_tone_bed(voice, files, rng)
    bed = loop_noise(tone, total, rng) if len(tone) >= SR // 2 else np.zeros(total)
    # The bed fades out over 10 ms into each phrase, which carries its own floor.
    clean = speech + bed * moving_mean(~in_phrase, 480)
    pauses = moving_mean(~in_phrase, 2 * 960 + 1) > 0.999  # 20 ms clear of every phrase
    pauses[:int(LEAD * SR)] = False
    return clean, active, pauses


def loop_noise(x, n, rng):
    """`x` looped to n samples from a random offset, joined with 50 ms cross-fades."""
    fade = min(2400, len(x) // 4)
    x = np.roll(x, -int(rng.integers(len(x))))
    ramp = np.linspace(0, 1, fade)
    out = x.copy()
    while len(out) < n:
        joint = out[-fade:] * (1 - ramp) + x[:fade] * ramp
        out = np.concatenate([out[:-fade], joint, x[fade:]])
    return out[:n]


def level_spread(x):
    n = len(x) // 4800
    return float(np.std(M.db((x[:n * 4800].reshape(n, 4800) ** 2).mean(axis=1))))


# ---------------------------------------------------------------- rendering

def write_wav(path, x):
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "f32le", "-ar", str(SR), "-ac", "1", "-i", "-",
                    "-c:a", "pcm_f32le", path], input=np.asarray(x, "<f4").tobytes(), check=True)


def read_wav(path):
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-ac", "1", "-ar", str(SR), "-f", "f32le", "-"],
                         check=True, capture_output=True).stdout
    return np.frombuffer(raw, dtype="<f4").astype(np.float64)


def render(kind, opts, mix, folder, args):
    mix_path = os.path.join(folder, "mix.wav")
    out_path = os.path.join(folder, "out.wav")
    if kind == "tq":
        subprocess.run([args.renderer, *opts, mix_path, out_path], check=True, capture_output=True)
    elif kind == "pipe":
        raw = subprocess.run([os.path.join(args.bin, opts[0]), *opts[1:]], input=np.asarray(mix, "<f4").tobytes(),
                             check=True, capture_output=True).stdout
        return np.frombuffer(raw, dtype="<f4").astype(np.float64)
    elif kind == "sox":
        prof = os.path.join(folder, "noise.prof")
        subprocess.run(["sox", mix_path, "-n", "trim", "0", f"{LEAD - 0.2:.1f}", "noiseprof", prof],
                       check=True, capture_output=True)
        subprocess.run(["sox", mix_path, "-e", "floating-point", "-b", "32", out_path, "noisered", prof, "0.3"],
                       check=True, capture_output=True)
    elif kind == "afftdn":
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", mix_path, "-af", "afftdn=tn=1", "-c:a", "pcm_f32le",
                        out_path], check=True)
    return read_wav(out_path)


def run_mixture(job):
    """Renders one mixture with every configuration; returns its measures."""
    index, snr, (clean, active, pauses), noise, args = job
    n = len(clean)
    lead = int(LEAD * SR)
    ps = np.mean(clean[active] ** 2)
    pn = np.mean(noise[active] ** 2) + 1e-20
    mix = clean + noise * np.sqrt(ps / pn / 10 ** (snr / 10))
    ref = clean
    peak = np.max(np.abs(mix))
    if peak > 0.98:
        mix, ref = mix * 0.98 / peak, clean * 0.98 / peak
    folder = os.path.join(args.work, f"{index:02d}_{snr:02d}")
    os.makedirs(folder, exist_ok=True)
    write_wav(os.path.join(folder, "mix.wav"), mix)

    seg = slice(lead, n)
    ref10 = M.resample(ref[seg], SR, M.STOI_RATE)

    def stoi(x):
        y = M.resample(x[seg], SR, M.STOI_RATE)[:len(ref10)]
        return M.stoi(ref10[:len(y)], y, rate=M.STOI_RATE)

    base_sdr, base_stoi = M.si_sdr(mix[seg], ref[seg]), stoi(mix)
    rows = {}
    for name, (kind, opts) in args.configs:
        out = render(kind, opts, mix, folder, args)[:n]
        out = np.concatenate([out, np.zeros(n - len(out))])
        lag = M.find_lag(out, ref)
        out = M.shift(out, lag)
        rows[name] = dict(
            sdr=M.si_sdr(out[seg], ref[seg]) - base_sdr,
            stoi=stoi(out) - base_stoi,
            cut=M.db(np.mean(mix[pauses] ** 2)) - M.db(np.mean(out[pauses] ** 2)),
            level=M.db(np.mean(out[active] ** 2)) - M.db(np.mean(ref[active] ** 2)),
            lag=lag)
    return index, snr, rows


# ---------------------------------------------------------------- report

def fmt(v, sign=True, digits=1):
    if np.isnan(v):
        return "–"
    return f"{v:+.{digits}f}" if sign else f"{v:.{digits}f}"


def report(results, clips, configs, runtime):
    """Markdown tables: rows are configurations, columns SNRs and subsets."""
    def mean(name, key, pick=lambda c, s: True):
        v = [r[name][key] for (c, s), r in results.items() if pick(c, s)]
        return float(np.mean(v)) if v else float("nan")

    names = [name for name, _ in configs]
    steady = {i for i, c in clips.items() if c["steady"]}
    noisy = {i for i, c in clips.items() if c["voice"] == NOISY_VOICE}
    lines = ["SI-SDR improvement (dB)", "",
             "| Configuration | 0 dB | 5 dB | 10 dB | 20 dB | mean | non-steady noise | steady noise | noisy voice |",
             "|---|---|---|---|---|---|---|---|---|"]
    for name, _ in configs:
        cells = [fmt(mean(name, "sdr", lambda c, s, t=snr: s == t)) for snr in SNRS]
        cells += [fmt(mean(name, "sdr")),
                  fmt(mean(name, "sdr", lambda c, s: c not in steady)),
                  fmt(mean(name, "sdr", lambda c, s: c in steady)),
                  fmt(mean(name, "sdr", lambda c, s: c in noisy))]
        lines.append(f"| {name} | " + " | ".join(cells) + " |")
    lines += ["", "STOI improvement (x100), noise cut in pauses and speech level change (dB, mean over SNRs)", "",
              "| Configuration | STOI 0 dB | 5 dB | 10 dB | 20 dB | mean | noise cut in pauses | speech level change |",
              "|---|---|---|---|---|---|---|---|"]
    for name, _ in configs:
        cells = [fmt(100 * mean(name, "stoi", lambda c, s, t=snr: s == t)) for snr in SNRS]
        cells += [fmt(100 * mean(name, "stoi")), fmt(mean(name, "cut"), sign=False), fmt(mean(name, "level"))]
        lines.append(f"| {name} | " + " | ".join(cells) + " |")
    pairs = [(mode, f"tq-denoise {mode}, Tessal", f"tq-denoise {mode}, RNNoise") for mode in ("Auto", "Learned")]
    pairs = [p for p in pairs if p[1] in names and p[2] in names]
    if pairs:
        lines += ["", "Speech detector gap: Tessal minus RNNoise, paired per mixture (SI-SDR dB; STOI x100)", "",
                  "| Mode | 0 dB | 5 dB | 10 dB | 20 dB | mean | noisy voice | Tessal lower in | STOI mean |",
                  "|---|---|---|---|---|---|---|---|---|"]
    for mode, a, b in pairs:
        def gap(key, pick=lambda c, s: True):
            return [r[a][key] - r[b][key] for (c, s), r in results.items() if pick(c, s)]
        d = gap("sdr")
        cells = [fmt(np.mean(gap("sdr", lambda c, s, t=snr: s == t)), digits=2) for snr in SNRS]
        cells += [fmt(np.mean(d), digits=2), fmt(np.mean(gap("sdr", lambda c, s: c in noisy)), digits=2),
                  f"{sum(v < 0 for v in d)} of {len(d)}", fmt(100 * np.mean(gap("stoi")), digits=2)]
        lines.append(f"| {mode} | " + " | ".join(cells) + " |")
    lines += ["", f"{len(clips)} clips of {SECONDS:.1f} s ({len(steady)} with steady noise, {len(noisy)} with the "
              f"noisy voice) x {len(SNRS)} SNRs; {runtime / 60:.1f} min."]
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--renderer", required=True)
    ap.add_argument("--root", required=True, help="unpacked packages, one folder per package")
    ap.add_argument("--bin", required=True, help="folder with the rnnoise_denoise and speex_denoise drivers")
    ap.add_argument("--work", required=True)
    ap.add_argument("--only", default="", help="run only the configurations whose name contains this text")
    ap.add_argument("--clips", type=int, default=len(CLIPS), help="use the first N clips")
    ap.add_argument("--dev", action="store_true",
                    help="the development clips of training material instead (needs --root with "
                         "the training packages, e.g. training/data/cache/root)")
    ap.add_argument("--voice", default="", help="use only the clips whose voice contains this text")
    ap.add_argument("--jobs", type=int, default=2)
    args = ap.parse_args()
    started = time.time()
    PS.ROOT = args.root
    os.makedirs(args.work, exist_ok=True)
    args.configs = [c for c in CONFIGS if args.only in c[0]]

    held = held_out_noise_names()
    voices = voice_files(args.dev)
    clips, jobs = {}, []
    for i, (voice, noise_name) in enumerate((DEV_CLIPS if args.dev else CLIPS)[:args.clips]):
        if args.voice not in voice:
            continue
        if args.dev:
            if noise_name in held or noise_name.startswith("nexuiz/"):
                raise SystemExit(f"{noise_name} is not a training noise")
            if voice not in voices:
                raise SystemExit(f"{voice} is not a training voice")
        elif not noise_name.startswith("nexuiz/") and noise_name not in held:
            raise SystemExit(f"{noise_name} is not a held-out noise of the training split")
        elif voice not in voices:
            raise SystemExit(f"{voice} is not a held-out voice of the training split")
        files, kind = voices[voice]
        if not files:
            # A voice with no recordings would give silent speech and a table of NaN.
            raise SystemExit(f"no recordings of {voice} under {args.root}"
                             + (" (--dev needs the training packages)" if args.dev else ""))
        rng = np.random.default_rng([20261217, i])
        speech = make_speech(voice, files, kind, rng)
        raw = load_noise(noise_name)
        noise = loop_noise(raw, len(speech[0]), rng)
        spread = level_spread(raw)
        clips[i] = dict(voice=voice, noise=noise_name, steady=spread < STEADY_SPREAD)
        log(f"clip {i}: {voice} over {noise_name} (level spread {spread:.1f} dB, "
            f"{'steady' if spread < STEADY_SPREAD else 'non-steady'})")
        tone = M.db(np.mean(speech[0][speech[2]] ** 2)) - M.db(LEVEL ** 2)
        if tone > -100:
            log(f"  room tone in the pauses {-tone:.0f} dB below the speech")
        jobs += [(i, snr, speech, noise, args) for snr in SNRS]

    results, lags = {}, {}
    with Pool(args.jobs) as pool:
        for index, snr, rows in pool.imap_unordered(run_mixture, jobs):
            results[(index, snr)] = rows
            for name, r in rows.items():
                lags.setdefault(name, []).append(r["lag"])
            log(f"done: clip {index} at {snr} dB")
    for name, v in lags.items():
        log(f"alignment {name}: lags {min(v)}..{max(v)} samples (median {int(np.median(v))})")
    with open(os.path.join(args.work, "results.json"), "w") as f:
        json.dump(dict(clips=clips, results=[dict(clip=c, snr=s, rows=r) for (c, s), r in sorted(results.items())]),
                  f, indent=1)
    print(report(results, clips, args.configs, time.time() - started))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Builds training and validation shards of noisy-speech mixtures at 48 kHz.

Each mixture is an utterance made of one speaker's clips joined with natural
gaps, at a random level, with real and synthetic noise at a random SNR, random
colouring and band-limiting, and some noise-only and silent stretches. Some
speakers and noises are sped up or slowed down, and some voices are put in a
synthetic room, so the network meets more voices and noises than the packages
hold. One noise layer in ten is a crowd made from the training voices. Each
shard holds the per-frame records (features, target gains, voice activity,
band masks), computed either by the numpy port (features.py) or by the
plug-in's own C++ feature tool.

    make_data.py --split train --first 0 --count 20 --features numpy
"""

import argparse
import os
import subprocess
import tempfile

import numpy as np
from scipy.signal import fftconvolve, resample_poly

import features as F
import npz_map

HERE = os.path.dirname(os.path.abspath(__file__))
AUDIO = os.path.join(HERE, "data", "audio")
SR = 48000
BAND_START_HZ = F.BAND_EDGES[:-1] * SR / F.FRAME


class Pool:
    def __init__(self, path, split):
        # The audio is mapped, not loaded: the shard builders running side by
        # side share one copy of it.
        self.audio = npz_map.member(path, "audio")
        offs = npz_map.member(path, "offsets")
        keep = np.where(npz_map.member(path, "splits") == split)[0]
        self.items = [(offs[i], offs[i + 1]) for i in keep]
        self.names = np.asarray(npz_map.member(path, "names")[keep])
        self.bw = np.asarray(npz_map.member(path, "bandwidth")[keep])
        self.groups = {}
        for k, n in enumerate(self.names):
            self.groups.setdefault(str(n), []).append(k)
        self.group_names = sorted(self.groups)
        # Speakers are drawn by recorded length, flattened so small ones still appear.
        secs = np.array([sum(self.items[k][1] - self.items[k][0] for k in self.groups[g])
                         for g in self.group_names], dtype=np.float64) / SR
        w = secs ** 0.6
        self.group_p = w / w.sum() if len(w) else w

    def get(self, k):
        a, b = self.items[k]
        return self.audio[a:b]


def db(x):
    return 20 * np.log10(x + 1e-12)


def active_rms(x):
    n = len(x) // 960
    if n == 0:
        return 0.0
    e = (x[:n * 960].reshape(n, 960) ** 2).mean(axis=1)
    thr = e.max() * 1e-3
    act = e[e > thr]
    return float(np.sqrt(act.mean())) if len(act) else 0.0


def shape_spectrum(x, rng, gain_fn):
    X = np.fft.rfft(x)
    f = np.fft.rfftfreq(len(x), 1.0 / SR)
    return np.fft.irfft(X * gain_fn(f), n=len(x)).astype(np.float32)


def tilt_fn(alpha, f0=1000.0):
    return lambda f: (np.maximum(f, 20.0) / f0) ** alpha


def colour(n, rng, alpha):
    return shape_spectrum(rng.standard_normal(n).astype(np.float32), rng, tilt_fn(alpha))


def slow_envelope(n, rng, depth_db, rate_hz):
    """Smooth random gain curve (linear factor) with roughly rate_hz changes per second."""
    pts = max(2, int(n / SR * rate_hz) + 2)
    v = rng.uniform(-depth_db, depth_db, pts)
    t = np.linspace(0, n, pts)
    return 10 ** (np.interp(np.arange(n), t, v) / 20).astype(np.float32)


def synth_noise(n, rng):
    kind = rng.choice(["white", "pink", "brown", "hum", "fan", "hiss", "rumble", "tones"],
                      p=[0.1, 0.15, 0.1, 0.15, 0.2, 0.1, 0.1, 0.1])
    t = np.arange(n) / SR
    if kind == "white":
        x = rng.standard_normal(n).astype(np.float32)
    elif kind == "pink":
        x = colour(n, rng, -0.5)
    elif kind == "brown":
        x = shape_spectrum(rng.standard_normal(n).astype(np.float32), rng,
                           lambda f: 1.0 / np.maximum(f, 15.0))
    elif kind == "hum":
        f0 = rng.choice([50.0, 60.0]) * rng.uniform(0.995, 1.005)
        x = np.zeros(n, np.float32)
        decay = rng.uniform(0.5, 1.5)
        odd_only = rng.random() < 0.4
        for h in range(1, int(rng.integers(4, 40))):
            if odd_only and h % 2 == 0:
                continue
            amp = h ** -decay * rng.uniform(0.3, 1.0)
            x += (amp * np.sin(2 * np.pi * f0 * h * t + rng.uniform(0, 2 * np.pi))).astype(np.float32)
        x += 0.02 * colour(n, rng, -0.5) * np.sqrt(np.mean(x ** 2))
    elif kind == "fan":
        fc = rng.uniform(200, 3000)
        q = rng.uniform(0.5, 2.0)
        x = shape_spectrum(rng.standard_normal(n).astype(np.float32), rng,
                           lambda f: 1.0 / (1.0 + (np.log2(np.maximum(f, 10) / fc) * q) ** 2)
                           + 0.05 * (np.maximum(f, 20) / 1000) ** -0.5)
        if rng.random() < 0.5:  # blade tone
            x += 0.3 * np.sqrt(np.mean(x ** 2)) * np.sin(2 * np.pi * rng.uniform(80, 400) * t).astype(np.float32)
        x *= slow_envelope(n, rng, rng.uniform(0.5, 3.0), rng.uniform(0.2, 1.0))
    elif kind == "hiss":
        x = shape_spectrum(rng.standard_normal(n).astype(np.float32), rng,
                           lambda f: 0.2 + (np.maximum(f, 20) / 4000) ** 1.0 / (1 + (f / 15000) ** 4))
    elif kind == "rumble":
        fc = rng.uniform(40, 150)
        x = shape_spectrum(rng.standard_normal(n).astype(np.float32), rng,
                           lambda f: 1.0 / (1.0 + (f / fc) ** 4))
    else:
        x = np.zeros(n, np.float32)
        for _ in range(int(rng.integers(1, 4))):
            x += (rng.uniform(0.2, 1) * np.sin(2 * np.pi * rng.uniform(100, 8000) * t)).astype(np.float32)
        x += 0.01 * rng.standard_normal(n).astype(np.float32)
    return x.astype(np.float32), str(kind)


def recording_floor(n, rng):
    """A take's own steady floor at unit RMS: preamp or converter hiss (flat to
    rising), or room tone (falling, with a little mains hum now and then)."""
    if rng.random() < 0.5:
        x = colour(n, rng, rng.uniform(0.0, 0.6))
    else:
        x = colour(n, rng, rng.uniform(-1.2, -0.5))
        x = shape_spectrum(x, rng, lambda f: 1.0 / (1.0 + (f / rng.uniform(3000, 9000)) ** 2))
        if rng.random() < 0.3:
            t = np.arange(n) / SR
            f0 = rng.choice([50.0, 60.0])
            rms = np.sqrt(np.mean(x ** 2))
            for h in (1, 2, 3):
                x += (0.3 * rms / h * np.sin(2 * np.pi * f0 * h * t)).astype(np.float32)
    return (x / (np.sqrt(np.mean(x ** 2)) + 1e-12)).astype(np.float32)


def partial_band(rng):
    """Most noises cover the whole spectrum, but wind, rumble, engines and some
    machinery hold their power below a few hundred hertz to a few kilohertz,
    and hiss only above. Returns how a noise is cut to such a part of the
    spectrum ("low" or "high" and a filter for shape_spectrum), or None to
    leave it whole. At a given overall SNR the voice then stands clear in the
    other bands, which teaches the network to judge each band on its own."""
    r = rng.random()
    if r < 0.2:
        fc = float(np.exp(rng.uniform(np.log(250.0), np.log(4000.0))))
        return "low", lambda f: 1.0 / np.sqrt(1.0 + (f / fc) ** 12)
    if r < 0.3:
        fc = float(np.exp(rng.uniform(np.log(1000.0), np.log(6000.0))))
        return "high", lambda f: 1.0 / np.sqrt(1.0 + (fc / np.maximum(f, 1.0)) ** 12)
    return None


def change_speed(x, factor):
    """x played factor times faster (resampled): pitch, formants and tempo move
    together, so one speaker sounds like another and a noise like a new one."""
    down = int(round(100 * factor))
    if down == 100:
        return np.asarray(x, np.float32)
    return resample_poly(np.asarray(x, np.float64), 100, down).astype(np.float32)


def room_response(rng, rt60):
    """Impulse response of a synthetic room: the direct sound, a short gap,
    then diffuse reflections, duller than the direct sound, that decay by
    60 dB over rt60 seconds and carry 0 to 12 dB less energy."""
    n = int(1.2 * rt60 * SR)
    t = np.arange(n) / SR
    tail = rng.standard_normal(n) * 10 ** (-3.0 * t / rt60)
    tail = shape_spectrum(tail, rng, lambda f: 1.0 / (1.0 + (f / rng.uniform(3000, 10000)) ** 2))
    tail[:int(rng.uniform(0.002, 0.02) * SR)] = 0.0
    drr_db = rng.uniform(0.0, 12.0)
    tail *= np.sqrt(10 ** (-drr_db / 10) / (np.sum(tail ** 2) + 1e-20))
    tail[0] = 1.0
    return tail.astype(np.float32)


def loop_to(x, n, rng):
    """Repeats a recording from a random offset to length n with short crossfades."""
    if len(x) >= n + 1:
        o = int(rng.integers(0, len(x) - n))
        return x[o:o + n].copy()
    fade = min(2400, len(x) // 4)
    out = np.zeros(n + len(x), np.float32)
    ramp = np.linspace(0, 1, fade, dtype=np.float32)
    pos = -int(rng.integers(0, len(x)))
    seg = x.copy()
    seg[:fade] *= ramp
    seg[-fade:] *= ramp[::-1]
    step = len(x) - fade
    while pos < n:
        a = max(pos, 0)
        out[a:pos + len(x)] += seg[a - pos:]
        pos += step
    return out[:n]


def real_noise(n, rng, noise, clicks):
    k = int(rng.integers(0, len(noise.items)))
    if rng.random() < 0.3:  # the same source, faster or slower: a new noise
        factor = rng.uniform(0.8, 1.25)
        x = change_speed(loop_to(noise.get(k), int(n * factor) + 64, rng), factor)[:n]
        # change_speed rounds the factor to a hundredth, which can leave it short.
        x = np.pad(x, (0, n - len(x)))
    else:
        x = loop_to(noise.get(k), n, rng)
    if rng.random() < 0.5:
        x = shape_spectrum(x, rng, tilt_fn(rng.uniform(-0.5, 0.5)))
    return x, str(noise.names[k])


def click_track(n, rng, clicks):
    x = np.zeros(n, np.float32)
    pos = int(rng.integers(0, SR))
    while pos < n:
        c = clicks.get(int(rng.integers(0, len(clicks.items))))
        m = min(len(c), n - pos)
        x[pos:pos + m] += c[:m] * rng.uniform(0.3, 1.0)
        pos += int(rng.exponential(SR * 0.18)) + 1200
        if rng.random() < 0.05:
            pos += int(rng.uniform(0.5, 3) * SR)
    return x


def speech_track(n, rng, speech):
    """One speaker's clips joined with gaps; returns audio and the speaker's bandwidth."""
    g = speech.group_names[int(rng.choice(len(speech.group_names), p=speech.group_p))]
    members = speech.groups[g]
    x = np.zeros(n, np.float32)
    pos = int(rng.uniform(0, 1.0) * SR)
    bw = 20000.0
    # Four speakers in ten are made new ones: their clips sped up or slowed
    # down by up to 12 %, which moves pitch, formants and bandwidth.
    speed = rng.uniform(0.88, 1.12) if rng.random() < 0.4 else 1.0
    while pos < n - SR // 4:
        k = members[int(rng.integers(0, len(members)))]
        c = change_speed(speech.get(k), speed)
        bw = min(bw, float(speech.bw[k]) * speed)
        m = min(len(c), n - pos)
        x[pos:pos + m] = c[:m] * 10 ** (rng.uniform(-3, 3) / 20)
        gap = rng.choice([rng.uniform(0.08, 0.5), rng.uniform(0.5, 1.5), rng.uniform(1.5, 4.0)],
                         p=[0.6, 0.3, 0.1])
        pos += m + int(gap * SR)
    return x, bw, g


def crowd(n, rng, speech):
    """A crowd of 6 to 14 talkers in one room, none standing out: walla, a
    busy market or cafe, a hall before the talk. Unit RMS. Its voices are
    noise to the targets, which teaches the network that speech-like sound
    far behind the talker is to go as well."""
    talkers = int(rng.integers(6, 15))
    x = np.zeros(n, np.float32)
    for _ in range(talkers):
        t, _, _ = speech_track(n, rng, speech)
        x += t / (active_rms(t) + 1e-9) * 10 ** (rng.uniform(-4, 4) / 20)
    x = fftconvolve(x, room_response(rng, rng.uniform(0.5, 1.2)))[:n].astype(np.float32)
    x = shape_spectrum(x, rng, tilt_fn(rng.uniform(-0.5, 0.0)))
    return x / (np.sqrt(np.mean(x ** 2)) + 1e-12), "crowd"


def mixture(rng, speech, noise, clicks, seconds):
    n = int(seconds * SR) // F.HOP * F.HOP
    noise_only = rng.random() < 0.1
    if noise_only:
        clean = np.zeros(n, np.float32)
        bw = 20000.0
        level = 10 ** (rng.uniform(-45, -12) / 20)
        spk = "none"
    else:
        clean, bw, spk = speech_track(n, rng, speech)
        if rng.random() < 0.6:  # speaker / microphone colouring
            clean = shape_spectrum(clean, rng, tilt_fn(rng.uniform(-0.4, 0.3)))
        if rng.random() < 0.25:  # a room: its reverberation belongs to the voice
            clean = fftconvolve(clean, room_response(rng, rng.uniform(0.15, 0.7)))[:n].astype(np.float32)
        if rng.random() < 0.3:  # the talker moves or the level is ridden
            clean *= slow_envelope(n, rng, rng.uniform(2, 6), rng.uniform(0.1, 0.6))
        level = 10 ** (rng.uniform(-42, -10) / 20)
        clean *= level / max(active_rms(clean), 1e-9)

    # Noise: one or two real or synthetic layers, sometimes typing on top.
    parts = []
    for layer in range(1 if rng.random() < 0.7 else 2):
        r = rng.random()
        if r < 0.1:
            x, what = crowd(n, rng, speech)
        elif r < 0.6:
            x, what = real_noise(n, rng, noise, clicks)
        else:
            x, what = synth_noise(n, rng)
        x /= np.sqrt(np.mean(x ** 2)) + 1e-12
        if layer == 1:
            x *= 10 ** (rng.uniform(-15, 0) / 20)
        parts.append(x)
    nz = np.sum(parts, axis=0).astype(np.float32)
    cut = partial_band(rng)
    if cut is not None:
        nz = shape_spectrum(nz, rng, cut[1])
    if rng.random() < 0.4:
        nz *= slow_envelope(n, rng, rng.uniform(1, 6), rng.uniform(0.05, 0.5))
    if rng.random() < 0.1:
        c = click_track(n, rng, clicks)
        nz += c / (np.sqrt(np.mean(c ** 2)) + 1e-12) * np.sqrt(np.mean(nz ** 2)) * rng.uniform(0.1, 0.7)
    snr = rng.uniform(-5, 25)
    if rng.random() < 0.05:
        snr = rng.uniform(25, 45)  # nearly clean recordings
    nz *= level / 10 ** (snr / 20) / (np.sqrt(np.mean(nz ** 2)) + 1e-12)
    # Real recordings are never clean: the take's own hiss or room tone sits
    # under the voice all through, well below it. It is noise to the targets.
    if not noise_only and rng.random() < 0.4:
        nz += recording_floor(n, rng) * level * 10 ** (-rng.uniform(15, 40) / 20)

    # A band-limited speech source either comes with a band-limited recording
    # (the noise is cut too) or its empty upper bands are left out of the loss.
    mask_above = None
    if bw < 15000:
        if rng.random() < 0.5:
            nz = shape_spectrum(nz, rng, lambda f: (f < bw).astype(np.float64))
        else:
            mask_above = bw
    mix = clean + nz

    # Recording chain: band-limiting and low cut on both signals alike.
    r = rng.random()
    if r < 0.35:
        fc = rng.choice([3400.0, 4000.0, 5500.0, 7000.0, 8000.0, 11025.0, 16000.0])
        filt = lambda f: 1.0 / (1.0 + (f / fc) ** 16)
        mix = shape_spectrum(mix, rng, filt)
        clean = shape_spectrum(clean, rng, filt)
    if rng.random() < 0.3:
        fh = rng.uniform(20, 120)
        filt = lambda f: 1.0 / (1.0 + (fh / np.maximum(f, 1.0)) ** 4)
        mix = shape_spectrum(mix, rng, filt)
        clean = shape_spectrum(clean, rng, filt)
    # Digital silence now and then (muted input, gaps between takes).
    if rng.random() < 0.08:
        a = int(rng.integers(0, n // 2))
        b = a + int(rng.uniform(0.5, 3.0) * SR)
        mix[a:b] = 0
        clean[a:b] = 0
    peak = np.max(np.abs(mix))
    if peak > 0.99:
        mix *= 0.99 / peak
        clean *= 0.99 / peak
    return mix.astype(np.float32), clean.astype(np.float32), mask_above, spk


def apply_bandwidth_mask(rec, mask_above):
    if mask_above is not None:
        rec[:, 305:369][:, BAND_START_HZ >= mask_above] = 0.0
    return rec


def records_numpy(pairs):
    return [F.records(m, c) for m, c in pairs]


def records_cpp(pairs, tool):
    out = []
    with tempfile.TemporaryDirectory() as tmp:
        lines = []
        for i, (m, c) in enumerate(pairs):
            mp, cp, op = (os.path.join(tmp, f"{i}.{s}") for s in ("mix", "clean", "out"))
            m.astype("<f4").tofile(mp)
            c.astype("<f4").tofile(cp)
            lines.append(f"{mp} {cp} {op}\n")
        lst = os.path.join(tmp, "list.txt")
        with open(lst, "w") as f:
            f.writelines(lines)
        subprocess.run([tool, lst], check=True)
        for i in range(len(pairs)):
            out.append(np.fromfile(os.path.join(tmp, f"{i}.out"), dtype="<f4").reshape(-1, F.RECORD))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--split", choices=["train", "valid"], default="train")
    ap.add_argument("--first", type=int, default=0)
    ap.add_argument("--count", type=int, default=1)
    ap.add_argument("--per-shard", type=int, default=40)
    ap.add_argument("--seconds", type=float, default=8.0)
    ap.add_argument("--features", choices=["numpy", "cpp"], default="numpy")
    ap.add_argument("--tool", default=os.path.join(HERE, "..", "build", "tools", "tq-features"),
                    help="the built tq-features program (with --features cpp)")
    ap.add_argument("--out", default=os.path.join(HERE, "data", "shards"))
    ap.add_argument("--keep-audio", action="store_true", help="also store the mixtures (for evaluation)")
    args = ap.parse_args()

    speech = Pool(os.path.join(AUDIO, "speech.npz"), args.split)
    noise = Pool(os.path.join(AUDIO, "noise.npz"), args.split)
    clicks = Pool(os.path.join(AUDIO, "clicks.npz"), args.split)
    os.makedirs(args.out, exist_ok=True)
    for s in range(args.first, args.first + args.count):
        path = os.path.join(args.out, f"{args.split}_{s:04d}.npz")
        if os.path.exists(path):
            continue
        rng = np.random.default_rng((1 if args.split == "train" else 2, s))
        pairs, spk = [], []
        for _ in range(args.per_shard):
            m, c, mask_above, who = mixture(rng, speech, noise, clicks, args.seconds)
            pairs.append((m, c, mask_above))
            spk.append(who)
        recs = (records_cpp if args.features == "cpp" else records_numpy)(
            [(m, c) for m, c, _ in pairs], *([args.tool] if args.features == "cpp" else []))
        recs = [apply_bandwidth_mask(r, p[2]) for r, p in zip(recs, pairs)]
        extra = {}
        if args.keep_audio:
            extra["mix"] = np.stack([p[0] for p in pairs])
        tmp = path + ".tmp.npz"
        np.savez(tmp, records=np.stack(recs).astype(np.float32), speakers=np.array(spk), **extra)
        os.replace(tmp, path)
        print(f"wrote {path}", flush=True)


if __name__ == "__main__":
    main()

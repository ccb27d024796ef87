#!/usr/bin/python3
"""Decodes the unpacked Debian packages into 48 kHz mono float32 clips.

Speech clips are grouped by speaker (a package's language or voice); noise
recordings stay one per file. Clipped, noisy or silent speech clips are
dropped. Each speaker group and each noise recording goes wholly to either the
training or the validation split, never both.

Output: data/audio/{speech,noise}.npz plus data/audio/sources.json (per source:
package, version, license, minutes, split).
"""

import glob
import json
import os
import subprocess
import sys
import tempfile
import zipfile
from fractions import Fraction

import numpy as np
import soundfile as sf
from scipy.signal import resample_poly

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "data", "cache", "root")
OUT = os.path.join(HERE, "data", "audio")
SR = 48000
RNG = np.random.default_rng(1234)

# Whole speakers / languages kept for validation only.
VALID_SPEECH = {
    "asterisk-ru", "tuxpaint-el", "tuxpaint-ca", "klettres-de", "klettres-hu",
    "ktuberling-de", "ktuberling-gl", "kajongg-male2", "kajongg-female2",
}
# Per-group cap on clips, so no single speaker dominates and decoding stays quick.
MAX_CLIPS = {"asterisk": 2000, "tuxpaint": 2000, "klettres": 1500, "ktuberling": 1000, "kajongg": 90,
             "nexuiz": 60, "hedgewars": 80}

LICENSES = {
    "asterisk": "CC-BY-SA-3.0",
    "tuxpaint-stamps-default": "GPL-2",
    "klettres-data": "GPL-2+",
    "ktuberling-data": "GPL-2+",
    "kajongg": "GPL-2+",
    "nexuiz-data": "GPL-2+",
    "hedgewars-data": "GFDL-1.3",
    "blanket": "CC0 / CC-BY / CC-BY-SA / public domain (per sound)",
    "ufoai-sound": "GPL-2+ / CC / public domain (per sound)",
    "lincity-ng-data": "GPL-2+",
    "sonic-pi-samples": "CC0",
    "bucklespring-data": "GPL-2+",
}


def version(pkg):
    with open(os.path.join(ROOT, pkg, ".complete")) as f:
        return f.read().strip()


def to48k(x, sr):
    if x.ndim > 1:
        x = x.mean(axis=1)
    x = x.astype(np.float32)
    if sr != SR:
        fr = Fraction(SR, sr)
        x = resample_poly(x, fr.numerator, fr.denominator).astype(np.float32)
    return x


def read_any(path):
    x, sr = sf.read(path, dtype="float32", always_2d=False)
    return x, sr


def clip_stats(x_native):
    """True if the clip looks clipped: runs of 3+ samples at its peak near full scale."""
    a = np.abs(x_native if x_native.ndim == 1 else x_native.max(axis=1))
    peak = a.max() if len(a) else 0.0
    if peak < 0.97:
        return False
    hot = a >= peak * 0.999
    run = hot[:-2] & hot[1:-1] & hot[2:]
    return bool(run.sum() >= 2)


def quality(x):
    """(active level dB, floor dB) from 20 ms frames."""
    n = len(x) // 960
    if n < 10:
        return -120.0, -120.0
    e = (x[:n * 960].reshape(n, 960) ** 2).mean(axis=1) + 1e-12
    db = 10 * np.log10(e)
    s = np.sort(db)
    return float(np.percentile(db, 90)), float(s[: max(1, n * 3 // 100)].mean())


def keep_speech(x):
    act, floor = quality(x)
    return act > -45.0 and act - floor > 28.0


def decode_g722(paths):
    """Decodes G.722 files with ffmpeg, many per call to save start-up time."""
    out = []
    with tempfile.TemporaryDirectory() as tmp:
        for i in range(0, len(paths), 40):
            chunk = paths[i:i + 40]
            cmd = ["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y"]
            for p in chunk:
                cmd += ["-f", "g722", "-i", p]
            for j, _ in enumerate(chunk):
                cmd += ["-map", f"{j}:a", "-ac", "1", "-ar", str(SR), "-f", "f32le",
                        os.path.join(tmp, f"{i + j}.raw")]
            subprocess.run(cmd, check=True)
            for j, _ in enumerate(chunk):
                out.append(np.fromfile(os.path.join(tmp, f"{i + j}.raw"), dtype="<f4"))
    return out


def speech_groups():
    groups = {}
    for lang in ["en", "es", "fr", "it", "ru"]:
        pkg = f"asterisk-core-sounds-{lang}-g722"
        files = sorted(glob.glob(f"{ROOT}/{pkg}/**/*.g722", recursive=True))
        groups[f"asterisk-{lang}"] = (pkg, files, "g722", 16000)
    tux = sorted(glob.glob(f"{ROOT}/tuxpaint-stamps-default/**/*_desc*.ogg", recursive=True))
    by = {}
    for f in tux:
        tail = os.path.basename(f).split("_desc")[-1]
        lang = tail[1:].split(".")[0] if tail.startswith("_") else "en"
        by.setdefault(lang, []).append(f)
    for lang, files in by.items():
        if lang == "fr" or len(files) < 20:  # the French reader's room noise is audible
            continue
        groups[f"tuxpaint-{lang}"] = ("tuxpaint-stamps-default", files, "sf", 44100)
    by = {}
    for f in sorted(glob.glob(f"{ROOT}/klettres-data/**/*.ogg", recursive=True)):
        by.setdefault(f.split("/")[-3], []).append(f)
    for lang, files in by.items():
        groups[f"klettres-{lang}"] = ("klettres-data", files, "sf", 44100)
    by = {}
    for f in sorted(glob.glob(f"{ROOT}/ktuberling-data/**/sounds/**/*.*", recursive=True)):
        if f.endswith((".ogg", ".wav", ".opus")):
            by.setdefault(f.split("/")[-2], []).append(f)
    for lang, files in by.items():
        if len(files) >= 10:
            groups[f"ktuberling-{lang}"] = ("ktuberling-data", files, "sf", 48000)
    by = {}
    for f in sorted(glob.glob(f"{ROOT}/kajongg/**/*.ogg", recursive=True)):
        by.setdefault(f.split("/")[-2], []).append(f)
    for voice, files in by.items():
        groups[f"kajongg-{voice}"] = ("kajongg", files, "sf", 44100)
    # Game voices: call-outs and announcements, one group per character. The
    # robotic announcer and hedgewars' Robot are vocoded and left out; so are
    # nexuiz's pain and jump sounds (not speech).
    pk3 = f"{ROOT}/nexuiz-data/usr/share/games/nexuiz/data/data.pk3"
    if os.path.exists(pk3):
        by = {}
        with zipfile.ZipFile(pk3) as z:
            for n in sorted(z.namelist()):
                parts = n.split("/")
                if not n.endswith(".ogg"):
                    continue
                if n.startswith("sound/player/") and "/coms/" in n:
                    by.setdefault(parts[2], []).append(("zip", pk3, n))
                elif n.startswith("sound/announcer/male/"):
                    by.setdefault("announcer", []).append(("zip", pk3, n))
        for voice, files in by.items():
            if len(files) >= 10:
                groups[f"nexuiz-{voice}"] = ("nexuiz-data", files, "sf", 44100)
    by = {}
    for f in sorted(glob.glob(f"{ROOT}/hedgewars-data/**/Sounds/voices/*/*.ogg", recursive=True)):
        voice = f.split("/")[-2]
        if voice != "Robot":
            by.setdefault(voice, []).append(f)
    for voice, files in by.items():
        if len(files) >= 10:
            groups[f"hedgewars-{voice}"] = ("hedgewars-data", files, "sf", 44100)
    return groups


def build_speech():
    groups = speech_groups()
    clips, meta = [], []
    sources = {}
    for name, (pkg, files, kind, nominal_sr) in sorted(groups.items()):
        family = name.split("-")[0]
        files = list(files)
        RNG.shuffle(files)
        files = files[:MAX_CLIPS[family]]
        if kind == "g722":
            decoded = [(x, 16000, False) for x in decode_g722(files)]
        else:
            decoded = []
            for f in files:
                try:
                    x, sr = load_noise(f) if isinstance(f, tuple) else read_any(f)
                except Exception:
                    continue
                decoded.append((to48k(x, sr), sr, clip_stats(x)))
        kept = 0
        secs = 0.0
        split = "valid" if name in VALID_SPEECH else "train"
        for x, sr, clipped in decoded:
            if clipped or len(x) < SR // 4 or not keep_speech(x):
                continue
            # Content bandwidth: G.722 carries nothing above about 7 kHz.
            bw = 7000.0 if kind == "g722" else min(sr / 2.0, 20000.0)
            clips.append(x)
            meta.append((name, split, bw))
            kept += 1
            secs += len(x) / SR
        print(f"{name}: {kept}/{len(decoded)} clips, {secs / 60:.1f} min, {split}", flush=True)
        lic = LICENSES["asterisk"] if family == "asterisk" else LICENSES[pkg]
        sources[name] = dict(kind="speech", package=pkg, version=version(pkg), license=lic,
                             minutes=round(secs / 60, 2), split=split, clips=kept)
    return clips, meta, sources


def noise_files():
    """(name, package, loader) for every real noise recording."""
    items = []
    gres = f"{ROOT}/blanket/usr/share/blanket/blanket.gresource"
    listing = subprocess.run(["gresource", "list", gres], capture_output=True, text=True,
                             check=True).stdout.split()
    for res in listing:
        if res.endswith(".ogg") and "/sounds/" in res:
            items.append((f"blanket/{os.path.basename(res)}", "blanket", ("gres", gres, res)))
    pk3 = f"{ROOT}/ufoai-sound/usr/share/games/ufoai/base/0snd.pk3"
    skip = ("disco", "jingle", "radiomessage", "tv_newswav", "aliencom")
    with zipfile.ZipFile(pk3) as z:
        for n in sorted(z.namelist()):
            if n.startswith("sound/ambience/") and n.endswith(".ogg") and not any(s in n for s in skip):
                items.append((f"ufoai/{os.path.basename(n)}", "ufoai-sound", ("zip", pk3, n)))
    for f in sorted(glob.glob(f"{ROOT}/lincity-ng-data/**/sounds/*.wav", recursive=True)):
        items.append((f"lincity/{os.path.basename(f)}", "lincity-ng-data", ("file", f)))
    for s in ["vinyl_hiss", "ambi_soft_buzz", "ambi_drone", "loop_3d_printer"]:
        f = glob.glob(f"{ROOT}/sonic-pi-samples/**/{s}.flac", recursive=True)[0]
        items.append((f"sonic-pi/{s}", "sonic-pi-samples", ("file", f)))
    return items


def load_noise(loader):
    import io
    if loader[0] == "gres":
        data = subprocess.run(["gresource", "extract", loader[1], loader[2]],
                              capture_output=True, check=True).stdout
        return read_any(io.BytesIO(data))
    if loader[0] == "zip":
        with zipfile.ZipFile(loader[1]) as z:
            return read_any(io.BytesIO(z.read(loader[2])))
    return read_any(loader[1])


def build_noise():
    items = noise_files()
    recs, meta, sources = [], [], {}
    per_pkg = {}
    for i, (name, pkg, loader) in enumerate(items):
        try:
            x, sr = load_noise(loader)
        except Exception as e:
            print(f"skip {name}: {e}", file=sys.stderr)
            continue
        x = to48k(x, sr)
        if len(x) < SR // 2 or np.sqrt(np.mean(x ** 2)) < 1e-4:
            continue
        # Every fifth recording of a package (in a fixed shuffled order) is held out.
        per_pkg.setdefault(pkg, []).append((name, x))
    for pkg, lst in per_pkg.items():
        order = np.random.default_rng(7).permutation(len(lst))
        for rank, k in enumerate(order):
            name, x = lst[k]
            split = "valid" if rank % 5 == 2 else "train"
            recs.append(x)
            meta.append((name, split, 20000.0))
        for split in ("train", "valid"):
            secs = sum(len(lst[k][1]) for r, k in enumerate(order) if (r % 5 == 2) == (split == "valid")) / SR
            sources[f"{pkg}:{split}"] = dict(kind="noise", package=pkg, version=version(pkg),
                                             license=LICENSES[pkg], minutes=round(secs / 60, 2),
                                             split=split,
                                             recordings=sum(1 for r in range(len(lst)) if (r % 5 == 2) == (split == "valid")))
        print(f"noise {pkg}: {len(lst)} recordings", flush=True)
    # Keyboard clicks: kept as separate short events; the mixer strings them into typing.
    clicks = sorted(glob.glob(f"{ROOT}/bucklespring-data/**/*.wav", recursive=True))
    ck = []
    for i, f in enumerate(clicks):
        x, sr = read_any(f)
        ck.append((to48k(x, sr), "valid" if i % 5 == 2 else "train"))
    sources["bucklespring-data"] = dict(kind="noise (clicks)", package="bucklespring-data",
                                        version=version("bucklespring-data"),
                                        license=LICENSES["bucklespring-data"],
                                        minutes=round(sum(len(c[0]) for c in ck) / SR / 60, 2),
                                        split="train/valid by file", recordings=len(ck))
    return recs, meta, ck, sources


def save(path, arrays, meta):
    lens = np.array([len(a) for a in arrays], dtype=np.int64)
    offs = np.concatenate([[0], np.cumsum(lens)])
    np.savez(path, audio=np.concatenate(arrays).astype(np.float32), offsets=offs,
             names=np.array([m[0] for m in meta]), splits=np.array([m[1] for m in meta]),
             bandwidth=np.array([m[2] for m in meta], dtype=np.float32))


def main():
    os.makedirs(OUT, exist_ok=True)
    clips, smeta, ssrc = build_speech()
    save(os.path.join(OUT, "speech.npz"), clips, smeta)
    recs, nmeta, clicks, nsrc = build_noise()
    save(os.path.join(OUT, "noise.npz"), recs, nmeta)
    save(os.path.join(OUT, "clicks.npz"), [c[0] for c in clicks],
         [("click", c[1], 20000.0) for c in clicks])
    with open(os.path.join(OUT, "sources.json"), "w") as f:
        json.dump({**ssrc, **nsrc}, f, indent=1)


if __name__ == "__main__":
    main()

"""Tessal's input features and training targets, computed in numpy.

This mirrors the plug-in's per-frame analysis (48 kHz, 2048-sample frames,
hop 512, square-root Hann window) so the network is trained on exactly what it
sees at run time. Everything is vectorised over the frames of a whole file.

A record per frame holds 369 float32 values:
    240 features | 64 target band gains | 1 voice-activity label | 64 band masks
"""

import numpy as np

FRAME = 2048
HOP = 512
BINS = 1025
NB_BANDS = 64
NB_PITCH = 48
NB_FEATURES = 240
RECORD = NB_FEATURES + NB_BANDS + 1 + NB_BANDS  # 369

BAND_EDGES = np.array([
    0, 2, 4, 5, 7, 10, 12, 14, 17, 19, 22, 25, 28, 32, 35, 39, 43, 47, 52, 56,
    61, 66, 72, 78, 84, 90, 97, 104, 112, 120, 129, 138, 148, 158, 168, 180,
    192, 204, 218, 232, 247, 263, 280, 297, 316, 336, 357, 379, 403, 427, 453,
    481, 510, 541, 574, 609, 645, 684, 725, 768, 814, 862, 913, 967, 1025])

LEVEL_SCALE = 2.0 ** -20
AUTOCORR_BINS = 170


def _lroundf(x):
    x = np.asarray(x, dtype=np.float32)
    return (np.sign(x) * np.floor(np.abs(x) + np.float32(0.5))).astype(np.int64)


PITCH_LAG_EDGES = np.array(
    [48000.0 / (1200.0 * (85.0 / 1200.0) ** (j / 48.0)) for j in range(NB_PITCH + 1)],
    dtype=np.float32)
PITCH_LO = _lroundf(PITCH_LAG_EDGES[:-1])
PITCH_HI = np.maximum(_lroundf(PITCH_LAG_EDGES[1:]), PITCH_LO + 1)
MAX_LAG = int(PITCH_HI.max())

WINDOW = np.sqrt(0.5 - 0.5 * np.cos(2.0 * np.pi * np.arange(FRAME, dtype=np.float64) / FRAME)
                 ).astype(np.float32)

# The low-band autocorrelation is the real part of the FFT of the mirrored,
# truncated power spectrum: r[lag] = P[0] + 2 * sum_{k=1}^{169} P[k] cos(2 pi k lag / 2048).
_k = np.arange(AUTOCORR_BINS)[:, None]
_lag = np.arange(MAX_LAG + 1)[None, :]
_COS = np.cos(2.0 * np.pi * _k * _lag / FRAME)
_COS[1:] *= 2.0

# Band membership matrix: bins x bands, for band sums.
_BAND_MAT = np.zeros((BINS, NB_BANDS))
for _b in range(NB_BANDS):
    _BAND_MAT[BAND_EDGES[_b]:BAND_EDGES[_b + 1], _b] = 1.0
BAND_WIDTHS = np.diff(BAND_EDGES).astype(np.float64)  # bins per band


def frames_of(x):
    """Frame f holds the 2048 samples ending with sample (f + 1) * 512 - 1,
    with zeros before the start of the signal (the ring starts cleared)."""
    x = np.asarray(x, dtype=np.float32)
    n = len(x) // HOP
    padded = np.concatenate([np.zeros(FRAME - HOP, np.float32), x[:n * HOP]])
    idx = np.arange(n)[:, None] * HOP + np.arange(FRAME)[None, :]
    return padded[idx]


def power_spectrum(x):
    spectrum = np.fft.rfft(frames_of(x) * WINDOW, axis=1)
    return (spectrum.real ** 2 + spectrum.imag ** 2)  # float64, frames x 1025


def band_means(power):
    return (power @ _BAND_MAT) / BAND_WIDTHS


def level_feature(level_db):
    """The band-level features' scale: 0 at -80 dB, 1 at -40 dB."""
    return (level_db + 80.0) / 40.0


def level_db(feature):
    """The inverse of level_feature (numpy arrays or torch tensors)."""
    return feature * 40.0 - 80.0


def _band_peaks(power):
    return np.stack([power[:, BAND_EDGES[b]:BAND_EDGES[b + 1]].max(axis=1)
                     for b in range(NB_BANDS)], axis=1)


def features_from_power(power):
    n = power.shape[0]
    feat = np.zeros((n, NB_FEATURES), np.float64)
    mean = band_means(power)
    level = 10.0 * np.log10(mean * LEVEL_SCALE + 1e-12)
    feat[:, 0:64] = level_feature(level)
    peak = _band_peaks(power)
    feat[:, 64:128] = 10.0 * np.log10(peak / (mean + 1e-20) + 1e-6) / 10.0

    r = power[:, :AUTOCORR_BINS] @ _COS
    r0 = r[:, 0:1] + 1e-20
    rn = r / r0
    for j in range(NB_PITCH):
        feat[:, 128 + j] = rn[:, PITCH_LO[j]:PITCH_HI[j]].max(axis=1)

    # Four-frame average level and its minimum over the last 140 averages.
    csum = np.cumsum(np.vstack([np.zeros((1, NB_BANDS)), level]), axis=0)
    idx = np.arange(n)
    start = np.maximum(idx - 3, 0)
    avg = (csum[idx + 1] - csum[start]) / (idx - start + 1)[:, None]
    padded = np.vstack([np.full((139, NB_BANDS), np.inf), avg])
    windows = np.lib.stride_tricks.sliding_window_view(padded, 140, axis=0)
    floor = windows.min(axis=2)
    above = avg - floor
    feat[:, 176:240] = np.where(above < 0, 0.0, np.minimum(above, 60.0) / 30.0)
    return feat.astype(np.float32)


def features(x):
    return features_from_power(power_spectrum(x))


# Targets, defined as in the plug-in's feature tool (tools/tq-features):
# - a band counts in the loss when the mixture's mean band power is above 1e-9
#   of full scale per bin (-90 dB on the features' level scale);
# - voice activity is 1 when the clean speech's RMS over the frame's 512 new
#   samples is above -50 dBFS and within 30 dB of the file's loudest frame.
MASK_LEVEL = 1e-9
VAD_ABS_RMS = 10 ** (-50 / 20)
VAD_REL = 10 ** (-30 / 20)


def targets(mix_power, clean_power, clean):
    em = band_means(mix_power) * LEVEL_SCALE
    ec = band_means(clean_power) * LEVEL_SCALE
    gain = np.clip(np.sqrt(ec / np.where(em > 0, em, 1.0)), 0.0, 1.0)
    gain = np.where(em > 0, gain, 0.0)
    mask = (em > MASK_LEVEL).astype(np.float32)

    n = mix_power.shape[0]
    c = np.asarray(clean[:n * HOP], dtype=np.float64).reshape(n, HOP)
    rms = np.sqrt((c * c).mean(axis=1))
    thr = max(VAD_ABS_RMS, rms.max() * VAD_REL) if n else VAD_ABS_RMS
    vad = ((rms > thr) & (rms > 0)).astype(np.float32)
    return gain.astype(np.float32), vad, mask


def records(mix, clean):
    """All frame records for one mixture and its clean speech."""
    mp = power_spectrum(mix)
    cp = power_spectrum(clean)
    feat = features_from_power(mp)
    gain, vad, mask = targets(mp, cp, clean)
    return np.concatenate([feat, gain, vad[:, None], mask], axis=1).astype(np.float32)

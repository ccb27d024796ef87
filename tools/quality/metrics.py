"""Measures for the quality benchmark: SI-SDR, STOI, delay alignment and the
speech/pause masks. Signals are 1-D numpy arrays at 48 kHz unless noted."""
import subprocess

import numpy as np

SR = 48000


def db(x):
    return 10 * np.log10(x + 1e-20)


def si_sdr(est, ref):
    """Scale-invariant signal-to-distortion ratio of `est` against `ref`, in dB."""
    ref = ref - ref.mean()
    est = est - est.mean()
    a = np.dot(est, ref) / (np.dot(ref, ref) + 1e-20)
    target = a * ref
    return 10 * np.log10((np.sum(target ** 2) + 1e-20) / (np.sum((est - target) ** 2) + 1e-20))


def speech_mask(clean, frame=960):
    """(active, silent) per-sample masks from 20 ms frames of the clean speech:
    active within 35 dB of its loud frames, silent more than 70 dB below them."""
    n = len(clean) // frame
    e = (clean[:n * frame].reshape(n, frame) ** 2).mean(axis=1)
    peak = np.percentile(e[e > 0], 95) if np.any(e > 0) else 1.0
    active = np.zeros(len(clean), bool)
    silent = np.zeros(len(clean), bool)
    active[:n * frame] = np.repeat(e > peak * 10 ** (-35 / 10), frame)
    silent[:n * frame] = np.repeat(e < peak * 10 ** (-70 / 10), frame)
    return active, silent


def find_lag(out, ref, search=4800):
    """The delay (samples, positive = `out` is late) within +-search that best
    lines `out` up with `ref`, by cross-correlation."""
    n = len(ref) + len(out)
    size = 1 << int(np.ceil(np.log2(n)))
    xc = np.fft.irfft(np.fft.rfft(out, size) * np.conj(np.fft.rfft(ref, size)), size)
    lags = np.arange(-search, search + 1)
    return int(lags[np.argmax(xc[lags % size])])


def shift(x, lag):
    """`x` moved `lag` samples earlier (later when negative), same length."""
    if lag > 0:
        return np.concatenate([x[lag:], np.zeros(lag)])
    if lag < 0:
        return np.concatenate([np.zeros(-lag), x[:lag]])
    return x


def resample(x, rate_in, rate_out):
    """Resampling through ffmpeg's resampler (float32 in and out)."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-f", "f32le", "-ar", str(rate_in), "-ac", "1", "-i", "-",
                          "-ar", str(rate_out), "-f", "f32le", "-"],
                         input=np.asarray(x, "<f4").tobytes(), check=True, capture_output=True).stdout
    return np.frombuffer(raw, dtype="<f4").astype(np.float64)


# STOI, short-time objective intelligibility (Taal, Hendriks, Heusdens and
# Jensen, IEEE Trans. Audio, Speech and Language Processing, 2011): correlation
# of clean and processed one-third-octave band envelopes over 384 ms segments,
# computed at 10 kHz after dropping the frames where the clean speech is more
# than 40 dB below its loudest frame.
STOI_RATE = 10000
_FRAME, _HOP, _NFFT = 256, 128, 512
_BANDS, _LOWEST = 15, 150.0
_SEGMENT = 30  # frames, 384 ms
_CLIP = 1 + 10 ** (15 / 20)  # processed envelopes at most this many times the clean ones (SDR bound -15 dB)
_RANGE = 40.0


def _window():
    return np.hanning(_FRAME + 2)[1:-1]


def _frames(x):
    n = 1 + (len(x) - _FRAME) // _HOP
    idx = np.arange(_FRAME)[None, :] + _HOP * np.arange(n)[:, None]
    return x[idx] * _window()


def _drop_silent(x, y):
    """Both signals rebuilt by overlap-add from the frames where `x` lies
    within 40 dB of its loudest frame."""
    fx, fy = _frames(x), _frames(y)
    level = 20 * np.log10(np.linalg.norm(fx, axis=1) + 1e-20)
    keep = level > level.max() - _RANGE
    fx, fy = fx[keep], fy[keep]
    length = (len(fx) - 1) * _HOP + _FRAME if len(fx) else 0
    xo, yo = np.zeros(length), np.zeros(length)
    for i in range(len(fx)):
        xo[i * _HOP:i * _HOP + _FRAME] += fx[i]
        yo[i * _HOP:i * _HOP + _FRAME] += fy[i]
    return xo, yo


def _band_matrix():
    freqs = np.arange(_NFFT // 2 + 1) * STOI_RATE / _NFFT
    centres = _LOWEST * 2.0 ** (np.arange(_BANDS) / 3)
    lo, hi = centres * 2 ** (-1 / 6), centres * 2 ** (1 / 6)
    m = np.zeros((_BANDS, len(freqs)))
    for j in range(_BANDS):
        a = np.argmin(np.abs(freqs - lo[j]))
        b = np.argmin(np.abs(freqs - hi[j]))
        m[j, a:b] = 1.0
    return m


def _envelopes(x):
    power = np.abs(np.fft.rfft(_frames(x), _NFFT, axis=1)) ** 2
    return np.sqrt(power @ _band_matrix().T).T  # bands x frames


def stoi(clean, processed, rate=SR):
    """STOI of `processed` against `clean` (same length, any rate), 0..1."""
    if len(clean) != len(processed):
        raise ValueError("stoi: signals differ in length")
    x = np.asarray(clean, float)
    y = np.asarray(processed, float)
    if rate != STOI_RATE:
        x, y = resample(x, rate, STOI_RATE), resample(y, rate, STOI_RATE)
        n = min(len(x), len(y))
        x, y = x[:n], y[:n]
    x, y = _drop_silent(x, y)
    X, Y = _envelopes(x), _envelopes(y)
    if X.shape[1] < _SEGMENT:
        raise ValueError("stoi: too little speech (needs 384 ms above the silence threshold)")
    xs = np.lib.stride_tricks.sliding_window_view(X, _SEGMENT, axis=1)  # bands x segments x frames
    ys = np.lib.stride_tricks.sliding_window_view(Y, _SEGMENT, axis=1)
    gain = np.linalg.norm(xs, axis=2, keepdims=True) / (np.linalg.norm(ys, axis=2, keepdims=True) + 1e-20)
    ys = np.minimum(ys * gain, xs * _CLIP)
    xs = xs - xs.mean(axis=2, keepdims=True)
    ys = ys - ys.mean(axis=2, keepdims=True)
    scores = np.sum(xs * ys, axis=2) / (np.linalg.norm(xs, axis=2) * np.linalg.norm(ys, axis=2) + 1e-20)
    return float(np.mean(scores))

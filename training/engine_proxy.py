"""A differentiable stand-in for the plug-in's Auto mode, band by band.

The band gains and voice activity Tessal produces do not reach the output
directly: in Auto mode they steer the engine's noise picture (how fast each
bin's noise estimate follows the input) and the speech-presence prior of its
log-spectral-amplitude gain law. The training targets (ideal band gains) say
nothing about which errors matter there. This module runs a simplified copy of
that path on the network's 64 bands and 512-sample frames (two engine hops),
so training can score the detector by the output it leads to:

- the speech decision (smoothed voice activity above 0.9), made soft so it
  has a gradient;
- the noise estimate: a recursive mean steered by a speech-presence value that
  follows the band gains in speech frames, held under a cap above the noise
  floor (the features' own 1.5 s floor stands in for the engine's), with bands
  far above the floor counted as speech whatever the gains say;
- the gain law at the default settings: over-estimated noise picture faded in
  over the first second, decision-directed a priori SNR, the LSA gain weighed
  in the log domain against the gain floor by a presence probability whose
  prior comes from the band gain, then the gains' fall and rise in time.

The output error of a band with gain G is (1 - G)^2 Es + G^2 En, with the
speech and noise energies taken from the mixture's band energy and the ideal
gain (cross terms neglected). Left out: the engine's bin resolution and
smoothing across frequency, its floor guards and tone tracking.
"""

import math

import numpy as np
import scipy.signal
import torch

from features import BAND_WIDTHS, level_db

# Engine constants at 48 kHz, per engine hop of 256 samples, and the hops per
# network frame.
HOPS = 2
ALPHA_S = 0.774
ALPHA_N = 0.98
ALPHA_P = 0.2
ALPHA_DD = 0.92
FALL = 1.0 - 2.0 ** -3.0
RISE = 1.0 - 0.6 ** 3.0
FADE_FRAMES = 48000.0 / 256.0 / HOPS  # the Auto picture fades in over one second
SPEECH_THRESHOLD = 0.9
STRONG_OVER_FLOOR = 5.0
CAP_OVER_FLOOR = 4.0 * 1.9
NON_SPEECH_CAP = 8.0
AUTO_OVER_ESTIMATION = 3.4
FLOOR_DECADES_AT_FULL = 1.5
PURE_NOISE, SPEECH_SPAN = 0.1, 0.7  # the engine's remap of detector gains

# Per network frame: the engine applies each per-hop update HOPS times.
_A_S = ALPHA_S ** HOPS
_A_P = ALPHA_P ** HOPS
_FALL = 1.0 - (1.0 - FALL) ** HOPS
_RISE = 1.0 - (1.0 - RISE) ** HOPS

_EULER_G = math.exp(-0.5772156649015329)
_E1_B = math.sqrt(2.0 * (1.0 - _EULER_G) / (_EULER_G * (2.0 - _EULER_G)))
_E1_HINF = (1.0 - _EULER_G) * (_EULER_G ** 2 - 6.0 * _EULER_G + 12.0) / (
    3.0 * _EULER_G * (2.0 - _EULER_G) ** 2 * _E1_B)


def exp1(x, xp=torch):
    """The exponential integral E1(x) for x > 0 in a closed form (Barry,
    Parlange and Li, 2000; relative error below 0.1 %): differentiable in
    torch, and in numpy a thousand times faster than scipy's series."""
    q = (20.0 / 47.0) * x ** math.sqrt(31.0 / 26.0)
    h = 1.0 / (1.0 + x * xp.sqrt(x)) + _E1_HINF * q / (1.0 + q)
    inner = 1.0 + _EULER_G / x - (1.0 - _EULER_G) / (h + _E1_B * x) ** 2
    return xp.exp(-x) / (_EULER_G + (1.0 - _EULER_G) * xp.exp(-x / (1.0 - _EULER_G))) * xp.log(inner)


def settings(reduce_percent=60.0):
    """Over-estimation and gain floor of the Auto gain law at a Reduction."""
    r = reduce_percent / 100.0
    return AUTO_OVER_ESTIMATION * r ** 1.5, 10.0 ** (-FLOOR_DECADES_AT_FULL * r)


class _Torch:
    exp, log, relu, minimum, where = torch.exp, torch.log, torch.relu, torch.minimum, torch.where
    clamp = staticmethod(lambda x, lo=None, hi=None: torch.clamp(x, lo, hi))
    exp1 = staticmethod(exp1)


class _Numpy:
    exp, log, minimum, where = np.exp, np.log, np.minimum, np.where
    relu = staticmethod(lambda x: np.maximum(x, 0.0))
    exp1 = staticmethod(lambda x: exp1(x, np))

    @staticmethod
    def clamp(x, lo=None, hi=None):
        # np.clip's argument checks cost more than the work on these small arrays.
        if lo is not None:
            x = np.maximum(x, lo)
        return x if hi is None else np.minimum(x, hi)


def lsa_gain(power, noise, prev_clean, detector_gain, gain_floor, xp=_Torch):
    """The engine's per-bin gain law (GainLaw::referenceGain) on torch tensors
    or, with xp=_Numpy, numpy arrays."""
    gamma = power / noise
    xi = xp.clamp(ALPHA_DD * prev_clean / noise + (1.0 - ALPHA_DD) * xp.relu(gamma - 1.0), 0.0032, 1.0e6)
    wiener = xi / (1.0 + xi)
    v = xp.clamp(gamma * wiener, 1.0e-6, 80.0)
    lsa = xp.clamp(wiener * xp.exp(0.5 * xp.exp1(v)), None, 1.0)
    q = xp.clamp(0.5 + 0.8 * (0.5 - detector_gain), 0.1, 0.9)
    presence = 1.0 / (1.0 + q / (1.0 - q) * (1.0 + xi) * xp.exp(-v))
    g = xp.exp(presence * xp.log(xp.clamp(lsa, 1e-12, None)) + (1.0 - presence) * math.log(gain_floor))
    return xp.clamp(g, gain_floor, 1.0)


def _inputs(levels, floor_feature, gains, recent, sharpen):
    """Band energies, noise floors and engine-side detector gains of a window."""
    t = levels.shape[1]
    level = level_db(levels)
    energy = 10.0 ** (level / 10.0)
    # The features' floor is the level above the minimum of four-frame mean
    # levels; rebuild the mean from the last three frames carried over.
    padded = torch.cat([recent, level], dim=1)
    mean4 = (padded[:, 0:t] + padded[:, 1:t + 1] + padded[:, 2:t + 2] + padded[:, 3:t + 3]) / 4.0
    floor = (10.0 ** ((mean4 - 30.0 * floor_feature) / 10.0)).clamp(min=1e-30)
    z = torch.logit(gains.clamp(1e-6, 1 - 1e-6))
    dg = ((torch.sigmoid(sharpen[0] * z + sharpen[1]) - PURE_NOISE) / SPEECH_SPAN).clamp(0.0, 1.0)
    return energy, floor, dg, padded[:, -3:]


def _speech(vs, softness, xp):
    """Soft form of the engine's speech decision (smoothed activity above the
    threshold): a sigmoid of the log-odds' distance from the threshold's."""
    c = xp.clamp(vs, 1e-6, 1 - 1e-6)
    odds = SPEECH_THRESHOLD / (1.0 - SPEECH_THRESHOLD)
    return 1.0 / (1.0 + (odds * (1.0 - c) / c) ** softness)


def _steer(presence, speech, strong, dg, floor):
    """Speech presence, the noise estimate's smoothing factor and its cap.
    Bands far above the floor count as speech whatever the gains say."""
    presence = _A_P * presence + (1.0 - _A_P) * speech * (strong + (1.0 - strong) * dg)
    alpha = (ALPHA_N + (1.0 - ALPHA_N) * presence) ** HOPS
    cap = CAP_OVER_FLOOR * floor * (speech + (1.0 - speech) * NON_SPEECH_CAP)
    return presence, alpha, cap


def _noise_step(noise, alpha, power, cap, xp):
    """One frame of the noise estimate: a recursive mean held under its cap."""
    return xp.minimum(alpha * noise + (1.0 - alpha) * power, cap)


def _output_gain(power, noise, scale, prev_clean, prev_gain, dg, gain_floor, xp):
    """The gain law on the scaled noise picture, then the gains' fall and rise
    in time (falling gains follow fast, rising gains a little slower)."""
    g = lsa_gain(power, xp.clamp(scale * noise, 1e-20, None), prev_clean, dg, gain_floor, xp)
    return prev_gain + (g - prev_gain) * xp.where(g < prev_gain, _FALL, _RISE)


def initial_state(levels):
    b, _, n = levels.shape
    return dict(frame=0, recent=level_db(levels[:, :1]).expand(b, 3, n), smoothed=None, noise=None,
                presence=np.zeros((b, n)), vad=np.ones(b), gain=np.ones((b, n)), clean=np.zeros((b, n)))


def engine_gains(levels, floor_feature, gains, vad, state=None, sharpen=(2.0, 1.0), reduce_percent=60.0,
                 softness=2.0, unroll=8):
    """Runs the stand-in over one window.

    levels, floor_feature: the features' band levels (0:64) and level above
    the floor (176:240), batch x frames x 64. gains, vad: the network's
    outputs before calibration; sharpen is the (scale, bias) calibrate.py will
    build into the gain head. state carries over from the previous window of
    the same utterances (None at their start). Returns the output gains
    (batch x frames x 64), the band energies and the new state (detached).

    A frame-by-frame loop with autograd would cost more than the network, so
    the recursion runs twice: first without gradients, frame by frame, to get
    every state; then for all frames at once with gradients, each frame's
    noise estimate unrolled over its last `unroll` frames from the first
    pass's state before them, and the gain recursions taken one frame deep.
    The values are the same; the gradient leaves out influences further back.
    """
    if state is None:
        state = initial_state(levels)
    b, t, n = levels.shape
    over, gain_floor = settings(reduce_percent)
    energy, floor, dg, recent = _inputs(levels, floor_feature, gains, state["recent"], sharpen)
    first = state["frame"]
    scale = torch.clamp(torch.arange(first + 1, first + t + 1, dtype=energy.dtype) / FADE_FRAMES, max=1.0) * over
    scale = scale[None, :, None]

    # Smoothed power (no detector input) and the bands far above the floor.
    e = energy.detach().numpy().astype(np.float64)
    f_np = floor.detach().numpy().astype(np.float64)
    s0 = e[:, 0] if state["smoothed"] is None else state["smoothed"]
    smoothed, _ = scipy.signal.lfilter([1.0 - _A_S], [1.0, -_A_S], e, axis=1, zi=(_A_S * s0)[:, None, :])
    strong_np = (smoothed / f_np > STRONG_OVER_FLOOR).astype(np.float64)
    strong = torch.from_numpy(strong_np).to(energy.dtype)

    # Pass 1: the states, frame by frame, in numpy (no graph to record).
    dg_np = dg.detach().numpy().astype(np.float64)
    vad_np = vad.detach().numpy().astype(np.float64)
    scale_np = scale[0, :, 0].numpy().astype(np.float64)
    vs_prev, presence_prev = np.empty((b, t)), np.empty((b, t, n))
    noise_prev, clean_prev, gain_prev = np.empty((b, t, n)), np.empty((b, t, n)), np.empty((b, t, n))
    vs, presence, noise = state["vad"], state["presence"], state["noise"]
    gain, clean = state["gain"], state["clean"]
    for i in range(t):
        vs_prev[:, i], presence_prev[:, i], clean_prev[:, i], gain_prev[:, i] = vs, presence, clean, gain
        p, f = e[:, i], f_np[:, i]
        noise_prev[:, i] = 1.9 * f if noise is None else noise
        vs = 0.5 * vad_np[:, i] + 0.5 * vs
        speech = _speech(vs, softness, _Numpy)[:, None]
        presence, alpha, cap = _steer(presence, speech, strong_np[:, i], dg_np[:, i], f)
        noise = _noise_step(noise_prev[:, i], alpha, p, cap, _Numpy)
        gain = _output_gain(p, noise, scale_np[i], clean, gain, dg_np[:, i], gain_floor, _Numpy)
        clean = gain * gain * p
    new_state = dict(frame=first + t, recent=recent.detach(), smoothed=smoothed[:, -1], noise=noise,
                     presence=presence, vad=vs, gain=gain, clean=clean)
    as_t = lambda x: torch.from_numpy(x).to(energy.dtype)
    vs_prev, presence_prev, noise_prev = as_t(vs_prev)[:, :, None], as_t(presence_prev), as_t(noise_prev)
    clean_prev, gain_prev = as_t(clean_prev), as_t(gain_prev)

    # Pass 2: all frames at once, with gradients.
    vs = 0.5 * vad[:, :, None] + 0.5 * vs_prev
    speech = _speech(vs, softness, _Torch)
    _, alpha, cap = _steer(presence_prev, speech, strong, dg, floor)
    # Frame i's estimate from frame i - unroll's state; frames before the
    # window keep the carried state (alpha 1, no new power).
    pad = lambda x, v: torch.cat([x.new_full((b, unroll, n), v), x], dim=1)
    a_p, p_p, c_p = pad(alpha, 1.0), pad(energy, 0.0), pad(cap, float("inf"))
    noise = torch.cat([noise_prev[:, :1].expand(b, unroll, n), noise_prev], dim=1)[:, 1:t + 1]
    for k in range(unroll, 0, -1):
        j = slice(unroll - k + 1, unroll - k + 1 + t)
        noise = _noise_step(noise, a_p[:, j], p_p[:, j], c_p[:, j], _Torch)
    return _output_gain(energy, noise, scale, clean_prev, gain_prev, dg, gain_floor, _Torch), energy, new_state


_WIDTHS = torch.from_numpy(BAND_WIDTHS.astype("float32"))


def output_error_db(out_gains, energy, ideal, mask):
    """Output error against the clean speech over each window, in dB relative
    to the speech energy (so lower is better; noise-only windows are scored
    against 30 dB below the mixture), averaged over the batch."""
    w = _WIDTHS * mask
    speech = ideal * ideal * energy
    noise = (1.0 - ideal * ideal) * energy
    err = ((1.0 - out_gains) ** 2 * speech + out_gains ** 2 * noise) * w
    ref = (speech * w).sum(dim=(1, 2)) + 1e-3 * (energy * w).sum(dim=(1, 2))
    return (10.0 * torch.log10((err.sum(dim=(1, 2)) + 1e-20) / (ref + 1e-20))).mean()

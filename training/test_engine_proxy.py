#!/usr/bin/python3
"""Checks of the differentiable stand-in for the engine's Auto mode (run:
/usr/bin/python3 -m unittest discover -s training). Needs Debian's
python3-torch, python3-numpy and python3-scipy."""

import math
import unittest

import numpy as np
import scipy.special
import torch

import engine_proxy as E
from features import records

SR = 48000


def reference_gain(P, N, prev_clean, detector_gain, gmin):
    """The engine's gain law written out for one bin with scipy's exact E1."""
    gamma = P / N
    xi = min(max(E.ALPHA_DD * prev_clean / N + (1 - E.ALPHA_DD) * max(gamma - 1, 0), 0.0032), 1e6)
    wiener = xi / (1 + xi)
    v = min(gamma * wiener, 80.0)
    lsa = min(wiener * math.exp(0.5 * scipy.special.exp1(max(v, 1e-6))), 1.0)
    q = min(max(0.5 + 0.8 * (0.5 - detector_gain), 0.1), 0.9)
    presence = 1 / (1 + q / (1 - q) * (1 + xi) * math.exp(-v))
    return min(max(lsa ** presence * gmin ** (1 - presence), gmin), 1.0)


def fixture(seconds=4.0, seed=3):
    """Records of a voice-like signal (harmonic bursts with pauses, after a
    second of silence) over steady white noise at about 5 dB SNR."""
    rng = np.random.default_rng(seed)
    n = int(seconds * SR)
    t = np.arange(n) / SR
    on = (t > 1.0) & (np.sin(2 * np.pi * 0.7 * t) > -0.2)
    voice = sum(np.sin(2 * np.pi * f0 * k * t) / k for f0 in (140.0,) for k in range(1, 25)) * on
    voice *= 0.1 / np.sqrt(np.mean(voice[on] ** 2))
    noise = rng.normal(size=n) * 0.1 * 10 ** (-5 / 20)
    r = torch.from_numpy(records((voice + noise).astype(np.float32), voice.astype(np.float32)))[None]
    return dict(levels=r[:, :, 0:64], floor=r[:, :, 176:240], ideal=r[:, :, 240:304], label=r[:, :, 304],
                mask=r[:, :, 305:369])


def run(fx, gains, vad, window=None):
    t = fx["levels"].shape[1]
    window = window or t
    outs, state, energy = [], None, []
    for s in range(0, t, window):
        w = slice(s, s + window)
        out, en, state = E.engine_gains(fx["levels"][:, w], fx["floor"][:, w], gains[:, w], vad[:, w], state)
        outs.append(out)
        energy.append(en)
    return torch.cat(outs, dim=1), torch.cat(energy, dim=1)


class GainLaw(unittest.TestCase):
    def test_exp1_matches_scipy_in_torch_and_numpy(self):
        x = np.array([1e-6, 1e-3, 0.05, 0.5, 1.0, 3.0, 10.0, 40.0, 80.0])
        want = scipy.special.exp1(x)
        np.testing.assert_allclose(E.exp1(torch.from_numpy(x)).numpy(), want, rtol=1e-3)
        np.testing.assert_allclose(E.exp1(x, np), want, rtol=1e-3)

    def test_matches_the_engine_formula(self):
        _, gmin = E.settings(60.0)
        cases = [  # power, noise, previous clean power, detector gain
            (1.0, 1.0, 0.0, 0.0),     # noise only, detector says noise
            (1.0, 1.0, 0.0, 1.0),     # noise only, detector says speech
            (20.0, 1.0, 15.0, 1.0),   # clear speech
            (20.0, 1.0, 15.0, 0.0),   # clear speech the detector missed
            (3.0, 1.0, 0.5, 0.5),
            (0.2, 1.0, 0.0, 0.3),     # below the noise picture
            (1e4, 1e-3, 1e4, 0.9),    # far above it: the gain is 1
        ]
        for P, N, c, d in cases:
            with self.subTest(P=P, N=N, prev=c, dg=d):
                want = reference_gain(P, N, c, d, gmin)
                args = [np.array([v]) for v in (P, N, c, d)]
                self.assertAlmostEqual(float(E.lsa_gain(*args, gmin, E._Numpy)[0]), want, delta=2e-3 * want)
                targs = [torch.tensor([v], dtype=torch.float64) for v in (P, N, c, d)]
                self.assertAlmostEqual(float(E.lsa_gain(*targs, gmin)[0]), want, delta=2e-3 * want)


class Recursion(unittest.TestCase):
    def setUp(self):
        self.fx = fixture()
        self.gains = (0.1 + 0.8 * self.fx["ideal"]).clone()
        self.vad = (0.02 + 0.96 * self.fx["label"]).clone()

    def test_windows_and_single_frames_give_the_whole_run(self):
        # One frame at a time, the vectorised pass starts from the exact state
        # before each frame; the long window's unrolled pass must agree with it.
        whole, _ = run(self.fx, self.gains, self.vad)
        for window in (1, 50, 125):
            with self.subTest(window=window):
                part, _ = run(self.fx, self.gains, self.vad, window)
                np.testing.assert_allclose(part.numpy(), whole.numpy(), rtol=1e-4, atol=1e-5)

    def test_output_error_ranks_detectors_as_the_engine_would(self):
        def error(gains, vad):
            out, energy = run(self.fx, gains, vad)
            return E.output_error_db(out, energy, self.fx["ideal"], self.fx["mask"]).item()

        exact = error(self.gains, self.vad)
        always_speech = error(torch.full_like(self.gains, 0.99), torch.full_like(self.vad, 0.99))
        never_speech = error(self.gains, torch.full_like(self.vad, 0.01))
        # Declaring speech everywhere with full gains freezes the noise picture
        # at its start; never declaring it lets the picture follow the voice.
        self.assertLess(exact, always_speech - 1.0)
        self.assertLess(exact, never_speech)

    def test_gradients_reach_both_outputs_and_are_finite(self):
        gains = self.gains.clone().requires_grad_()
        vad = self.vad.clone().requires_grad_()
        out, energy = run(self.fx, gains, vad, 125)
        E.output_error_db(out, energy, self.fx["ideal"], self.fx["mask"]).backward()
        for name, g in (("gains", gains.grad), ("vad", vad.grad)):
            with self.subTest(output=name):
                self.assertTrue(torch.isfinite(g).all())
                self.assertGreater(g.abs().sum().item(), 0.0)


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/python3
"""Checks of the model's weight-file round trip (run: /usr/bin/python3 -m unittest
discover -s training). Needs Debian's python3-torch and python3-numpy."""

import os
import unittest

import numpy as np
import torch

from model import TOTAL, Tessal, load_bin, reference_inference

HERE = os.path.dirname(os.path.abspath(__file__))
COMMITTED = os.path.join(os.path.dirname(HERE), "plugin", "data", "tessal_weights.bin")


class WeightFileRoundTrip(unittest.TestCase):
    def test_loaded_weights_export_to_the_same_file(self):
        model = Tessal()
        model.load_arrays(load_bin(COMMITTED))
        flat = np.concatenate([a.ravel() for _, a in model.arrays()]).astype("<f4")
        self.assertEqual(flat.size, TOTAL)
        self.assertEqual(flat.tobytes(), np.fromfile(COMMITTED, dtype="<u1").tobytes())

    def test_loaded_model_runs_as_the_plugins_equations(self):
        w = load_bin(COMMITTED)
        model = Tessal()
        model.load_arrays(w)
        feats = np.random.default_rng(3).normal(0.0, 1.0, (50, 240)).astype(np.float32)
        with torch.no_grad():
            g, v, _ = model(torch.from_numpy(feats)[None])
        rg, rv = reference_inference(w, feats)
        self.assertLess(float(np.abs(rg - g[0].numpy()).max()), 1e-5)
        self.assertLess(float(np.abs(rv - v[0].numpy()).max()), 1e-5)

    def test_export_limits_pass_steep_heads_and_still_catch_a_misplaced_array(self):
        # The export check's limits grow with the heads' weight sums. Heads made
        # steep by calibration (k = 32) or by runs that start from calibrated
        # weights (a voice-activity row sum near 16,000) must pass, and a
        # swapped pair of same-shaped arrays must still fail.
        from export import allowed_diff
        feats = np.random.default_rng(4).normal(0.0, 1.0, (400, 240)).astype(np.float32)
        # (voice-activity row sum, factor on the gain rows); 1,510 is k = 32 on the committed weights
        for vad_sum, gain_factor in ((1510.0, 1.0), (16000.0, 2.0), (16000.0, 16.0)):
            with self.subTest(vad_sum=vad_sum, gain_factor=gain_factor):
                model = Tessal()
                model.load_arrays(load_bin(COMMITTED))
                with torch.no_grad():
                    model.vadW.mul_(vad_sum / float(model.vadW.abs().sum()))
                    model.gain.weight.mul_(gain_factor)
                    g, v, _ = model(torch.from_numpy(feats)[None])
                good = {name: a.copy() for name, a in model.arrays()}
                tol_g, tol_v = allowed_diff(good.items())
                rg, rv = reference_inference(good, feats)
                self.assertLess(float(np.abs(rg - g[0].numpy()).max()), tol_g)
                self.assertLess(float(np.abs(rv - v[0].numpy()).max()), tol_v)
                same_shape = [(a, b) for a in good for b in good if a < b and good[a].shape == good[b].shape]
                self.assertTrue(same_shape)
                for a, b in same_shape:
                    bad = dict(good, **{a: good[b], b: good[a]})
                    rg, rv = reference_inference(bad, feats)
                    self.assertTrue(float(np.abs(rg - g[0].numpy()).max()) > tol_g
                                    or float(np.abs(rv - v[0].numpy()).max()) > tol_v, f"{a} <-> {b}")

    def test_a_refused_export_leaves_the_output_as_it_was(self):
        import sys
        import tempfile
        from unittest import mock
        import export
        model = Tessal()
        model.load_arrays(load_bin(COMMITTED))
        with tempfile.TemporaryDirectory() as d:
            ckpt, out, shard = (os.path.join(d, n) for n in ("ck.pt", "w.bin", "valid_0000.npz"))
            torch.save({"model": model.state_dict()}, ckpt)
            np.savez(shard, records=np.random.default_rng(6).normal(0, 0.5, (1, 40, 305)).astype(np.float32))
            with open(out, "wb") as f:
                f.write(b"before")
            wrong = lambda w, feats: tuple(a + 0.01 for a in reference_inference(w, feats))
            argv = ["export.py", "--ckpt", ckpt, "--out", out, "--frames", "40"]
            with mock.patch.object(sys, "argv", argv), mock.patch.object(export, "reference_inference", wrong), \
                    mock.patch.object(export.glob, "glob", return_value=[shard]):
                with self.assertRaises(SystemExit):
                    export.main()
            with open(out, "rb") as f:
                self.assertEqual(f.read(), b"before")
            self.assertEqual(sorted(os.listdir(d)), ["ck.pt", "valid_0000.npz", "w.bin"])

    def test_a_wrong_shape_is_refused(self):
        w = load_bin(COMMITTED)
        w["gainB"] = np.zeros(63, dtype=np.float32)
        with self.assertRaises(AssertionError):
            Tessal().load_arrays(w)


class VoiceActivityCalibration(unittest.TestCase):
    def test_scale_places_the_threshold_or_leaves_the_head(self):
        from calibrate import choose_scale
        from model import VAD_BIAS
        rng = np.random.default_rng(5)
        speech = rng.normal(3.0, 1.0, 4000)
        cases = [  # (non-speech scores, whether no scale can reach the chosen share)
            (rng.normal(0.5, 0.5, 4000), False),
            (rng.normal(-3.0, 1.0, 4000), True),
        ]
        for nonspeech, unreachable in cases:
            s = np.concatenate([speech, nonspeech])
            lab = np.concatenate([np.ones(4000, bool), np.zeros(4000, bool)])
            k, cut = choose_scale(s, lab, 0.93)
            p = 1 / (1 + np.exp(-(k * s + VAD_BIAS)))
            below = float(np.mean(p[~lab] < 0.9))
            if unreachable:
                # No scale reaches the share: the one that gets most frames right.
                self.assertLessEqual(cut, 0.0)
                self.assertGreaterEqual(below, 0.93)
                right = lambda kk: (np.mean(1 / (1 + np.exp(-(kk * speech + VAD_BIAS))) > 0.9)
                                    + np.mean(1 / (1 + np.exp(-(kk * nonspeech + VAD_BIAS))) < 0.9))
                self.assertTrue(all(right(k) >= right(kk) - 1e-9 for kk in (1.0, 2.0, 8.0, 32.0)))
            else:
                self.assertGreater(k, 0.0)
                self.assertAlmostEqual(below, 0.93, delta=0.002)


def outputs_before_after(w, change, seed):
    """Gains and voice activity of the weights w on random features, before and
    after change(model); also returns the changed model."""
    feats = torch.from_numpy(np.random.default_rng(seed).normal(0.0, 1.0, (1, 40, 240)).astype(np.float32))
    before, after = Tessal(), Tessal()
    before.load_arrays(w)
    after.load_arrays(w)
    change(after)
    with torch.no_grad():
        g0, v0, _ = before(feats)
        g1, v1, _ = after(feats)
    return (g0, v0), (g1, v1), after


class GainSharpening(unittest.TestCase):
    def test_sharpened_gains_are_the_scaled_logits_and_nothing_else_moves(self):
        from calibrate import sharpen_gains
        w = load_bin(COMMITTED)
        for scale, bias in [(1.0, 0.0), (1.5, 0.5), (2.0, -1.0)]:
            (g0, v0), (g1, v1), _ = outputs_before_after(w, lambda m: sharpen_gains(m, scale, bias), seed=4)
            z = torch.log(g0) - torch.log1p(-g0)
            self.assertLess(float((torch.sigmoid(scale * z + bias) - g1).abs().max()), 1e-5)
            self.assertTrue(torch.equal(v0, v1))
            if scale > 1.0:
                # More decisive: nearer to 0 or 1 wherever the offset does not dominate
                # (measured from the nearer end, in double: |g - 0.5| in float32 cannot
                # tell 1e-9 from 1e-12); gains already at 0 or 1 cannot move.
                far = (z.abs() > abs(bias) / (scale - 1.0) + 0.1)
                end = lambda g: torch.minimum(g.double(), 1.0 - g.double())
                movable = far & (end(g0) > 0.0)
                self.assertGreater(int(movable.sum()), 100)
                self.assertTrue(bool((end(g1) < end(g0))[movable].all()))


class HeadTempering(unittest.TestCase):
    def test_tempering_divides_the_head_logits_and_nothing_else(self):
        from train import temper_heads
        w = load_bin(COMMITTED)
        for gain, vad in [(1.0, 1.0), (4.0, 1.0), (1.0, 64.0), (2.0, 8.0)]:
            (g0, _), (g1, _), after = outputs_before_after(w, lambda m: temper_heads(m, gain, vad), seed=6)
            # The gains' logits shrink by the factor where float32 resolves them: its
            # rounding of a gain g moves the logit by up to 6e-8 / min(g, 1 - g), at
            # most 6e-5 inside the mask, well within the bound below. The head's
            # arrays are checked exactly after it.
            z0, z1 = torch.logit(g0.double()), torch.logit(g1.double())
            ok = (g0 > 1e-3) & (g0 < 1 - 1e-3)
            self.assertGreater(int(ok.sum()), 100)
            self.assertLess(float((z0 / gain - z1)[ok].abs().max()), 1e-3)
            a = dict(after.arrays())
            np.testing.assert_allclose(a["gainW"], w["gainW"] / gain, rtol=1e-6)
            np.testing.assert_allclose(a["gainB"], w["gainB"] / gain, rtol=1e-6)
            np.testing.assert_allclose(a["vadW"], w["vadW"] / vad, rtol=1e-6)
            for name, arr in a.items():
                if name not in ("gainW", "gainB", "vadW"):
                    self.assertTrue(np.array_equal(arr, w[name]), name)


class TrainingDropout(unittest.TestCase):
    def test_dropout_acts_in_training_only(self):
        import train
        w = load_bin(COMMITTED)
        plain, dropped = Tessal(), Tessal(dropout=0.3)
        plain.load_arrays(w)
        dropped.load_arrays(w)
        recs = np.random.default_rng(5).normal(0.0, 1.0, (2, 40, 369)).astype(np.float32)
        x = torch.from_numpy(recs[:, :, :240])
        with torch.no_grad():
            g0, v0, _ = plain(x)
            dropped.train()
            g1, _, _ = dropped(x)
        self.assertGreater(float((g1 - g0).abs().max()), 1e-3)
        # Validation runs the network as the plug-in does and leaves the
        # model in training mode.
        g2, v2 = train.run_model(dropped, recs)
        self.assertTrue(dropped.training)
        self.assertEqual(float(np.abs(g2 - g0.numpy()).max()), 0.0)
        self.assertEqual(float(np.abs(v2 - v0.numpy()).max()), 0.0)


class WeightNote(unittest.TestCase):
    def test_the_note_names_the_runs_loss_and_regularisation(self):
        from export import gain_loss_note, regularisation_note
        cases = [
            ({}, ""),
            ({"gain_loss": "sqrt", "energy_weight": 0.0, "dropout": 0.0, "weight_decay": 0.0}, ""),
            ({"gain_loss": "kl"}, "; gain loss: cross-entropy against the ideal gains"),
            ({"energy_weight": 0.25}, "; gain loss weighted by band energy^0.25"),
            ({"engine_weight": 0.1}, "; plus 0.1 x the Auto-mode stand-in's output error (dB)"),
            ({"dropout": 0.1}, "; dropout 0.1 in training"),
            ({"gain_loss": "kl", "dropout": 0.1, "weight_decay": 0.01},
             "; gain loss: cross-entropy against the ideal gains; dropout 0.1 in training; weight decay 0.01"),
        ]
        for args, want in cases:
            self.assertEqual(gain_loss_note(args) + regularisation_note(args), want, args)


if __name__ == "__main__":
    unittest.main()

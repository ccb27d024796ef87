#!/usr/bin/python3
"""Checks of the training loop's helpers (run: /usr/bin/python3 -m unittest
discover -s training). Needs Debian's python3-torch and python3-numpy."""

import unittest

import numpy as np
import torch

from model import Tessal
from features import BAND_WIDTHS, level_feature
from train import add_to_average, energy_weights, gain_kl, gain_loss, piece_starts


class WeightAveraging(unittest.TestCase):
    def test_running_mean_equals_the_mean_of_the_samples(self):
        rng = np.random.default_rng(7)
        samples = [{"a": torch.from_numpy(rng.normal(size=(3, 4)).astype(np.float32)),
                    "b": torch.from_numpy(rng.normal(size=5).astype(np.float32))} for _ in range(4)]
        average = None
        for n, s in enumerate(samples, start=1):
            average = add_to_average(average, s, n)
            for k in s:
                want = np.mean([x[k].numpy() for x in samples[:n]], axis=0)
                np.testing.assert_allclose(average[k].numpy(), want, rtol=1e-5, atol=1e-6)

    def test_average_is_a_copy_that_later_training_does_not_move(self):
        model = Tessal()
        average = add_to_average(None, model.state_dict(), 1)
        before = {k: t.clone() for k, t in average.items()}
        with torch.no_grad():
            for p in model.parameters():
                p.add_(1.0)
        for k in before:
            self.assertTrue(torch.equal(average[k], before[k]), k)
        # The averaged weights load back into the network as they are.
        Tessal().load_state_dict(average)


class EnergyWeights(unittest.TestCase):
    @staticmethod
    def levels_for(power_per_bin):
        """Feature levels of bands with the given mean power per bin."""
        return level_feature(10.0 * np.log10(power_per_bin))

    def test_weights_follow_band_energy_and_average_one(self):
        rng = np.random.default_rng(3)
        power = 10.0 ** rng.uniform(-9, -2, size=(2, 5, 64))
        mask = (rng.uniform(size=(2, 5, 64)) > 0.2).astype(np.float32)
        levels = torch.from_numpy(self.levels_for(power).astype(np.float32))
        for gamma in (0.25, 0.5, 1.0):
            w = energy_weights(levels, torch.from_numpy(mask), gamma).double().numpy()
            want = (power * BAND_WIDTHS) ** gamma * mask
            want /= want.sum(axis=(1, 2), keepdims=True) / mask.sum(axis=(1, 2), keepdims=True)
            np.testing.assert_allclose(w, want, rtol=2e-3, atol=1e-9, err_msg=f"gamma {gamma}")

    def test_loud_band_error_costs_more_than_quiet_band_error(self):
        target = torch.full((1, 1, 64), 0.5)
        mask = torch.ones(1, 1, 64)
        power = np.full((1, 1, 64), 1e-8)
        power[0, 0, 10] = 1e-3  # one loud band
        w = energy_weights(torch.from_numpy(self.levels_for(power).astype(np.float32)), mask, 0.5)
        loud, quiet = target.clone(), target.clone()
        loud[0, 0, 10] = 0.0
        quiet[0, 0, 40] = 0.0
        self.assertGreater(gain_loss(loud, target, mask, w).item(), 10.0 * gain_loss(quiet, target, mask, w).item())
        # Unweighted, both errors cost about the same.
        self.assertAlmostEqual(gain_loss(loud, target, mask).item(), gain_loss(quiet, target, mask).item(), places=6)


class GainCrossEntropy(unittest.TestCase):
    def test_zero_only_at_the_target_and_masked_bands_do_not_count(self):
        target = torch.tensor([[[0.0, 0.2, 0.7, 1.0]]])
        mask = torch.tensor([[[1.0, 1.0, 1.0, 0.0]]])
        self.assertAlmostEqual(gain_kl(target, target, mask).item(), 0.0, places=5)
        cases = [  # (prediction, costs something)
            ([0.0, 0.2, 0.7, 0.0], False),  # only the masked band differs
            ([0.1, 0.2, 0.7, 1.0], True),
            ([0.0, 0.2, 0.4, 1.0], True),
        ]
        for pred, costs in cases:
            loss = gain_kl(torch.tensor([[pred]]), target, mask).item()
            self.assertEqual(loss > 1e-4, costs, pred)
            self.assertGreaterEqual(loss, -1e-6, pred)

    def test_gradient_through_the_sigmoid_does_not_fade_near_0_and_1(self):
        # A gain of 0.999 against a target of 0.5 is far off; the square-root
        # error gives its logit almost no gradient, the cross-entropy the full
        # difference (divided by the counted bands).
        target = torch.full((1, 1, 2), 0.5)
        mask = torch.ones(1, 1, 2)
        for loss_fn, fades in ((gain_loss, True), (gain_kl, False)):
            logit = torch.tensor([[[7.0, 0.0]]], requires_grad=True)
            loss_fn(torch.sigmoid(logit), target, mask).backward()
            g = logit.grad[0, 0, 0].item()
            if fades:
                self.assertLess(abs(g), 0.01)
            else:
                self.assertAlmostEqual(g, (torch.sigmoid(torch.tensor(7.0)).item() - 0.5) / 2, places=4)


if __name__ == "__main__":
    unittest.main()


class Pieces(unittest.TestCase):
    def test_windows_tile_the_utterance_or_are_refused(self):
        for frames, seq, starts in [(750, 125, [0, 125, 250, 375, 500, 625]), (750, 375, [0, 375]),
                                    (750, 750, [0]), (750, 400, None), (750, 1000, None), (750, 0, None)]:
            with self.subTest(frames=frames, seq=seq):
                if starts is None:
                    with self.assertRaises(ValueError):
                        piece_starts(frames, seq)
                else:
                    self.assertEqual(list(piece_starts(frames, seq)), starts)

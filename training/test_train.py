#!/usr/bin/python3
"""Checks of the training loop's helpers (run: /usr/bin/python3 -m unittest
discover -s training). Needs Debian's python3-torch and python3-numpy."""

import unittest

import numpy as np
import torch

from model import Tessal
from train import add_to_average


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


if __name__ == "__main__":
    unittest.main()

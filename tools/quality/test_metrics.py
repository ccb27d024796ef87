#!/usr/bin/python3
"""Checks of the benchmark's measures (not part of the default test run):
    /usr/bin/python3 -m unittest discover -s tools/quality
"""
import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import metrics as M  # noqa: E402

RATE = M.STOI_RATE


def babble_like(seconds, rate, seed):
    """Noise shaped by a 4 Hz syllable envelope with pauses: enough like
    speech for envelope-correlation measures."""
    rng = np.random.default_rng(seed)
    t = np.arange(int(seconds * rate)) / rate
    env = np.maximum(np.sin(2 * np.pi * 4 * t + rng.uniform(0, 6)), 0) ** 2
    env *= np.repeat(rng.uniform(0.2, 1.0, len(t) // rate + 1), rate)[:len(t)]
    return 0.1 * env * rng.standard_normal(len(t))


class SiSdr(unittest.TestCase):
    def test_known_ratio_whatever_the_scale(self):
        rng = np.random.default_rng(1)
        ref = rng.standard_normal(20000)
        ref -= ref.mean()
        err = rng.standard_normal(20000)
        err -= err.mean()
        err -= np.dot(err, ref) / np.dot(ref, ref) * ref  # orthogonal to the reference
        for ratio_db in (-5.0, 0.0, 10.0, 30.0):
            for scale in (0.1, 1.0, 3.0):
                e = err * np.linalg.norm(ref) / np.linalg.norm(err) * 10 ** (-ratio_db / 20)
                with self.subTest(ratio_db=ratio_db, scale=scale):
                    self.assertAlmostEqual(M.si_sdr(scale * (ref + e), ref), ratio_db, places=6)


class Alignment(unittest.TestCase):
    def test_recovers_a_known_delay(self):
        ref = babble_like(2.0, M.SR, 2)
        for lag in (0, 480, 960, 1200, -300):
            late = M.shift(ref, -lag)  # `lag` samples late
            noisy = late + 0.05 * np.random.default_rng(3).standard_normal(len(ref))
            with self.subTest(lag=lag):
                found = M.find_lag(noisy, ref)
                self.assertEqual(found, lag)
                back = M.shift(late, found)
                inner = slice(abs(lag), len(ref) - abs(lag))
                np.testing.assert_allclose(back[inner], ref[inner])


class SpeechMask(unittest.TestCase):
    def test_loud_quiet_and_digital_silence(self):
        rng = np.random.default_rng(4)
        block = 9600  # ten 20 ms frames
        loud = 0.1 * rng.standard_normal(block)
        quiet = loud * 10 ** (-50 / 20)  # between the two thresholds
        clean = np.concatenate([loud, quiet, np.zeros(block), loud])
        active, silent = M.speech_mask(clean)
        parts = [(active[i * block:(i + 1) * block], silent[i * block:(i + 1) * block]) for i in range(4)]
        expected = [(True, False), (False, False), (False, True), (True, False)]
        for i, ((a, s), (want_a, want_s)) in enumerate(zip(parts, expected)):
            with self.subTest(part=i):
                self.assertTrue(np.all(a == want_a))
                self.assertTrue(np.all(s == want_s))


class Stoi(unittest.TestCase):
    def setUp(self):
        self.clean = babble_like(3.0, RATE, 5)
        self.noise = np.random.default_rng(6).standard_normal(len(self.clean))

    def with_snr(self, snr_db):
        n = self.noise * np.std(self.clean) / np.std(self.noise) * 10 ** (-snr_db / 20)
        return self.clean + n

    def test_identical_or_scaled_copy_scores_one(self):
        for scale in (1.0, 0.01, 7.0):
            with self.subTest(scale=scale):
                self.assertAlmostEqual(M.stoi(self.clean, scale * self.clean, rate=RATE), 1.0, places=6)

    def test_falls_as_the_noise_rises(self):
        scores = [M.stoi(self.clean, self.with_snr(snr), rate=RATE) for snr in (20, 10, 0, -10)]
        self.assertTrue(all(a > b for a, b in zip(scores, scores[1:])), scores)
        self.assertGreater(scores[0], 0.9)
        self.assertLess(scores[-1], 0.6)

    def test_digital_silence_around_the_speech_does_not_count(self):
        noisy = self.with_snr(0)
        pad = np.zeros(128 * 150)  # whole analysis hops, so the speech frames stay the same
        padded = M.stoi(np.concatenate([pad, self.clean, pad]), np.concatenate([pad, noisy, pad]), rate=RATE)
        self.assertAlmostEqual(padded, M.stoi(self.clean, noisy, rate=RATE), delta=0.005)

    def test_envelope_out_of_time_scores_low(self):
        late = np.concatenate([np.zeros(RATE // 8), self.clean[:-(RATE // 8)]])  # 125 ms late
        self.assertLess(M.stoi(self.clean, late, rate=RATE), 0.5)

    def test_resamples_other_rates(self):
        clean48 = babble_like(2.0, M.SR, 7)
        self.assertAlmostEqual(M.stoi(clean48, clean48), 1.0, places=4)

    def test_rejects_unusable_input(self):
        cases = [("lengths differ", self.clean, self.clean[:-1]),
                 ("too short", self.clean[:2000], self.clean[:2000])]
        for label, a, b in cases:
            with self.subTest(label):
                with self.assertRaises(ValueError):
                    M.stoi(a, b, rate=RATE)


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/python3
"""Checks of the mixture builder's recording-chain augmentation (run:
/usr/bin/python3 -m unittest discover -s training). Needs Debian's
python3-numpy and python3-scipy."""

import unittest
from unittest import mock

import numpy as np

import make_data as MD

SR = MD.SR


def band_power(x, lo, hi):
    X = np.abs(np.fft.rfft(x)) ** 2
    f = np.fft.rfftfreq(len(x), 1.0 / SR)
    return float(X[(f >= lo) & (f < hi)].sum() / max(1, ((f >= lo) & (f < hi)).sum()))


class FakePool:
    """A pool of a few clips, shaped like make_data.Pool."""

    def __init__(self, clips, name):
        self.clips = clips
        self.items = list(range(len(clips)))
        self.names = np.array([name] * len(clips))
        self.bw = np.full(len(clips), 20000.0, dtype=np.float32)
        self.groups = {name: list(range(len(clips)))}
        self.group_names = [name]
        self.group_p = np.array([1.0])

    def get(self, k):
        return self.clips[k]


class RecordingFloor(unittest.TestCase):
    def test_floor_is_unit_level_hiss_or_room_tone(self):
        kinds = set()
        for seed in range(16):
            x = MD.recording_floor(SR * 2, np.random.default_rng(seed))
            self.assertAlmostEqual(float(np.sqrt(np.mean(x ** 2))), 1.0, places=3)
            # Hiss is flat or rising, room tone falls: compare power per Hz
            # high against low.
            tilt = 10 * np.log10(band_power(x, 4000, 12000) / band_power(x, 200, 800))
            self.assertTrue(tilt > -1.0 or tilt < -6.0, f"seed {seed}: tilt {tilt:.1f} dB")
            kinds.add(tilt > -1.0)
        self.assertEqual(kinds, {True, False})

    def test_floor_goes_into_the_noise_not_the_target(self):
        # Speech is a 300 Hz tone, the floor a 3 kHz tone; every other noise
        # is cut to nothing, so the floor shows in the mixture only through
        # the noise side, never in the clean target.
        t = np.arange(SR) / SR
        speech = FakePool([(0.1 * np.sin(2 * np.pi * 300 * t)).astype(np.float32)] * 3, "voice")
        quiet = FakePool([np.zeros(SR, np.float32)] * 2, "noise")
        marker = lambda n, rng: (np.sqrt(2) * np.sin(2 * np.pi * 3000 * np.arange(n) / SR)).astype(np.float32)
        silent_synth = lambda n, rng: (np.zeros(n, np.float32), "none")
        used = 0
        with mock.patch.object(MD, "recording_floor", side_effect=marker) as floor, \
                mock.patch.object(MD, "synth_noise", side_effect=silent_synth):
            for seed in range(40):
                calls = floor.call_count
                mix, clean, _, who = MD.mixture(np.random.default_rng(seed), speech, quiet, quiet, 4.0)
                if who == "none":
                    continue
                self.assertGreater(band_power(clean, 250, 350), 0.0)
                in_clean = band_power(clean, 2950, 3050)
                in_mix = band_power(mix, 2950, 3050)
                if floor.call_count > calls:
                    used += 1
                    self.assertGreater(in_mix, 100 * max(in_clean, 1e-30), f"seed {seed}")
                else:
                    self.assertLess(in_mix, 10 * in_clean + 1e-12, f"seed {seed}")
        self.assertGreater(used, 5)


if __name__ == "__main__":
    unittest.main()

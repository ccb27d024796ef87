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


class NewVoicesAndRooms(unittest.TestCase):
    def test_speed_change_moves_pitch_and_length_together(self):
        t = np.arange(SR) / SR
        tone = np.sin(2 * np.pi * 1000 * t).astype(np.float32)
        for factor in (0.88, 1.0, 1.12, 1.25):
            y = MD.change_speed(tone, factor)
            self.assertEqual(y.dtype, np.float32)
            self.assertAlmostEqual(len(y), SR / factor, delta=2)
            f = np.fft.rfftfreq(len(y), 1.0 / SR)
            peak = f[int(np.argmax(np.abs(np.fft.rfft(y[100:-100]))))] * len(y) / (len(y) - 200)
            self.assertAlmostEqual(peak, 1000 * factor, delta=3, msg=f"factor {factor}")

    def test_room_decays_by_60_db_over_its_reverberation_time(self):
        for seed, rt60 in enumerate((0.15, 0.4, 0.7)):
            h = MD.room_response(np.random.default_rng(seed), rt60)
            self.assertEqual(h[0], 1.0)
            self.assertAlmostEqual(len(h), 1.2 * rt60 * SR, delta=1)
            tail = h[1:].astype(np.float64) ** 2
            # The reflections carry 0 to 12 dB less energy than the direct sound.
            self.assertTrue(-12.5 < 10 * np.log10(tail.sum()) < 0.5, f"rt60 {rt60}")
            # Energy 20 ms after the first reflection against 20 ms around rt60.
            first = int(np.argmax(tail > 0))
            w = int(0.02 * SR)
            early = tail[first:first + w].mean()
            at_rt = tail[int(rt60 * SR) - w // 2:int(rt60 * SR) + w // 2].mean()
            drop = 10 * np.log10(early / at_rt)
            self.assertTrue(50 < drop < 70, f"rt60 {rt60}: {drop:.1f} dB")


class PartialBandNoise(unittest.TestCase):
    def test_cut_noise_keeps_its_part_of_the_spectrum(self):
        white = np.random.default_rng(1).standard_normal(SR).astype(np.float32)
        seen = {"low": 0, "high": 0, None: 0}
        for seed in range(60):
            cut = MD.partial_band(np.random.default_rng(seed))
            kind = cut[0] if cut else None
            seen[kind] += 1
            if cut is None:
                continue
            y = MD.shape_spectrum(white, None, cut[1])
            # The cut-off is where the filter passes half the power.
            f = np.fft.rfftfreq(SR, 1.0 / SR)
            fc = f[np.argmin(np.abs(cut[1](f) ** 2 - 0.5))]
            kept, gone = ((0.1 * fc, 0.5 * fc), (2 * fc, 4 * fc)) if kind == "low" else ((2 * fc, min(4 * fc, 23000)), (0.1 * fc, 0.5 * fc))
            ratio = 10 * np.log10(band_power(y, *kept) / band_power(y, *gone))
            self.assertGreater(ratio, 30.0, f"seed {seed}: {kind} cut at {fc:.0f} Hz")
            self.assertTrue(250 <= fc <= 6000, f"seed {seed}: {fc:.0f} Hz")
        self.assertGreater(seen["low"], 5)
        self.assertGreater(seen["high"], 2)
        self.assertGreater(seen[None], 30)


class CrowdNoise(unittest.TestCase):
    def test_crowd_fills_the_gaps_a_single_talker_leaves(self):
        # Talkers are bursts of noise with gaps between them; a crowd of them
        # must be unit level and steady where one talker drops to silence.
        rng0 = np.random.default_rng(3)
        clips = [(rng0.standard_normal(int(SR * d)) * 0.1).astype(np.float32) for d in (0.4, 0.7, 1.1)]
        voices = FakePool(clips, "voice")
        n = SR * 6

        def spread_db(x):
            e = (x[:n // 4800 * 4800].reshape(-1, 4800) ** 2).mean(axis=1)
            return 10 * np.log10(np.percentile(e, 90) / max(np.percentile(e, 10), 1e-20))

        for seed in range(6):
            rng = np.random.default_rng(seed)
            x, what = MD.crowd(n, rng, voices)
            one, _, _ = MD.speech_track(n, rng, voices)
            self.assertEqual((len(x), what), (n, "crowd"))
            self.assertAlmostEqual(float(np.sqrt(np.mean(x ** 2))), 1.0, places=3)
            self.assertGreater(spread_db(one), 30.0, f"seed {seed}")
            self.assertLess(spread_db(x), 12.0, f"seed {seed}")


if __name__ == "__main__":
    unittest.main()

import os
import tempfile
import unittest

import numpy as np

import npz_map


class MemberTest(unittest.TestCase):
    ARRAYS = {
        "records": np.arange(2 * 5 * 7, dtype=np.float32).reshape(2, 5, 7) / 3,
        "offsets": np.array([0, 17, 40, 2 ** 40], dtype=np.int64),
        "names": np.array(["tuxpaint-fr", "asterisk-ru", "kajongg-male2"]),
        "fortran": np.asfortranarray(np.arange(12, dtype=np.float64).reshape(3, 4)),
        "scalar": np.array(0.25, dtype=np.float32),
        "empty": np.zeros((0, 369), dtype=np.float32),
    }

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def check_all(self, path, mapped):
        for name, want in self.ARRAYS.items():
            with self.subTest(name=name):
                got = npz_map.member(path, name)
                self.assertEqual(got.dtype, want.dtype)
                self.assertEqual(got.shape, want.shape)
                np.testing.assert_array_equal(got, want)
                self.assertEqual(isinstance(got, np.memmap), mapped)

    def test_stored_members_are_mapped_read_only(self):
        path = os.path.join(self.dir.name, "stored.npz")
        np.savez(path, **self.ARRAYS)
        self.check_all(path, mapped=True)
        with self.assertRaises(ValueError):
            npz_map.member(path, "records")[0, 0, 0] = 1.0

    def test_compressed_members_are_loaded(self):
        path = os.path.join(self.dir.name, "compressed.npz")
        np.savez_compressed(path, **self.ARRAYS)
        self.check_all(path, mapped=False)

    def test_missing_member_is_an_error(self):
        path = os.path.join(self.dir.name, "stored.npz")
        np.savez(path, **self.ARRAYS)
        with self.assertRaises(KeyError):
            npz_map.member(path, "audio")


if __name__ == "__main__":
    unittest.main()

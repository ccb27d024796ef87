"""Read-only memory maps of the arrays inside uncompressed .npz files.

The decoded speech (about 4 GB) and the training shards (about 44 MB each)
are read by several processes at once: shard builders and side-by-side
training runs. np.load copies an .npz member into each process's memory;
a map of the file instead shares the operating system's one cached copy.
"""
import struct
import zipfile

import numpy as np

_LOCAL_HEADER = struct.Struct("<4sHHHHHIIIHH")  # a zip local file header's fixed part


def member(path, name):
    """The array `name` of the .npz at path as a read-only np.memmap. Falls
    back on a plain load when the member is compressed (np.savez_compressed)
    or holds objects, which cannot be mapped."""
    with zipfile.ZipFile(path) as z:
        info = z.getinfo(name + ".npy")
        if info.compress_type != zipfile.ZIP_STORED:
            with np.load(path) as d:
                return d[name]
    with open(path, "rb") as f:
        f.seek(info.header_offset)
        fields = _LOCAL_HEADER.unpack(f.read(_LOCAL_HEADER.size))
        if fields[0] != b"PK\x03\x04":
            raise ValueError(f"{path}: broken zip entry {name}")
        f.seek(fields[9] + fields[10], 1)  # the entry's name and extra field
        version = np.lib.format.read_magic(f)
        read_header = (np.lib.format.read_array_header_1_0 if version == (1, 0)
                       else np.lib.format.read_array_header_2_0)
        shape, fortran, dtype = read_header(f)
        if dtype.hasobject:
            with np.load(path, allow_pickle=False) as d:
                return d[name]
        offset = f.tell()
    return np.memmap(path, dtype=dtype, mode="r", offset=offset, shape=shape,
                     order="F" if fortran else "C")

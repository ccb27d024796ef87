"""Plain numpy model of the Tessal network's forward pass.

This is the yardstick for the C++ network (plugin/engine/Tessal.cpp) and for
any export of trained weights: it reads the weight file layout below and runs
the input layer, the two GRUs and the two heads on 240-value feature vectors,
frame after frame, carrying the GRU states. Everything is computed in float64.

Weight file: raw little-endian float32, no header, the arrays of LAYOUT
concatenated in order, each row-major with one row per output.
"""

import numpy as np

LAYOUT = [
    ("inW", (256, 240)),
    ("inB", (256,)),
    ("g1Wih", (768, 256)),
    ("g1Whh", (768, 256)),
    ("g1Bih", (768,)),
    ("g1Bhh", (768,)),
    ("g2Wih", (576, 512)),
    ("g2Whh", (576, 192)),
    ("g2Bih", (576,)),
    ("g2Bhh", (576,)),
    ("gainW", (64, 448)),
    ("gainB", (64,)),
    ("vadW", (192,)),
]

TOTAL_FLOATS = sum(int(np.prod(shape)) for _, shape in LAYOUT)  # 892032
VAD_BIAS = 0.17082103
NUM_FEATURES = 240


def split_weights(flat):
    """Cuts a flat float array in file order into the named arrays."""
    flat = np.asarray(flat)
    if flat.size != TOTAL_FLOATS:
        raise ValueError(f"expected {TOTAL_FLOATS} floats, got {flat.size}")
    weights, pos = {}, 0
    for name, shape in LAYOUT:
        n = int(np.prod(shape))
        weights[name] = flat[pos:pos + n].reshape(shape)
        pos += n
    return weights


def load_weights(path):
    return split_weights(np.fromfile(path, dtype="<f4"))


def save_weights(weights, path):
    parts = []
    for name, shape in LAYOUT:
        a = np.asarray(weights[name], dtype="<f4")
        if a.shape != shape:
            raise ValueError(f"{name}: shape {a.shape}, expected {shape}")
        parts.append(a.ravel())
    np.concatenate(parts).astype("<f4").tofile(path)


def sigmoid(t):
    return 1.0 / (1.0 + np.exp(-t))


def gru_step(x, h, wih, whh, bih, bhh):
    """One GRU step with rows ordered r, z, n (the reset gate scales the
    hidden contribution of the candidate, as in PyTorch's GRU)."""
    n = h.shape[0]
    gi = bih + wih @ x
    gh = bhh + whh @ h
    r = sigmoid(gi[:n] + gh[:n])
    z = sigmoid(gi[n:2 * n] + gh[n:2 * n])
    c = np.tanh(gi[2 * n:] + r * gh[2 * n:])
    return z * h + (1.0 - z) * c


def run(weights, features):
    """features: (frames, 240). Returns gains (frames, 64) and vad (frames,),
    starting from zero GRU states."""
    w = {k: np.asarray(v, dtype=np.float64) for k, v in weights.items()}
    features = np.asarray(features, dtype=np.float64)
    h1 = np.zeros(256)
    h2 = np.zeros(192)
    gains = np.zeros((features.shape[0], 64))
    vad = np.zeros(features.shape[0])
    for f, x in enumerate(features):
        x1 = np.tanh(w["inB"] + w["inW"] @ x)
        h1 = gru_step(x1, h1, w["g1Wih"], w["g1Whh"], w["g1Bih"], w["g1Bhh"])
        h2 = gru_step(np.concatenate([x1, h1]), h2, w["g2Wih"], w["g2Whh"], w["g2Bih"], w["g2Bhh"])
        gains[f] = sigmoid(w["gainB"] + w["gainW"] @ np.concatenate([h2, h1]))
        vad[f] = sigmoid(VAD_BIAS + w["vadW"] @ h2)
    return gains, vad

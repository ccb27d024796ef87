"""The Tessal network in PyTorch, laid out exactly as the plug-in runs it.

input 240 -> dense 256 tanh -> GRU 256 -> GRU 192 (input [x1, h1])
gain head: sigmoid(dense 448 -> 64) on [h2, h1]
voice activity: sigmoid(vadW . h2 + 0.17082103), the bias a fixed constant.
torch.nn.GRU uses the same gate order (r, z, n) and the same reset-gate
placement (r multiplies W_hn h + b_hn) as the plug-in, so weights map one to one.
"""

import numpy as np
import torch
from torch import nn

VAD_BIAS = 0.17082103

# Export order and shapes of the plug-in's weight file.
LAYOUT = [
    ("inW", (256, 240)), ("inB", (256,)),
    ("g1Wih", (768, 256)), ("g1Whh", (768, 256)), ("g1Bih", (768,)), ("g1Bhh", (768,)),
    ("g2Wih", (576, 512)), ("g2Whh", (576, 192)), ("g2Bih", (576,)), ("g2Bhh", (576,)),
    ("gainW", (64, 448)), ("gainB", (64,)),
    ("vadW", (192,)),
]
TOTAL = sum(int(np.prod(s)) for _, s in LAYOUT)  # 892,032


class Tessal(nn.Module):
    def __init__(self, dropout=0.0):
        super().__init__()
        # Dropout on the dense layer's and the first GRU's outputs, in training
        # only; the plug-in runs the network as exported, without it.
        self.drop = nn.Dropout(dropout)
        self.inp = nn.Linear(240, 256)
        self.gru1 = nn.GRU(256, 256, batch_first=True)
        self.gru2 = nn.GRU(512, 192, batch_first=True)
        self.gain = nn.Linear(448, 64)
        self.vadW = nn.Parameter(torch.empty(192).uniform_(-1 / np.sqrt(192), 1 / np.sqrt(192)))

    def forward(self, x, state=None):
        """x: batch x frames x 240. Returns gains (b, t, 64), vad (b, t), new state."""
        h1, h2 = (None, None) if state is None else state
        x1 = self.drop(torch.tanh(self.inp(x)))
        o1, h1 = self.gru1(x1, h1)
        o1 = self.drop(o1)
        o2, h2 = self.gru2(torch.cat([x1, o1], dim=-1), h2)
        gains = torch.sigmoid(self.gain(torch.cat([o2, o1], dim=-1)))
        vad = torch.sigmoid(o2 @ self.vadW + VAD_BIAS)
        return gains, vad, (h1, h2)

    def arrays(self):
        """The 13 weight arrays in export order, as float32 numpy arrays."""
        t = lambda p: p.detach().cpu().numpy().astype(np.float32)
        a = {
            "inW": t(self.inp.weight), "inB": t(self.inp.bias),
            "g1Wih": t(self.gru1.weight_ih_l0), "g1Whh": t(self.gru1.weight_hh_l0),
            "g1Bih": t(self.gru1.bias_ih_l0), "g1Bhh": t(self.gru1.bias_hh_l0),
            "g2Wih": t(self.gru2.weight_ih_l0), "g2Whh": t(self.gru2.weight_hh_l0),
            "g2Bih": t(self.gru2.bias_ih_l0), "g2Bhh": t(self.gru2.bias_hh_l0),
            "gainW": t(self.gain.weight), "gainB": t(self.gain.bias),
            "vadW": t(self.vadW),
        }
        for name, shape in LAYOUT:
            assert a[name].shape == shape, (name, a[name].shape)
        return [(name, a[name]) for name, _ in LAYOUT]

    def load_arrays(self, w):
        """Takes the 13 arrays of a weight file (load_bin's dict) as the model's
        parameters: the inverse of arrays()."""
        params = {
            "inW": self.inp.weight, "inB": self.inp.bias,
            "g1Wih": self.gru1.weight_ih_l0, "g1Whh": self.gru1.weight_hh_l0,
            "g1Bih": self.gru1.bias_ih_l0, "g1Bhh": self.gru1.bias_hh_l0,
            "g2Wih": self.gru2.weight_ih_l0, "g2Whh": self.gru2.weight_hh_l0,
            "g2Bih": self.gru2.bias_ih_l0, "g2Bhh": self.gru2.bias_hh_l0,
            "gainW": self.gain.weight, "gainB": self.gain.bias,
            "vadW": self.vadW,
        }
        with torch.no_grad():
            for name, shape in LAYOUT:
                assert w[name].shape == shape, (name, w[name].shape)
                params[name].copy_(torch.from_numpy(np.ascontiguousarray(w[name], dtype=np.float32)))


def load_bin(path):
    flat = np.fromfile(path, dtype="<f4")
    assert flat.size == TOTAL, flat.size
    out, pos = {}, 0
    for name, shape in LAYOUT:
        n = int(np.prod(shape))
        out[name] = flat[pos:pos + n].reshape(shape)
        pos += n
    return out


def reference_inference(w, feats):
    """The plug-in's per-frame equations in float32 numpy, frame by frame."""
    sig = lambda v: (1.0 / (1.0 + np.exp(-v))).astype(np.float32)
    h1 = np.zeros(256, np.float32)
    h2 = np.zeros(192, np.float32)
    gains, vads = [], []
    for f in feats.astype(np.float32):
        x1 = np.tanh(w["inB"] + w["inW"] @ f)
        gi = w["g1Bih"] + w["g1Wih"] @ x1
        gh = w["g1Bhh"] + w["g1Whh"] @ h1
        r = sig(gi[:256] + gh[:256]); z = sig(gi[256:512] + gh[256:512])
        c = np.tanh(gi[512:] + r * gh[512:])
        h1 = z * h1 + (1 - z) * c
        u = np.concatenate([x1, h1])
        gi = w["g2Bih"] + w["g2Wih"] @ u
        gh = w["g2Bhh"] + w["g2Whh"] @ h2
        r = sig(gi[:192] + gh[:192]); z = sig(gi[192:384] + gh[192:384])
        c = np.tanh(gi[384:] + r * gh[384:])
        h2 = z * h2 + (1 - z) * c
        v = np.concatenate([h2, h1])
        gains.append(sig(w["gainB"] + w["gainW"] @ v))
        vads.append(sig(np.float32(VAD_BIAS) + w["vadW"] @ h2))
    return np.array(gains), np.array(vads)

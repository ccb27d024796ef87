#!/usr/bin/python3
"""Writes TessalTrainingTables.h beside this script: the band edges and the
pitch-lag edges that the training code (training/features.py) computes its
features with, for TessalFeaturesTest to hold the plug-in's tables against.
The network only works on features computed the way it was trained.

The training module needs numpy; this script does not: it reads the band
table straight from the module's source and evaluates the module's own
expression for the lag edges, rounded to float32 as the module stores them.
Run: /usr/bin/python3 make_tessal_training_tables.py
"""

import ast
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "..", "..", "training", "features.py")


def assignments(tree):
    found = {}
    for node in tree.body:
        if isinstance(node, ast.Assign) and len(node.targets) == 1 and isinstance(node.targets[0], ast.Name):
            found[node.targets[0].id] = node.value
    return found


def float32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def c_float(x):
    text = "%.9g" % x
    return (text if any(ch in text for ch in ".e") else text + ".0") + "f"


def lroundf(x):
    return int(math.copysign(math.floor(abs(x) + 0.5), x))


def main():
    with open(SOURCE) as f:
        tree = ast.parse(f.read())
    values = assignments(tree)
    constants = {name: ast.literal_eval(values[name]) for name in ("NB_PITCH",)}

    # BAND_EDGES = np.array([...])
    band_edges = ast.literal_eval(values["BAND_EDGES"].args[0])

    # PITCH_LAG_EDGES = np.array([EXPR for j in range(NB_PITCH + 1)], dtype=np.float32)
    comprehension = values["PITCH_LAG_EDGES"].args[0]
    assert isinstance(comprehension, ast.ListComp)
    element = compile(ast.Expression(comprehension.elt), SOURCE, "eval")
    variable = comprehension.generators[0].target.id
    count = eval(compile(ast.Expression(comprehension.generators[0].iter.args[0]), SOURCE, "eval"), {}, constants)
    lag_edges = [float32(eval(element, {}, {variable: j})) for j in range(count)]

    # PITCH_LO = lroundf(edges[:-1]); PITCH_HI = max(lroundf(edges[1:]), PITCH_LO + 1)
    lo = [lroundf(e) for e in lag_edges[:-1]]
    hi = [max(lroundf(e), l + 1) for e, l in zip(lag_edges[1:], lo)]

    with open(os.path.join(HERE, "TessalTrainingTables.h"), "w") as f:
        f.write("// Written by make_tessal_training_tables.py (beside this file) from\n")
        f.write("// training/features.py; do not edit.\n#pragma once\n\nnamespace tessal_training\n{\n")
        f.write("inline constexpr int bandEdges[] = { %s };\n\n" % ", ".join(str(e) for e in band_edges))
        f.write("inline constexpr float pitchLagEdges[] = {\n")
        for i in range(0, len(lag_edges), 6):
            f.write("    %s,\n" % ", ".join(c_float(e) for e in lag_edges[i:i + 6]))
        f.write("};\n\n")
        f.write("// Lags [lo, hi) of each pitch band.\n")
        f.write("inline constexpr int pitchLagLow[] = { %s };\n" % ", ".join(str(v) for v in lo))
        f.write("inline constexpr int pitchLagHigh[] = { %s };\n" % ", ".join(str(v) for v in hi))
        f.write("} // namespace tessal_training\n")


if __name__ == "__main__":
    main()

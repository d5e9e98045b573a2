"""Circuits the benchmark programs share, so every program times the same gates."""

import numpy as np


def brickwork(n, depth, seed=1234):
    """`depth` layers of random RY on every qubit, then CX on alternating neighbour pairs:
    a list of (gate, qubit, angle or None)."""
    rng = np.random.default_rng(seed)
    ops = []
    for layer in range(depth):
        ops.extend(("ry", q, float(theta)) for q, theta in enumerate(rng.uniform(0.0, 2.0 * np.pi, n)))
        ops.extend(("cx", q, None) for q in range(layer % 2, n - 1, 2))
    return ops

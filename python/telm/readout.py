"""Read-out errors: per qubit, a confusion matrix applied to sampled bit strings.

A read-out error (p01, p10) on a qubit reads a 0 as 1 with probability p01 and a 1 as 0 with
probability p10: its confusion matrix M[read, true] is [[1 - p01, p10], [p01, 1 - p10]]. Errors added
to one qubit apply one after the other, so the qubit's matrix is their product, the later on the
left. Outcomes are flipped qubit by qubit in ascending order, each with one uniform draw per shot
from the caller's generator, so a seeded sample is reproducible.
"""

from __future__ import annotations

from collections.abc import Iterable
from typing import Any

import numpy as np
import numpy.typing as npt


def confusion(p01: float, p10: float) -> npt.NDArray[np.float64]:
    """M[read, true] of one read-out error."""
    return np.array([[1.0 - p01, p10], [p01, 1.0 - p10]])


def confusion_by_qubit(records: Iterable[tuple[Any, ...]]) -> dict[int, npt.NDArray[np.float64]]:
    """The composed confusion matrix of every qubit with a read-out error among a circuit's records."""
    matrices: dict[int, npt.NDArray[np.float64]] = {}
    for record in records:
        if record[0] != "readout":
            continue
        _kind, qubit, p01, p10 = record
        matrices[qubit] = confusion(p01, p10) @ matrices.get(qubit, np.eye(2))
    return matrices


def apply_readout(
    outcomes: npt.NDArray[np.uint64],
    n_qubits: int,
    matrices: dict[int, npt.NDArray[np.float64]],
    generator: np.random.Generator,
) -> npt.NDArray[np.uint64]:
    """`outcomes` (basis-state indices, qubit 0 most significant) as they are read: each bit of a
    qubit with a confusion matrix flips with that matrix's probability for its true value."""
    read = outcomes.copy()
    for qubit in sorted(matrices):
        m = matrices[qubit]
        bit = np.uint64(1) << np.uint64(n_qubits - 1 - qubit)
        ones = (outcomes & bit) != 0
        flip_probability = np.where(ones, m[0, 1], m[1, 0])
        flips = generator.random(len(outcomes)) < flip_probability
        read[flips] ^= bit
    return read

"""The noise channels of telm.Circuit: one method per channel, each stating its Kraus operators, and
the check of a user's Kraus set.

A channel maps a density matrix rho to sum_i K_i rho K_i^dagger. Matrices number the basis states of
their targets with the first target as the most significant bit, as gates do. The conventions are
Cirq's and PennyLane's (`depolarize` / `DepolarizingChannel`, `amplitude_damp` / `AmplitudeDamping`,
`phase_damp` / `PhaseDamping`); `thermal_relaxation` is qiskit-aer's `thermal_relaxation_error`
with no excited-state population. Strengths are constants, checked when the channel is added: a
probability outside [0, 1], a negative or inconsistent time or a Kraus set that does not preserve the
trace is refused with ValueError naming the argument and the value.
"""

from __future__ import annotations

from collections.abc import Iterable, Sequence

import numpy as np
import numpy.typing as npt

from telm import _engine
from telm._arguments import index as _index
from telm._arguments import qubits as _qubits
from telm._arguments import real as _real


def checked_kraus(operators: object, n_targets: int) -> list[npt.NDArray[np.complex128]]:
    """`operators` as C-contiguous complex matrices of 2**n_targets rows and columns; the first of
    another shape is refused naming its position (completeness is checked by the engine)."""
    if isinstance(operators, (str, bytes)) or not isinstance(operators, Iterable):
        raise TypeError(f"argument 'operators': expected a sequence of matrices, got {type(operators).__name__}")
    if n_targets not in (1, 2):
        raise ValueError(f"argument 'targets': {n_targets} qubit(s) given, a Kraus channel acts on 1 or 2")
    dim = 1 << n_targets
    converted = []
    for position, operator in enumerate(operators):
        try:
            matrix = np.ascontiguousarray(operator, dtype=np.complex128)
        except (TypeError, ValueError):
            raise TypeError(
                f"argument 'operators': operator {position} is not a matrix of numbers ({type(operator).__name__})"
            ) from None
        if matrix.shape != (dim, dim):
            raise ValueError(
                f"argument 'operators': operator {position} has shape {matrix.shape}, expected ({dim}, {dim}) "
                f"for {n_targets} target(s)"
            )
        converted.append(matrix)
    return converted


class ChannelMethods:
    """`c.depolarizing([0, 1], 0.02)`, `c.amplitude_damping(1, 0.05)`, ...: each adds one channel
    after the gates added so far. A circuit holding a channel or a read-out error runs with
    ``method="density_matrix"`` or ``method="trajectories"``; the state-vector methods refuse it."""

    __slots__ = ()
    _engine: _engine.Circuit

    def _channel(self, name: str, strengths: Sequence[float], targets: Sequence[int]) -> None:
        self._engine.channel(name, list(strengths), [], list(targets))

    def depolarizing(self, qubits: Sequence[int], p: float) -> None:
        """The depolarizing channel on one or two qubits: each of the 4**k - 1 Paulis other than the
        identity with probability p / (4**k - 1), k = len(qubits), the identity with 1 - p.

        Kraus operators sqrt(1 - p) I and sqrt(p / (4**k - 1)) P for P in {X, Y, Z} (k = 1) or the 15
        two-qubit Pauli products other than I (x) I (k = 2), as Cirq's ``depolarize(p, n_qubits=k)``
        and PennyLane's ``DepolarizingChannel(p)``. p = 3/4 (k = 1) maps every state to I / 2.
        """
        self._channel("depolarizing", [_real(p, "p")], _qubits(qubits, "qubits"))

    def bit_flip(self, qubit: int, p: float) -> None:
        """X with probability p: Kraus operators sqrt(1 - p) I and sqrt(p) X."""
        self._channel("bit_flip", [_real(p, "p")], [_index(qubit, "qubit")])

    def phase_flip(self, qubit: int, p: float) -> None:
        """Z with probability p: Kraus operators sqrt(1 - p) I and sqrt(p) Z."""
        self._channel("phase_flip", [_real(p, "p")], [_index(qubit, "qubit")])

    def pauli_channel(self, qubit: int, px: float = 0.0, py: float = 0.0, pz: float = 0.0) -> None:
        """X, Y and Z with probabilities px, py, pz (px + py + pz at most 1): Kraus operators
        sqrt(1 - px - py - pz) I, sqrt(px) X, sqrt(py) Y, sqrt(pz) Z, as Cirq's
        ``asymmetric_depolarize``."""
        strengths = [_real(px, "px"), _real(py, "py"), _real(pz, "pz")]
        self._channel("pauli_channel", strengths, [_index(qubit, "qubit")])

    def amplitude_damping(self, qubit: int, gamma: float) -> None:
        """Energy loss to |0> with probability gamma: Kraus operators
        K0 = [[1, 0], [0, sqrt(1 - gamma)]] and K1 = [[0, sqrt(gamma)], [0, 0]], as Cirq's
        ``amplitude_damp(gamma)`` and PennyLane's ``AmplitudeDamping(gamma)``."""
        self._channel("amplitude_damping", [_real(gamma, "gamma")], [_index(qubit, "qubit")])

    def phase_damping(self, qubit: int, gamma: float) -> None:
        """Loss of coherence without loss of energy: Kraus operators
        K0 = [[1, 0], [0, sqrt(1 - gamma)]] and K1 = [[0, 0], [0, sqrt(gamma)]], as Cirq's
        ``phase_damp(gamma)`` and PennyLane's ``PhaseDamping(gamma)``; the off-diagonal entries of
        rho are multiplied by sqrt(1 - gamma)."""
        self._channel("phase_damping", [_real(gamma, "gamma")], [_index(qubit, "qubit")])

    def thermal_relaxation(self, qubit: int, t1: float, t2: float, time: float) -> None:
        """Relaxation to |0> over `time` with time constants t1 > 0 and 0 < t2 <= 2 t1 (one unit for
        all three), as qiskit-aer's ``thermal_relaxation_error(t1, t2, time)`` with no excited-state
        population: the population of |1> decays as exp(-time / t1), the coherence as
        exp(-time / t2).

        Kraus operators, with gamma = 1 - exp(-time / t1) and
        lambda = 1 - exp(time / t1 - 2 time / t2) (the dephasing that amplitude damping leaves
        to do): K0 = [[1, 0], [0, sqrt((1 - gamma)(1 - lambda))]], K1 = [[0, sqrt(gamma)], [0, 0]],
        K2 = [[0, 0], [0, sqrt(lambda (1 - gamma))]].
        """
        strengths = [_real(t1, "t1"), _real(t2, "t2"), _real(time, "time")]
        self._channel("thermal_relaxation", strengths, [_index(qubit, "qubit")])

    def kraus(self, operators: Sequence[npt.ArrayLike], targets: Sequence[int]) -> None:
        """Any channel on one or two qubits given by its Kraus operators: matrices of 2**k rows and
        columns for k = len(targets), the first target the most significant bit, with
        sum_i K_i^dagger K_i = I within 1e-10 (else ValueError)."""
        qubits = _qubits(targets)
        self._engine.channel("kraus", [], checked_kraus(operators, len(qubits)), qubits)

    def readout_error(self, qubit: int, p01: float, p10: float) -> None:
        """A read-out error on `qubit`: a 0 is read as 1 with probability p01 and a 1 as 0 with
        probability p10. It changes `sample` and `counts` only (not `run`, `probabilities` or
        `density_matrix`); errors added to one qubit twice apply one after the other (their
        confusion matrices multiply). Where it is added in the circuit does not matter."""
        self._engine.readout_error(_index(qubit, "qubit"), _real(p01, "p01"), _real(p10, "p10"))

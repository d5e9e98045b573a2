"""The MPS class: a chain of qubits as a matrix product state, truncated as it evolves."""

from __future__ import annotations

import numbers
from collections.abc import Sequence
from typing import Any

import numpy as np
import numpy.typing as npt

from telm import _engine
from telm._arguments import angle as _angle
from telm._arguments import index as _index
from telm._arguments import qubits as _qubits
from telm.gate_methods import GateMethods, checked_unitary

ArrayLike = npt.ArrayLike
SVD_METHODS = ("exact", "randomized")


class MPS(GateMethods[float]):
    """`n_qubits` qubits in |0...0> as a matrix product state.

    Every two-qubit gate is followed by a singular value decomposition of the pair that keeps at
    most `chi_max` values and none at or below `cutoff` (an absolute bound on the singular
    values). `svd="exact"` decomposes with LAPACK; `svd="randomized"` uses a randomized sketch
    for large pairs (fast, keeps somewhat less weight). The chain is not renormalised:
    `norm_sq()` is the weight kept, `discarded_weight()` the weight dropped; `expval` and `sample`
    refer to the normalised state. Qubit 0 is the most significant bit of an amplitude's index.

    A two-qubit gate on qubits that are not neighbours walks the higher-index qubit down next to
    the other by swaps, applies the gate and walks it back. Each swap is a truncated two-site
    update, so under truncation this route decides what is dropped: results differ from those
    of a simulator that moves the lower-index qubit instead (quimb does).
    """

    __slots__ = ("_engine",)

    def __init__(self, n_qubits: int, chi_max: int = 64, cutoff: float = 1e-12, svd: str = "exact") -> None:
        if not isinstance(svd, str):
            raise TypeError(f"argument 'svd': expected a str, got {type(svd).__name__}")
        if isinstance(cutoff, bool) or not isinstance(cutoff, numbers.Real):
            raise TypeError(f"argument 'cutoff': expected a real number, got {type(cutoff).__name__}")
        self._engine: _engine.MPS = _engine.MPS(_index(n_qubits, "n_qubits"), _index(chi_max, "chi_max"), float(cutoff), svd)

    @property
    def n_qubits(self) -> int:
        return self._engine.n_qubits

    @property
    def chi_max(self) -> int:
        return self._engine.chi_max

    @property
    def cutoff(self) -> float:
        return self._engine.cutoff

    @property
    def svd(self) -> str:
        return self._engine.svd

    def __repr__(self) -> str:
        return (
            f"MPS(n_qubits={self.n_qubits}, chi_max={self.chi_max}, cutoff={self.cutoff!r}, svd={self.svd!r}, "
            f"max_bond={max(self.bond_dims(), default=1)})"
        )

    # --- gates ---------------------------------------------------------------------------

    def gate(self, name: str, targets: Sequence[int], *angles: float) -> None:
        """Applies the one- or two-qubit gate `name` (see `telm.available_gates()`) on `targets`,
        controls first. A distant pair is brought together by swapping the higher-index qubit
        down next to the other and back (truncated like every two-qubit update)."""
        if not isinstance(name, str):
            raise TypeError(f"argument 'name': expected a str, got {type(name).__name__}")
        self._engine.gate(name, _qubits(targets), [_angle(a) for a in angles])

    def unitary(self, matrix: ArrayLike, targets: Sequence[int]) -> None:
        """Applies a unitary on 1 or 2 qubits; its first target is the most significant bit of its rows."""
        self._engine.unitary(checked_unitary(matrix), _qubits(targets))

    # --- measurements --------------------------------------------------------------------

    def expval(self, pauli: str, targets: Sequence[int]) -> float:
        """<P> of the Pauli string `pauli` (letters I, X, Y, Z, any case) on `targets`, for the
        normalised state; computed on the chain, never on a state vector."""
        if not isinstance(pauli, str):
            raise TypeError(f"argument 'pauli': expected a str, got {type(pauli).__name__}")
        return self._engine.expval(pauli, _qubits(targets))

    def amplitude(self, bits: Sequence[int]) -> complex:
        """The amplitude of the basis state with qubit q in state bits[q] (of the stored state)."""
        return self._engine.amplitude(_qubits(bits, "bits"))

    def sample(self, shots: int = 1000, seed: int | None = None) -> npt.NDArray[np.uint8]:
        """`shots` perfect samples of every qubit: a (shots, n_qubits) uint8 array, column q for
        qubit q. The same seed gives the same samples; without one they differ from call to call.
        A state of norm 0 or NaN is refused with ValueError; Ctrl-C stops the call within
        milliseconds."""
        return self._engine.sample(_index(shots, "shots"), None if seed is None else _index(seed, "seed"))

    def schmidt_values(self, bond: int) -> npt.NDArray[np.float64]:
        """The singular values across `bond` (between qubits bond and bond + 1), largest first."""
        return self._engine.schmidt_values(_index(bond, "bond"))

    def entropy(self, bond: int) -> float:
        """The von Neumann entropy (natural logarithm) across `bond`, between qubits bond and bond + 1."""
        return self._engine.entropy(_index(bond, "bond"))

    def bond_dims(self) -> list[int]:
        """The n_qubits - 1 bond dimensions, bond b between qubits b and b + 1."""
        return self._engine.bond_dims()

    def discarded_weight(self) -> float:
        """The squared singular values dropped by truncation so far, summed: for unitary gates,
        1 - norm_sq()."""
        return self._engine.discarded_weight()

    def norm_sq(self) -> float:
        """<psi|psi> of the stored (not renormalised) state."""
        return self._engine.norm_sq()

    def statevector(self) -> npt.NDArray[np.complex128]:
        """The 2**n_qubits amplitudes of the stored state, for at most 26 qubits."""
        return self._engine.statevector()

    # --- pickling ------------------------------------------------------------------------

    def __getstate__(self) -> tuple[Any, ...]:
        return self._engine.state()

    def __setstate__(self, state: tuple[Any, ...]) -> None:
        # The engine checks every site against its neighbours and its qubits (ValueError naming
        # the site), so a damaged or hand-made pickle cannot describe a chain that is not one.
        self._engine = _engine.mps_from_state(state)


"""The Circuit class: gates, channels and measurements on qubits, run by the native engine on a
state vector, a matrix product state, a density matrix or sampled trajectories."""

from __future__ import annotations

from collections.abc import Iterable, Sequence
from typing import Any

import numpy as np
import numpy.typing as npt

from telm import _engine, qasm, readout
from telm._arguments import UINT64_MAX
from telm._arguments import fusion as _fusion
from telm._arguments import index as _index
from telm._arguments import parameters as _parameters
from telm._arguments import qubits as _qubits
from telm._arguments import real as _real
from telm._arguments import string as _string
from telm._arguments import threads as _threads
from telm.channel_methods import ChannelMethods
from telm.gate_methods import GateMethods, checked_unitary
from telm.noise import UNITARY, NoiseModel
from telm.param import Angle, ParamExpr, engine_angle

ArrayLike = npt.ArrayLike
Term = tuple[float, str, Sequence[int]]

# The simulators a call may run on: the default first.
STATEVECTOR = "statevector"
MPS = "mps"
DENSITY_MATRIX = "density_matrix"
TRAJECTORIES = "trajectories"
DEFAULT_TRAJECTORIES = 1000


def _method(method: object, choices: tuple[str, ...]) -> str:
    """`method` if it is one of `choices`; else ValueError naming the value and the choices."""
    if not isinstance(method, str):
        raise TypeError(f"argument 'method': expected a str, got {type(method).__name__}")
    if method not in choices:
        listed = ", ".join(repr(c) for c in choices)
        raise ValueError(f"argument 'method': {method!r} is not one of {listed}")
    return method


def _generator_and_seed(seed: int | None) -> tuple[np.random.Generator, int]:
    """numpy's generator for `seed`, and the seed a trajectory run takes: `seed` itself, or, when
    None, one drawn from the fresh generator (so the run is still reproducible from that seed)."""
    if seed is not None:
        seed = _index(seed, "seed")
        return np.random.default_rng(seed), seed
    generator = np.random.default_rng()
    return generator, int(generator.integers(0, UINT64_MAX, endpoint=True, dtype=np.uint64))


def _trajectory_seed(seed: int | None) -> int:
    """The seed a trajectory run takes, as `_generator_and_seed` picks it."""
    return _index(seed, "seed") if seed is not None else _generator_and_seed(None)[1]


class Circuit(GateMethods[Angle], ChannelMethods):
    """A circuit on `n_qubits` qubits, run from |0...0> for a vector of parameters.

    Qubit 0 is the most significant bit of an amplitude's index. Gates are added by one method
    per gate (``c.h(0)``, ``c.cx(0, 1)``, ``c.rx(0, 0.5 * Param(0) + 0.1)``) or by name
    (``c.gate("crz", [0, 2], Param(1))``); rotations take half angles, exp(-i angle P / 2).
    With `optimize` (the default) consecutive rotations about one axis merge and self-inverse
    neighbours cancel, for every parameter vector alike. With `fuse` (the default) runs of gates
    on few qubits are multiplied into one matrix before they are applied, the block width picked
    by the state size; ``fuse=False`` applies every gate alone, an integer sets the widest block.

    A circuit may be run from several Python threads at once. Every long call releases the
    interpreter lock and takes ``threads=`` (default `get_num_threads()`); results have the same
    bits for every thread count.

    Noise channels (`depolarizing`, `amplitude_damping`, `kraus`, ...) and read-out errors make a
    circuit noisy: it then runs with ``method="density_matrix"`` (exact: the 4**n_qubits entries of
    the density matrix) or ``method="trajectories"`` (the mean over `trajectories` state-vector runs
    that each pick one Kraus operator per channel, seeded by `seed`); the default
    ``method="statevector"`` refuses it naming its first channel.
    """

    __slots__ = ("_engine",)

    def __init__(self, n_qubits: int, optimize: bool = True, fuse: bool | int = True) -> None:
        self._engine = _engine.Circuit(_index(n_qubits, "n_qubits"), bool(optimize), _fusion(fuse))

    # --- description ---------------------------------------------------------------------

    @property
    def n_qubits(self) -> int:
        return self._engine.n_qubits

    @property
    def n_params(self) -> int:
        """The length a parameter vector needs: one more than the largest Param index used."""
        return self._engine.n_params

    @property
    def labels(self) -> list[str]:
        """The labels of the measurements, in the order they were added."""
        return self._engine.labels

    @property
    def optimize(self) -> bool:
        return self._engine.optimize

    @property
    def fuse(self) -> bool | int:
        """True when the library picks the fusion width, False when gates run alone, else the width."""
        fusion = self._engine.fusion
        return True if fusion == 0 else False if fusion == 1 else fusion

    def __repr__(self) -> str:
        return f"Circuit(n_qubits={self.n_qubits}, n_params={self.n_params}, labels={self.labels!r})"

    # --- gates ---------------------------------------------------------------------------

    def gate(self, name: str, targets: Sequence[int], *angles: Angle) -> None:
        """Adds the gate `name` (see `available_gates()`) on `targets`, controls first."""
        if not isinstance(name, str):
            raise TypeError(f"argument 'name': expected a str, got {type(name).__name__}")
        qubits = _qubits(targets)
        converted = [engine_angle(a, "angles") for a in angles]
        self._engine.gate(name, qubits, converted)

    def unitary(self, matrix: ArrayLike, targets: Sequence[int]) -> None:
        """Adds a unitary on 1 to 8 qubits; its first target is the most significant bit of its rows."""
        qubits = _qubits(targets)
        self._engine.unitary(checked_unitary(matrix), qubits)

    def ccx(self, control1: int, control2: int, target: int) -> None:
        self.gate("ccx", [control1, control2, target])

    def cswap(self, control: int, a: int, b: int) -> None:
        self.gate("cswap", [control, a, b])

    # --- measurements --------------------------------------------------------------------

    def expval(self, label: str, pauli: str, targets: Sequence[int]) -> None:
        """Measures the Pauli string `pauli` (letters I, X, Y, Z, any case) on `targets` under `label`."""
        self.hamiltonian(label, [(1.0, pauli, targets)])

    def hamiltonian(self, label: str, terms: Iterable[Term]) -> None:
        """Measures sum of coefficient * Pauli string over `terms` of (coefficient, pauli, targets)."""
        if not isinstance(label, str):
            raise TypeError(f"argument 'label': expected a str, got {type(label).__name__}")
        converted = []
        for term in terms:
            try:
                coefficient, pauli, targets = term
            except (TypeError, ValueError):
                raise TypeError(f"argument 'terms': expected (coefficient, pauli, targets) tuples, got {term!r}") from None
            if isinstance(coefficient, bool) or not isinstance(coefficient, (int, float, np.integer, np.floating)):
                raise TypeError(f"argument 'terms': coefficient {coefficient!r} is not a real number")
            if not isinstance(pauli, str):
                raise TypeError(f"argument 'terms': Pauli string {pauli!r} is not a str")
            converted.append((float(coefficient), pauli, _qubits(targets, "terms")))
        self._engine.measure(label, converted)

    # --- running -------------------------------------------------------------------------

    def run(
        self,
        parameters: ArrayLike = (),
        threads: int | None = None,
        method: str = STATEVECTOR,
        chi_max: int = 64,
        cutoff: float = 1e-12,
        svd: str = "exact",
        trajectories: int = DEFAULT_TRAJECTORIES,
        seed: int | None = None,
    ) -> dict[str, float]:
        """The measurements' values, by label in the order added, for one parameter vector.

        `method="mps"` simulates on a matrix product state (`telm.MPS` with `chi_max`, `cutoff`
        and `svd`) instead of the state vector: gates on one or two qubits only.
        `method="density_matrix"` gives the exact values of a noisy circuit;
        `method="trajectories"` their mean over `trajectories` sampled trajectories, the mean of
        the rows `run_trajectories` gives for the same `seed` (None: a seed drawn by numpy).
        """
        method = _method(method, (STATEVECTOR, MPS, DENSITY_MATRIX, TRAJECTORIES))
        if method == STATEVECTOR:
            return self._engine.run(_parameters(parameters), _threads(threads))
        if method == DENSITY_MATRIX:
            return self._engine.run_density(_parameters(parameters), _threads(threads))
        if method == TRAJECTORIES:
            means = self._engine.run_batch_trajectories(
                _parameters(parameters)[None, :],
                _index(trajectories, "trajectories"),
                _trajectory_seed(seed),
                _threads(threads),
            )
            return dict(zip(self.labels, (float(v) for v in means[0])))
        return self._engine.run_mps(
            _parameters(parameters), _index(chi_max, "chi_max"), _real(cutoff, "cutoff"), _string(svd, "svd")
        )

    def run_batch(
        self,
        parameters: ArrayLike,
        threads: int | None = None,
        method: str = STATEVECTOR,
        trajectories: int = DEFAULT_TRAJECTORIES,
        seed: int | None = None,
    ) -> npt.NDArray[np.float64]:
        """The measurements for every row of `parameters` (shape (B, P)): an array of shape
        (B, len(labels)), columns in `labels` order, row i equal to `run(parameters[i])` with the
        same `method` (and, for trajectories, the same `trajectories` and `seed` for every row).

        Small states run one row per thread, large ones one row at a time with every thread
        inside each gate.
        """
        method = _method(method, (STATEVECTOR, DENSITY_MATRIX, TRAJECTORIES))
        rows = _parameters(parameters, ndim=2)
        if method == DENSITY_MATRIX:
            return self._engine.run_batch_density(rows, _threads(threads))
        if method == TRAJECTORIES:
            return self._engine.run_batch_trajectories(
                rows, _index(trajectories, "trajectories"), _trajectory_seed(seed), _threads(threads)
            )
        return self._engine.run_batch(rows, _threads(threads))

    def run_trajectories(
        self,
        parameters: ArrayLike = (),
        trajectories: int = DEFAULT_TRAJECTORIES,
        seed: int | None = None,
        threads: int | None = None,
    ) -> npt.NDArray[np.float64]:
        """Each trajectory's measured values: a (trajectories, len(labels)) float64 array, for error
        bars (the standard error of a label is ``rows.std(axis=0, ddof=1) / sqrt(trajectories)``).

        A trajectory is a state-vector run that picks one Kraus operator per channel with its
        probability, from a random stream of its own fixed by `seed` and its index: row i is the
        same whatever the number of trajectories (a longer run extends a shorter one) and the
        thread count. `seed` None draws one from numpy's default generator.
        """
        return self._engine.run_trajectories(
            _parameters(parameters), _index(trajectories, "trajectories"), _trajectory_seed(seed), _threads(threads)
        )

    def statevector(self, parameters: ArrayLike = (), threads: int | None = None) -> npt.NDArray[np.complex128]:
        """The 2**n_qubits amplitudes after every gate (measurements change nothing)."""
        return self._engine.statevector(_parameters(parameters), _threads(threads))

    def density_matrix(self, parameters: ArrayLike = (), threads: int | None = None) -> npt.NDArray[np.complex128]:
        """The density matrix after every gate and channel: a (2**n_qubits, 2**n_qubits) complex128
        array, rows and columns numbered with qubit 0 the most significant bit. Read-out errors
        change nothing here. Sizes that cannot be held are refused with MemoryError before anything
        is allocated (16 * 4**n_qubits bytes)."""
        return self._engine.density_matrix(_parameters(parameters), _threads(threads))

    def probabilities(
        self,
        parameters: ArrayLike = (),
        targets: Sequence[int] | None = None,
        threads: int | None = None,
        method: str = STATEVECTOR,
    ) -> npt.NDArray[np.float64]:
        """|amplitude|**2 per basis state, or their marginal on `targets` (the first target the most
        significant bit of the index); with ``method="density_matrix"`` the diagonal of the density
        matrix, or its marginal. Read-out errors change nothing here."""
        method = _method(method, (STATEVECTOR, DENSITY_MATRIX))
        qubits = None if targets is None else _qubits(targets)
        if method == DENSITY_MATRIX:
            return self._engine.probabilities_density(_parameters(parameters), qubits, _threads(threads))
        return self._engine.probabilities(_parameters(parameters), qubits, _threads(threads))

    def probabilities_batch(
        self, parameters: ArrayLike, targets: Sequence[int] | None = None, threads: int | None = None
    ) -> npt.NDArray[np.float64]:
        """`probabilities` for every row of `parameters` (shape (B, P)): shape (B, 2**len(targets))."""
        rows = _parameters(parameters, ndim=2)
        qubits = None if targets is None else _qubits(targets)
        size = 1 << (self.n_qubits if qubits is None else len(qubits))
        out = np.empty((rows.shape[0], size), dtype=np.float64)
        for i, row in enumerate(rows):
            out[i] = self._engine.probabilities(row, qubits, _threads(threads))
        return out

    def sample(
        self,
        parameters: ArrayLike = (),
        shots: int = 1000,
        seed: int | None = None,
        threads: int | None = None,
        method: str = STATEVECTOR,
    ) -> npt.NDArray[np.uint8]:
        """`shots` measurements of every qubit: a (shots, n_qubits) array, column q for qubit q.

        Drawn by numpy's default generator from `seed`: the same seed gives the same samples,
        whatever the thread count. ``method="density_matrix"`` draws from the diagonal of the
        density matrix; ``method="trajectories"`` runs one trajectory per shot, shot s drawn from
        its own final state. Read-out errors then flip the bits they would misread, qubit by
        qubit in ascending order, with draws from the same generator.
        """
        outcomes = self._outcomes(parameters, shots, seed, threads, method)
        shifts = np.arange(self.n_qubits - 1, -1, -1, dtype=np.uint64)
        return ((outcomes[:, None] >> shifts) & np.uint64(1)).astype(np.uint8)

    def counts(
        self,
        parameters: ArrayLike = (),
        shots: int = 1000,
        seed: int | None = None,
        threads: int | None = None,
        method: str = STATEVECTOR,
    ) -> dict[str, int]:
        """How often each bit string came up in `sample`, qubit 0 first, bit strings ascending."""
        values, times = np.unique(self._outcomes(parameters, shots, seed, threads, method), return_counts=True)
        n = self.n_qubits
        return {format(int(v), f"0{n}b") if n else "": int(t) for v, t in zip(values, times)}

    def _outcomes(
        self, parameters: ArrayLike, shots: int, seed: int | None, threads: int | None, method: str
    ) -> npt.NDArray[np.uint64]:
        method = _method(method, (STATEVECTOR, DENSITY_MATRIX, TRAJECTORIES))
        shots = _index(shots, "shots")
        generator, engine_seed = _generator_and_seed(seed)
        outcomes: npt.NDArray[np.uint64]
        if method == TRAJECTORIES:
            outcomes = self._engine.sample_trajectories(_parameters(parameters), shots, engine_seed, _threads(threads))
        else:
            probabilities = self.probabilities(parameters, threads=threads, method=method)
            cumulative = np.cumsum(probabilities)
            total = cumulative[-1]
            if not total > 0:
                raise ValueError(f"argument 'parameters': the state has norm {total}, nothing to sample")
            draws = generator.random(shots) * total
            found = np.searchsorted(cumulative, draws, side="right")
            outcomes = np.minimum(found, len(cumulative) - 1).astype(np.uint64)
        if method == STATEVECTOR:
            return outcomes  # a circuit with read-out errors was refused above
        matrices = readout.confusion_by_qubit(self._engine.records())
        return readout.apply_readout(outcomes, self.n_qubits, matrices, generator) if matrices else outcomes

    # --- derivatives ---------------------------------------------------------------------

    def jacobian(
        self, parameters: ArrayLike = (), threads: int | None = None, method: str = STATEVECTOR
    ) -> npt.NDArray[np.float64]:
        """The derivatives of the measurements by the parameters: a (K, P) float64 array whose
        row k is label k of `labels` and column p entry p of `parameters`.

        Computed by adjoint differentiation: one run forward, then one sweep backward carrying the
        state and one adjoint state per label (K + 1 state vectors whatever P; labels are taken
        in groups when they do not fit in memory). Every parametrised gate is differentiable;
        angles are affine in the parameters, and rotations the optimizer merged keep every
        parameter's share, so the Jacobian is the same with and without `optimize`. `threads` as
        in `run`; the result has the same bits for every thread count. ``method="density_matrix"``
        differentiates a noisy circuit exactly, carrying each observable back through the adjoint
        channels.
        """
        return self.value_and_jacobian(parameters, threads, method)[1]

    def value_and_jacobian(
        self, parameters: ArrayLike = (), threads: int | None = None, method: str = STATEVECTOR
    ) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]:
        """The measurements' values (K,) in `labels` order, exactly those of `run` with the same
        `method`, and `jacobian(parameters)`, from one pass."""
        method = _method(method, (STATEVECTOR, DENSITY_MATRIX))
        if method == DENSITY_MATRIX:
            return self._engine.value_and_jacobian_density(_parameters(parameters), _threads(threads))
        values, jacobian = self._engine.value_and_jacobian(_parameters(parameters), _threads(threads))
        return values, jacobian

    def jacobian_batch(
        self, parameters: ArrayLike, threads: int | None = None, method: str = STATEVECTOR
    ) -> npt.NDArray[np.float64]:
        """`jacobian` for each row of a (B, P) array of parameter vectors: a (B, K, P) array.

        Small states are differentiated one row per thread, as in `run_batch`; large ones one
        row after another on one thread.
        """
        method = _method(method, (STATEVECTOR, DENSITY_MATRIX))
        if method == DENSITY_MATRIX:
            return self._engine.jacobian_batch_density(_parameters(parameters, ndim=2), _threads(threads))
        return self._engine.jacobian_batch(_parameters(parameters, ndim=2), _threads(threads))

    # --- noise models --------------------------------------------------------------------

    def with_noise(self, model: NoiseModel) -> Circuit:
        """A new circuit: this one's gates, channels and measurements in order, with the channels of
        `model` inserted after every gate its rules match (each callback receives the new circuit and
        the gate's targets) and the model's read-out errors. This circuit is left unchanged."""
        if not isinstance(model, NoiseModel):
            raise TypeError(f"argument 'model': expected a telm.NoiseModel, got {type(model).__name__}")
        noisy = Circuit(self.n_qubits, self.optimize, self.fuse)
        records: list[tuple[Any, ...]] = self._engine.records()
        for position, record in enumerate(records):
            noisy._replay(position, record)
            if record[0] == "gate":  # ("gate", name, targets, angles)
                model.after_gate(noisy, record[1], list(record[2]))
            elif record[0] == "unitary":  # ("unitary", targets, entries)
                model.after_gate(noisy, UNITARY, list(record[1]))
        model.add_readouts(noisy)
        return noisy

    # --- loading and pickling ------------------------------------------------------------

    @classmethod
    def from_qasm(cls, text: str, optimize: bool = True) -> Circuit:
        """A circuit from OpenQASM 2.0 source with qelib1.inc; measurements in it are ignored."""
        return qasm.parse(text, lambda n_qubits: cls(n_qubits, optimize))

    def __getstate__(self) -> tuple[int, bool, list[Any], int]:
        return (self.n_qubits, self.optimize, self._engine.records(), self._engine.fusion)

    def __setstate__(self, state: tuple[Any, ...]) -> None:
        # A pickle may come from anywhere: it is replayed through the same checked methods that
        # built the original, so a restored circuit holds nothing a built one could not. The
        # replay builds a new circuit, so a refused state leaves this one as it was.
        try:
            n_qubits, optimize, records, *rest = state
        except (TypeError, ValueError):
            raise ValueError(f"Circuit state: expected (n_qubits, optimize, records[, fusion]), got {state!r:.200}") from None
        if len(rest) > 1:
            raise ValueError(f"Circuit state: {3 + len(rest)} fields, expected 3 or 4")
        if not isinstance(optimize, bool):
            raise TypeError(f"Circuit state: optimize is {type(optimize).__name__}, not bool")
        fuse = rest[0] if rest else 0  # states saved before fusion was recorded: the library picks
        if isinstance(fuse, bool) or not hasattr(type(fuse), "__index__"):
            raise TypeError(f"Circuit state: fusion is {type(fuse).__name__}, not an integer")
        restored = Circuit(n_qubits, optimize, fuse)
        if isinstance(records, (str, bytes)) or not isinstance(records, Iterable):
            raise TypeError(f"Circuit state: records is {type(records).__name__}, not a list")
        for position, record in enumerate(records):
            restored._replay(position, record)
        self._engine = restored._engine

    def _replay(self, position: int, record: object) -> None:
        """Adds one (kind, ...) record of `records()` again, through the checked methods."""
        if not isinstance(record, tuple) or not record:
            raise ValueError(f"Circuit state: record {position} is {record!r:.200}, not a (kind, ...) tuple")
        kind, *fields = record
        kinds = {"gate": 3, "unitary": 2, "measure": 2, "channel": 4, "readout": 3}
        expected = kinds.get(kind) if isinstance(kind, str) else None
        if expected is None:
            raise ValueError(f"Circuit state: record {position} has unknown kind {kind!r:.100}")
        if len(fields) != expected:
            raise ValueError(f"Circuit state: {kind} record {position} has {len(fields)} field(s), expected {expected}")
        if kind == "gate":
            name, targets, angles = fields
            self.gate(name, targets, *[ParamExpr(constant, dict(terms)) for constant, terms in angles])
        elif kind == "unitary":
            targets, entries = fields
            qubits = _qubits(targets)
            entries = np.asarray(entries, dtype=np.complex128)
            dim = 1 << len(qubits) if len(qubits) < 16 else 0
            if entries.ndim != 1 or entries.size != dim * dim:
                raise ValueError(
                    f"Circuit state: unitary record {position} has {entries.size} entries for {len(qubits)} target(s)"
                )
            self.unitary(entries.reshape(dim, dim), qubits)
        elif kind == "channel":
            self._restore_channel(position, *fields)
        elif kind == "readout":
            self.readout_error(*fields)
        else:
            label, terms = fields
            self.hamiltonian(label, terms)

    def _restore_channel(self, position: int, name: object, strengths: object, kraus: object, targets: object) -> None:
        """A channel record of a pickle, added again through the checks every channel passes."""
        if not isinstance(name, str):
            raise ValueError(f"Circuit state: channel record {position} has name {name!r:.100}, not a str")
        qubits = _qubits(targets)
        if isinstance(strengths, (str, bytes)) or not isinstance(strengths, Iterable):
            raise TypeError(f"Circuit state: channel record {position} has strengths {strengths!r:.100}, not a list")
        values = [_real(s, "strengths") for s in strengths]
        if name != "kraus":
            self._channel(name, values, qubits)
            return
        if isinstance(kraus, (str, bytes)) or not isinstance(kraus, Iterable):
            raise TypeError(f"Circuit state: channel record {position} has operators {kraus!r:.100}, not a list")
        dim = 1 << len(qubits) if len(qubits) <= 2 else 0
        operators = []
        for entries in kraus:
            flat = np.asarray(entries, dtype=np.complex128)
            if flat.ndim != 1 or flat.size != dim * dim:
                raise ValueError(
                    f"Circuit state: channel record {position} has an operator of {flat.size} entries for "
                    f"{len(qubits)} target(s)"
                )
            operators.append(flat.reshape(dim, dim))
        self.kraus(operators, qubits)

def set_num_threads(threads: int | None) -> None:
    """Sets how many threads a long call uses when it is given no `threads`; None restores the
    default, every core this process may run on (its CPU affinity)."""
    _engine.set_num_threads(_threads(threads))


def get_num_threads() -> int:
    """How many threads a long call uses when it is given no `threads`."""
    return _engine.get_num_threads()


def available_gates() -> list[str]:
    """The gate names `Circuit.gate` accepts (aliases included)."""
    return [name for names, _n_targets, _n_angles in _engine.gates() for name in names]

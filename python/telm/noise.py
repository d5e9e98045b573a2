"""NoiseModel: which channels follow which gates, and the read-out errors of a device, applied to a
circuit by `Circuit.with_noise`."""

from __future__ import annotations

from collections.abc import Callable, Iterable, Sequence
from typing import TYPE_CHECKING, Any

from telm import _engine
from telm._arguments import qubits as _qubits
from telm._arguments import real as _real

if TYPE_CHECKING:
    from telm.circuit import Circuit

# What follows a matching gate: called with the noisy circuit being built and the gate's targets.
NoiseCallback = Callable[["Circuit", list[int]], object]

# A user's unitary, which has no name in the catalogue, is matched by this one.
UNITARY = "unitary"


def _canonical_names() -> dict[str, str]:
    """Every name of the gate catalogue (aliases included, lowercase) -> the gate's canonical name."""
    return {alias: names[0] for names, _n_targets, _n_angles in _engine.gates() for alias in names}


class NoiseModel:
    """Channels to insert after gates, and read-out errors, for `Circuit.with_noise`.

    ``add(["cx", "cz"], lambda c, qs: c.depolarizing(qs, 0.01))`` calls the callback after every
    gate whose name matches (through the catalogue's aliases: "cx" matches a gate added as
    ``cnot``; case does not matter; "unitary" matches `Circuit.unitary`), with the new circuit and the
    gate's targets, controls first; rules apply in the order they were added.
    ``add_readout(p01, p10, qubits=None)`` adds a read-out error to `qubits` (every qubit when None).
    Both return the model, so calls chain. A model pickles when its callbacks do (functions defined at
    a module's top level and `functools.partial` of them do, lambdas do not).
    """

    __slots__ = ("_rules", "_readouts")

    def __init__(self) -> None:
        self._rules: list[tuple[tuple[str, ...], NoiseCallback]] = []
        self._readouts: list[tuple[float, float, list[int] | None]] = []

    def add(self, gate_names: str | Iterable[str], callback: NoiseCallback) -> NoiseModel:
        """Calls `callback(circuit, targets)` after every gate named in `gate_names`."""
        names = [gate_names] if isinstance(gate_names, str) else gate_names
        if isinstance(names, bytes) or not isinstance(names, Iterable):
            raise TypeError(f"argument 'gate_names': expected a str or a sequence of str, got {type(names).__name__}")
        catalogue = _canonical_names()
        canonical = []
        for name in names:
            if not isinstance(name, str):
                raise TypeError(f"argument 'gate_names': expected a str, got {type(name).__name__}")
            folded = name.lower()
            if folded == UNITARY:
                canonical.append(UNITARY)
            elif folded in catalogue:
                canonical.append(catalogue[folded])
            else:
                raise ValueError(f"argument 'gate_names': unknown gate {name!r}")
        if not callable(callback):
            raise TypeError(f"argument 'callback': expected a callable, got {type(callback).__name__}")
        self._rules.append((tuple(dict.fromkeys(canonical)), callback))
        return self

    def add_readout(self, p01: float, p10: float, qubits: Sequence[int] | None = None) -> NoiseModel:
        """A read-out error (P(read 1 | 0) = p01, P(read 0 | 1) = p10) on each of `qubits`, or on
        every qubit of the circuit when None."""
        p01, p10 = _real(p01, "p01"), _real(p10, "p10")
        for argument, p in (("p01", p01), ("p10", p10)):
            if not 0.0 <= p <= 1.0:
                raise ValueError(f"argument '{argument}': {p!r} is not a probability between 0 and 1")
        self._readouts.append((p01, p10, None if qubits is None else _qubits(qubits, "qubits")))
        return self

    def after_gate(self, circuit: Circuit, name: str, targets: list[int]) -> None:
        """Runs the callbacks of the rules that match the gate `name` (canonical) on `targets`."""
        for names, callback in self._rules:
            if name in names:
                callback(circuit, list(targets))

    def add_readouts(self, circuit: Circuit) -> None:
        """Adds the model's read-out errors to `circuit`."""
        for p01, p10, qubits in self._readouts:
            for qubit in range(circuit.n_qubits) if qubits is None else qubits:
                circuit.readout_error(qubit, p01, p10)

    def __repr__(self) -> str:
        rules = ", ".join(f"({list(names)!r}, {getattr(cb, '__qualname__', repr(cb))})" for names, cb in self._rules)
        return f"NoiseModel(rules=[{rules}], readout={self._readouts!r})"

    def __getstate__(self) -> tuple[list[tuple[tuple[str, ...], NoiseCallback]], list[tuple[float, float, Any]]]:
        return (self._rules, self._readouts)

    def __setstate__(self, state: tuple[Any, ...]) -> None:
        # Replayed through `add` and `add_readout`, so a restored model holds only what they accept.
        try:
            rules, readouts = state
        except (TypeError, ValueError):
            raise ValueError(f"NoiseModel state: expected (rules, readouts), got {state!r:.200}") from None
        restored = NoiseModel()
        for names, callback in rules:
            restored.add(list(names), callback)
        for p01, p10, qubits in readouts:
            restored.add_readout(p01, p10, qubits)
        self._rules, self._readouts = restored._rules, restored._readouts

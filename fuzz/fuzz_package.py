"""Random call sequences against the telm package.

Each input is a byte string that fully decides one session of calls on telm Gaussian states
(gates, interferometers, loss, read-outs, Fock patterns, fidelity, pickling, with odd arguments) or on
telm circuits: made
by size or from OpenQASM text (also damaged), gates by method and by name with valid and wrong
targets and angles (NaN, infinite, Params with huge indices, affine sums, wrong types), unitaries,
Pauli strings and Hamiltonians, runs (also on an MPS), state vectors, probabilities, samples, counts,
Jacobians (single, with values, batched), pickling, noise channels and read-out errors with odd strengths
and Kraus sets, noise models, density-matrix and trajectory runs, samples and Jacobians; and telm.MPS chains: gates, unitaries, expectation
values, amplitudes, samples, entropies, state vectors and pickling, also of damaged saved states;
chains and circuits restored by pickle.loads from hand-made states whose sizes disagree (bonds too
wide for their qubits, data of the wrong length, unknown record kinds); zero-size arrays of huge
shapes ((2**59, 0)) wherever an array is taken; and OpenQASM expressions (compared with Python's
value of the same text) and programs, for which from_qasm raises nothing but QasmError. A call may
succeed or raise TypeError, ValueError, OverflowError, RuntimeError or MemoryError; any other
exception is a finding and is raised out of the harness, a crash or sanitizer report ends the
process.

    python fuzz/fuzz_package.py [libFuzzer flags] [corpus dirs or input files]   (atheris)
    python fuzz/fuzz_package.py --plain --seconds 30 --seed 1                    (no atheris)
"""

import math
import pickle
import sys

import numpy as np

import telm
import driver
from driver import main

ALLOWED = (TypeError, ValueError, OverflowError, RuntimeError, MemoryError)


class Finding(Exception):
    """An exception of a class the package must never raise, or a broken object invariant."""


def call(function, *args, **kwargs):
    try:
        return function(*args, **kwargs)
    except ALLOWED:
        return None
    except BaseException as error:
        raise Finding(f"{type(error).__name__} from {getattr(function, '__qualname__', function)}: {error!r}") from error


class Source(driver.Source):
    """The shared decisions, and the reals the package must take or refuse."""

    def real(self):
        return self.pick([0.0, -0.0, 0.5, -1.25, math.pi, 1e-300, 1e308, math.inf, -math.inf, math.nan, 3, True])


GATES = telm.available_gates() + ["", "H", "CX", "toffoli", "rx ", "\x00", "\ud800"]
WRONG = [None, "0", 1.5, [0], object(), b"\x01", -1, 2**64, np.float64(1.0), np.int64(1)]
QASM_PROGRAMS = [
    'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[3];\ncreg c[3];\nh q;\ncx q[0], q[1];\nrz(pi/4) q[2];\n'
    'gate g(a) x, y { cu1(a) x, y; rx(-a*2) y; }\ng(0.3) q[2], q[0];\nbarrier q;\nmeasure q -> c;\n',
    'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg a[2];\nqreg b[2];\nu3(1,2,3) a;\nccx a[0], a[1], b[0];\nswap a, b;\n',
]


CHANNELS = ["depolarizing", "bit_flip", "phase_flip", "pauli_channel", "amplitude_damping", "phase_damping",
            "thermal_relaxation", "kraus", "readout_error"]
METHODS = ["statevector", "density_matrix", "trajectories", "mps", "density", None]
KRAUS_SETS = [
    [np.eye(2)],
    [np.sqrt(0.5) * np.eye(2), np.sqrt(0.5) * np.array([[0, 1], [1, 0]])],
    [np.eye(4)],
    [np.eye(2) * 0.5],
    [np.eye(2), np.zeros((2, 2))],
    [np.eye(3)],
    [],
    [[[math.nan, 0], [0, 1]]],
    "K",
    [np.eye(2)[0]],
]


def noise_callback(circuit, qubits):
    circuit.depolarizing(qubits[:2], 0.1)


class Fuzzer:
    def __init__(self, source):
        self.src = source
        self.circuits = []
        self.chains = []

    def qubit(self):
        src = self.src
        return src.below(5) if src.chance(220) else src.pick(WRONG)

    def qubits(self):
        src = self.src
        items = [self.qubit() for _ in range(src.below(4))]
        return items if src.chance(220) else src.pick([tuple(items), np.arange(src.below(4)), "01", range(3), None])

    def angle(self):
        src = self.src
        kind = src.below(8)
        if kind < 3:
            return src.real()
        index = src.pick([0, 1, 2, 5, 2**40, 2**62])
        if kind < 5:
            return telm.Param(index)
        if kind < 7:
            scale, offset, other = src.real(), src.real(), src.below(3)
            return call(lambda: scale * telm.Param(index) + offset - telm.Param(other))
        return src.pick(WRONG)

    def matrix(self):
        src = self.src
        k = src.below(4)
        return np.eye(2**k) if src.chance(200) else src.pick([np.ones((2, 2)), np.eye(3), [[1]], "x", np.eye(2)[0]])

    def parameters(self):
        src = self.src
        n = src.below(8)
        kind = src.below(10)
        if kind < 6:
            return np.array([src.real() for _ in range(n)], dtype=float)
        if kind < 8:
            return [src.real() for _ in range(n)]
        return src.pick([np.zeros((2, 2)), "abc", None, [[1.0]], np.zeros(3, dtype=np.complex128), b"01", ["0.5"],
                         [True, 2**70], np.array([True]), np.array(["2024-01-01"], dtype="datetime64[D]"),
                         np.zeros(2, dtype=[("a", "f8")]), np.array([0.5], dtype=object)])

    def threads(self):
        return self.src.pick([None, None, 1, 2, 3, 7, 0, -2, 10**6, 2.5, "2"])

    def terms(self):
        src = self.src
        terms = []
        for _ in range(src.below(5)):
            letters = "".join(src.pick("IXYZxyzQ") for _ in range(src.below(4)))
            terms.append((src.real() if src.chance(240) else src.pick(WRONG), letters, self.qubits()))
        return terms if src.chance(240) else src.pick(WRONG)

    def make_circuit(self):
        src = self.src
        if src.chance(20):
            text = src.pick(QASM_PROGRAMS)
            if src.chance(128):  # a damaged program
                cut = src.below(len(text))
                text = text[:cut] + src.pick(["", ";", "(", "q[9]", "pi/0", "\n", "gate", "}", "$"]) + text[cut + 1:]
            circuit = call(telm.Circuit.from_qasm, text)
        else:
            n = src.below(6) if src.chance(230) else src.pick([0, 40, 63, 64, -1, 2**64, 1.5])
            fuse = src.pick([True, False, 2, 3, 5, 0, 7, -1, "x"])
            circuit = call(telm.Circuit, n, src.chance(128), fuse)
        if circuit is not None and len(self.circuits) < 4:
            self.circuits.append(circuit)

    def act(self, c):
        src = self.src
        name = src.pick(["gate"] * 8 + ["unitary", "expval", "hamiltonian", "run", "statevector", "probabilities",
                                        "sample", "counts", "pickle", "repr", "run_mps", "run_batch",
                                        "probabilities_batch", "threads", "jacobian", "value_and_jacobian",
                                        "jacobian_batch"] + ["channel"] * 4 + ["noisy_run", "density_matrix",
                                        "run_trajectories", "noisy_sample", "noisy_jacobian", "with_noise"])
        if name == "gate":
            gate = src.pick(GATES)
            method = getattr(c, gate, None) if src.chance(128) and gate.isidentifier() else None
            if callable(method):
                call(method, *[self.qubit() for _ in range(src.below(4))], *[self.angle() for _ in range(src.below(3))])
            else:
                call(c.gate, gate, self.qubits(), *[self.angle() for _ in range(src.below(5))])
        elif name == "unitary":
            call(c.unitary, self.matrix(), self.qubits())
        elif name == "expval":
            call(c.expval, src.pick(["a", "b", "", 3]), "".join(src.pick("IXYZq") for _ in range(src.below(4))),
                 self.qubits())
        elif name == "hamiltonian":
            call(c.hamiltonian, src.pick(["a", "H", "b"]), self.terms())
        elif name in ("run", "statevector"):
            call(getattr(c, name), self.parameters(), threads=self.threads())
        elif name == "run_mps":
            call(lambda: c.run(self.parameters(), method="mps", chi_max=src.pick([1, 2, 64, 0, -1, 2**64]),
                               cutoff=src.pick([1e-12, 0.0, 0.5, -1.0, math.nan, "x"]),
                               svd=src.pick(["exact", "exact", "randomized", "lanczos", None])))
        elif name in ("run_batch", "probabilities_batch"):
            rows = src.pick([0, 1, 3, 9])
            batch = [self.parameters() for _ in range(rows)] if src.chance(30) else np.full((rows, src.below(6)), src.real())
            got = call(getattr(c, name), batch, threads=self.threads())
            if name == "run_batch" and got is not None and len(got) and src.chance(128):
                # Every row is the single run of that row, bit for bit, whatever the thread count.
                single = call(c.run, batch[0], threads=self.threads())
                if single is not None and list(got[0]) != [single[label] for label in c.labels]:
                    if not np.isnan(got[0]).any():
                        raise Finding(f"run_batch row 0 differs from run for {c!r}")
        elif name == "threads":
            call(telm.set_num_threads, src.pick([None, 1, 2, 3, 0, -1, 1.5]))
        elif name == "probabilities":
            call(c.probabilities, self.parameters(), None if src.chance(100) else self.qubits())
        elif name in ("sample", "counts"):
            call(getattr(c, name), self.parameters(), src.pick([0, 1, 10, 1000, -1, 1.5]),
                 src.pick([None, 0, 7, -3, 2**70, "s"]))
        elif name in ("jacobian", "value_and_jacobian"):
            parameters = self.parameters()
            result = call(getattr(c, name), parameters, src.pick([None, 1, 2, 3, 0, -1]))
            jacobian = result[1] if name == "value_and_jacobian" and result is not None else result
            if jacobian is not None and (jacobian.ndim != 2 or jacobian.shape[0] != len(c.labels)):
                raise Finding(f"{name} of {c!r} has shape {jacobian.shape} for parameters {parameters!r}")
        elif name == "jacobian_batch":
            rows = src.pick([np.zeros((src.below(3), src.below(8))), self.parameters(), [[0.5] * src.below(8)]])
            call(c.jacobian_batch, rows)
        elif name in ("channel", "noisy_run", "density_matrix", "run_trajectories", "noisy_sample", "noisy_jacobian",
                      "with_noise"):
            self.act_noise(c, name)
        elif name == "pickle":
            copy = call(pickle.loads, pickle.dumps(c))
            if copy is None or (copy.labels, copy.n_params, copy.n_qubits) != (c.labels, c.n_params, c.n_qubits):
                raise Finding(f"pickling changed {c!r} into {copy!r}")
        else:
            repr(c)

    def strength(self):
        src = self.src
        return src.pick([0.0, 0.1, 0.5, 1.0]) if src.chance(200) else self.src.real()

    def act_noise(self, c, name):
        src = self.src
        method = src.pick(METHODS)
        trajectories = src.pick([1, 3, 50, 0, -1, 2**64, 1.5])
        seed = src.pick([None, 0, 7, -3, 2**64 - 1, 2**64, "s"])
        if name == "channel":
            channel = src.pick(CHANNELS)
            if channel == "depolarizing":
                call(c.depolarizing, self.qubits(), self.strength())
            elif channel == "pauli_channel":
                call(c.pauli_channel, self.qubit(), **{k: self.strength() for k in ("px", "py", "pz") if src.chance(128)})
            elif channel == "thermal_relaxation":
                call(c.thermal_relaxation, self.qubit(), src.pick([50.0, 1.0, 0.0, -1.0, math.inf, math.nan]),
                     src.pick([70.0, 1.0, 200.0, 0.0, math.nan]), src.pick([1.0, 0.0, -1.0, 1e308, math.inf]))
            elif channel == "kraus":
                call(c.kraus, src.pick(KRAUS_SETS), self.qubits())
            elif channel == "readout_error":
                call(c.readout_error, self.qubit(), self.strength(), self.strength())
            else:
                call(getattr(c, channel), self.qubit(), self.strength())
        elif name == "noisy_run":
            if src.chance(128):
                call(c.run, self.parameters(), self.threads(), method, trajectories=trajectories, seed=seed)
            else:
                rows = np.full((src.pick([0, 1, 3]), src.below(6)), src.real())
                call(c.run_batch, rows, self.threads(), method, trajectories=trajectories, seed=seed)
        elif name == "density_matrix":
            rho = call(c.density_matrix, self.parameters(), self.threads())
            if rho is not None and np.isfinite(rho).all():
                # A density matrix is Hermitian with trace 1, whatever the channels.
                if rho.shape != (2**c.n_qubits,) * 2 or abs(np.trace(rho) - 1) > 1e-9 or \
                        np.abs(rho - rho.conj().T).max() > 1e-9:
                    raise Finding(f"density matrix of {c!r}: shape {rho.shape}, trace {np.trace(rho)}")
        elif name == "run_trajectories":
            rows = call(c.run_trajectories, self.parameters(), trajectories, seed, self.threads())
            if rows is not None and rows.shape != (trajectories, len(c.labels)):
                raise Finding(f"run_trajectories of {c!r} has shape {rows.shape} for {trajectories} trajectories")
        elif name == "noisy_sample":
            shots = src.pick([0, 1, 10, 1000, -1, 1.5])
            got = call(getattr(c, src.pick(["sample", "counts"])), self.parameters(), shots, seed, self.threads(),
                       method)
            if isinstance(got, np.ndarray) and got.shape != (shots, c.n_qubits):
                raise Finding(f"sample of {c!r} has shape {got.shape} for {shots} shots")
        elif name == "noisy_jacobian":
            if src.chance(128):
                call(c.value_and_jacobian, self.parameters(), self.threads(), method)
            else:
                call(c.jacobian_batch, np.full((src.pick([0, 1, 2]), src.below(6)), src.real()), self.threads(), method)
        else:
            model = telm.NoiseModel()
            callback = src.pick([noise_callback, lambda circuit, qubits: circuit.bit_flip(qubits[0], 0.2), None])
            call(model.add, src.pick([["cx"], "h", ["CNOT", "rx"], ["unitary"], ["nope"], [3], "u"]), callback)
            if src.chance(128):
                call(model.add_readout, self.strength(), self.strength(),
                     src.pick([None, [0], [0, 1], [9], "0"]))
            # A lambda does not pickle (as documented); a function of the module does.
            copy = pickle.loads(pickle.dumps(model)) if callback is noise_callback else model
            records = repr(c._engine.records())  # compared as text: NaN angles equal themselves
            noisy = call(c.with_noise, copy)
            if repr(c._engine.records()) != records:
                raise Finding(f"with_noise changed {c!r}")
            if noisy is not None and len(self.circuits) < 4:
                self.circuits.append(noisy)

    def make_chain(self):
        src = self.src
        n = 1 + src.below(6) if src.chance(230) else src.pick([0, 30, 2**41, -1, 1.5])
        chi = src.pick([1, 2, 3, 64]) if src.chance(230) else src.pick([0, -1, 2**64, "a"])
        cutoff = src.pick([1e-12, 0.0, 0.5]) if src.chance(230) else src.pick([-1.0, math.nan, "x"])
        svd = src.pick(["exact", "randomized"]) if src.chance(240) else src.pick(["", "EXACT", 1])
        chain = call(telm.MPS, n, chi, cutoff, svd)
        if chain is not None and len(self.chains) < 3:
            self.chains.append(chain)

    def damaged(self, state):
        src = self.src
        fields = list(state)
        sites = [list(site) for site in fields[6]]
        where = src.below(8)
        if where < 6:
            fields[where] = src.pick([0, -1, 2**64, 1e300, math.nan, "exact", "x", None, 5])
        elif sites:
            site = sites[src.below(len(sites))]
            k = src.below(3)
            site[k] = src.pick([0, 1, 2, 3, 2**40, b"", b"\x00" * 16, b"\x00" * 17])
        fields[6] = [tuple(site) for site in sites]
        return tuple(fields)

    def act_chain(self, m):
        src = self.src
        name = src.pick(["gate"] * 6 + ["unitary", "expval", "amplitude", "sample", "entropy", "schmidt_values",
                                        "bond_dims", "discarded_weight", "norm_sq", "statevector", "pickle", "repr"])
        if name == "gate":
            gate = src.pick(GATES)
            method = getattr(m, gate, None) if src.chance(128) and gate.isidentifier() else None
            if callable(method):
                call(method, *[self.qubit() for _ in range(src.below(4))], *[src.real() for _ in range(src.below(3))])
            else:
                call(m.gate, gate, self.qubits(), *[self.angle() for _ in range(src.below(5))])
        elif name == "unitary":
            call(m.unitary, self.matrix(), self.qubits())
        elif name == "expval":
            call(m.expval, "".join(src.pick("IXYZq") for _ in range(src.below(4))) if src.chance(240) else 3,
                 self.qubits())
        elif name == "amplitude":
            call(m.amplitude, [src.pick([0, 1, 1, 0, 2, -1]) for _ in range(src.below(7))])
        elif name == "sample":
            call(m.sample, src.pick([0, 1, 10, 300, -1, 1.5, 2**62]), src.pick([None, 0, 7, -3, 2**70, "s"]))
        elif name in ("entropy", "schmidt_values"):
            call(getattr(m, name), src.pick([0, 1, 2, 4, -1, 2**64, None]))
        elif name in ("bond_dims", "discarded_weight", "norm_sq", "statevector", "repr"):
            call(getattr(m, name) if name != "repr" else m.__repr__)
        else:
            state = m.__getstate__()
            copy = call(pickle.loads, pickle.dumps(m))
            if copy is None or copy.bond_dims() != m.bond_dims():
                raise Finding(f"pickling changed {m!r} into {copy!r}")
            if src.chance(128):
                call(telm.MPS.__new__(telm.MPS).__setstate__, self.damaged(state))

    def session(self):
        src = self.src
        for _ in range(1 + src.below(24)):
            if src.chance(64):
                if not self.chains or src.chance(40):
                    self.make_chain()
                else:
                    self.act_chain(src.pick(self.chains))
            elif not self.circuits or src.chance(40):
                self.make_circuit()
            else:
                self.act(src.pick(self.circuits))
        for m in self.chains:  # every chain stays usable
            if call(m.norm_sq) is None or len(m.bond_dims()) != m.n_qubits - 1:
                raise Finding(f"chain {m!r} broken")
        for c in self.circuits:  # every circuit stays usable
            if c.n_qubits <= 5 and c.n_params < 10:
                noisy = c._engine.noisy
                state = call(c.density_matrix if noisy else c.statevector, np.zeros(c.n_params))
                if state is None or state.shape != (2**c.n_qubits,) * (2 if noisy else 1):
                    raise Finding(f"no state for {c!r}")


def new_object(cls):
    return cls.__new__(cls)


class Pickled:
    """Pickles as an object of `cls` with the given state, which pickle.loads hands to __setstate__."""

    def __init__(self, cls, state):
        self.cls, self.state = cls, state

    def __reduce__(self):
        return (new_object, (self.cls,), self.state)


def restored(cls, state):
    """The object pickle.loads makes from `state`, or None when it is refused as it may be."""
    return call(lambda: pickle.loads(pickle.dumps(Pickled(cls, state))))


def sized_chain_state(src, n):
    """The state of an n-qubit chain whose sizes agree with each other (each site holds exactly
    left x 2 x right amplitudes) but not necessarily with what n qubits allow: wide bonds,
    neighbours that disagree, ends that are not 1."""
    bonds = [src.pick([1, 2, 4, 3, 64, 4096]) for _ in range(n - 1)]
    extents = [src.pick([1, 1, 1, 2]), *bonds, src.pick([1, 1, 1, 4])]
    sites = []
    for i in range(n):
        left, right = extents[i], extents[i + 1]
        if src.chance(20):
            left = src.pick([0, 2, 2**32, 2**62])
        count = left * 2 * right if left * right < 2**20 else src.below(4)
        values = np.full(count, src.pick([0.5, 0.0, math.nan, 1e300]), dtype=np.complex128)
        data = values.tobytes()
        if src.chance(20):
            data = data[: src.below(len(data) + 1)]
        sites.append((left, right, data))
    discarded = src.pick([0.0, 0.0, 0.1, -1.0, math.nan, math.inf])
    return (n, src.pick([1, 4, 64]), 1e-12, "exact", src.below(n + 1), discarded, sites)


def tampered_chains(src):
    """Chains restored from hand-made states; one that is accepted must work like any other."""
    n = 1 + src.below(5)
    chain = restored(telm.MPS, sized_chain_state(src, n))
    if chain is None:
        return
    for method, args in [("statevector", ()), ("norm_sq", ()), ("sample", (7, 1)), ("expval", ("Z", [0])),
                         ("amplitude", ([0] * n,)), ("gate", ("cx", [0, n - 1]) if n > 1 else ("h", [0]))]:
        call(getattr(chain, method), *args)
    if n > 1:
        call(chain.entropy, src.below(n - 1))
    if len(chain.bond_dims()) != n - 1:
        raise Finding(f"restored chain {chain!r} has bonds {chain.bond_dims()}")


RECORDS = [
    ("gate", "h", [0], []),
    ("gate", "rx", [1], [(0.5, [(0, 1.0)])]),
    ("gate", "rx", [1], [(math.nan, [(2**62, 1.0)])]),
    ("gate", "cx", [0, 0], []),
    ("gate", "frob", [0], []),
    ("gate", "h", [0]),
    ("unitary", [0], [1, 0, 0, 1]),
    ("unitary", [0], [2, 0, 0, 2]),
    ("unitary", [0, 1], [1, 0, 0, 1]),
    ("unitary", [0, 9], list(np.eye(4).ravel())),
    ("unitary", list(range(20)), [1]),
    ("measure", "z", [(1.0, "Z", [0])]),
    ("measure", "z", [(1.0, "Q", [0])]),
    ("measurement", "z", [(1.0, "Z", [0])]),
    ("channel", "depolarizing", [0.1], [], [0, 1]),
    ("channel", "bit_flip", [1.5], [], [0]),
    ("channel", "thermal_relaxation", [1.0, 3.0, 1.0], [], [0]),
    ("channel", "kraus", [], [[1, 0, 0, 1]], [0]),
    ("channel", "kraus", [], [[1, 0, 0, 1, 0]], [0]),
    ("channel", "kraus", [], "x", [0]),
    ("channel", "frob", [0.1], [], [0]),
    ("channel", "bit_flip", [0.1], [], [0], 1),
    ("readout", 0, 0.1, 0.2),
    ("readout", 0, 0.1, math.nan),
    ("readout", 2**64, 0.1, 0.2),
    ("gateX",),
    (),
    "gate",
    (7, 1, 2),
]


def tampered_circuits(src):
    """Circuits restored from hand-made states: unknown record kinds, records of the wrong length,
    unitaries that are not, sizes that disagree. One that is accepted must run like any other."""
    records = [src.pick(RECORDS) for _ in range(src.below(5))]
    n = src.pick([2, 2, 3, 0, 40, 2**64, -1, "2"])
    state = (n, src.pick([True, False, 1, None]), records, src.pick([0, 1, 2, 99, True, "0"]))
    if src.chance(30):
        state = state[: src.below(5)]
    circuit = restored(telm.Circuit, state)
    if circuit is not None and circuit.n_qubits <= 5:
        call(circuit.run, np.zeros(circuit.n_params))
        call(circuit.statevector, np.zeros(circuit.n_params))
        call(circuit.density_matrix, np.zeros(circuit.n_params))
        call(circuit.sample, np.zeros(circuit.n_params), 5, 1, None, "trajectories")


def huge_empty(src):
    """A float64 array with no elements and one huge dimension (up to 2**59, numpy's limit for
    8-byte items): (2**59, 0) or (0, 2**59)."""
    huge = src.pick([2**31, 2**40 + 3, 2**59, 2**59 - 1])
    shape = (huge, 0) if src.chance(160) else (0, huge)
    if src.chance(128):
        return np.broadcast_to(np.empty((1, 0) if shape[1] == 0 else (0, 1)), shape)
    return np.lib.stride_tricks.as_strided(np.empty(0), shape=shape, strides=(0, 8))


def huge_empty_arrays(src):
    """Zero-size arrays of huge shapes wherever an array is taken: the product of the shape is 0
    and every size computed from one dimension alone must be checked."""
    c = telm.Circuit(2)
    c.rx(0, telm.Param(0))  # a row without parameters is refused: 2**59 of them would take hours
    for k in range(src.pick([1, 32])):  # 2**59 rows of 32 labels: more than 2**64 elements
        c.expval(f"z{k}", "Z", [0])
    array = huge_empty(src)
    target = src.pick(["run_batch", "probabilities_batch", "jacobian_batch", "unitary", "mps_unitary",
                       "interferometer", "from_moments"])
    if target in ("run_batch", "probabilities_batch", "jacobian_batch"):
        call(getattr(c, target), array, threads=src.pick([None, 1, 2]))
    elif target == "unitary":
        call(c.unitary, array, [0])
    elif target == "mps_unitary":
        call(telm.MPS(2).unitary, array, [0])
    elif target == "interferometer":
        call(telm.GaussianState(2).interferometer, array)
    else:
        call(telm.GaussianState.from_moments, np.zeros(4), array)


MODES = [0, 1, 2, 3, -1, 2**64, 1.5, "0", None, True]
REALS = [0.0, 0.5, -1.0, 1e308, -1e308, math.nan, math.inf, 2**70, "1", None, 1j]
COMPLEXES = [0.3 + 0.2j, 1, complex("nan"), complex(1e308, 1e308), "1j", None]
UNITARIES = [[[1]], [[0, 1], [1, 0]], [[1, 0], [0, 1j]], [[2, 0], [0, 1]], [[1, 0, 0]], "U", [[math.nan]]]
PATTERNS = [[0, 0, 0], [1, 0, 1], [2, 1, 0], [1], [-1, 0, 0], [2**64, 0, 0], [30, 0, 0], "101", [0.5, 0, 0]]
CLICKS = [[0, 0, 0], [1, 1, 1], [1, 0, 1], [2, 0, 0], [1], [-1, 0, 0], [2**64, 0, 0], "101", [True, 0, 1], [None]]
SHOTS = [0, 1, 7, -1, 2**64, 2**62, "3", None]
SEEDS = [None, 0, 7, -1, 2**64 - 1, 2**64, "1", 1.5]
MODE_LISTS = [[0], [1, 0], [0, 0], [], [5], [-1], "0", None, [2**64], [0, 1, 2]]


def gaussian_session(src):
    state = call(telm.GaussianState, src.pick([1, 2, 3, 0, -1, 2**31, 2**64, "2"]))
    if state is None:
        return
    other = telm.GaussianState(state.n_modes)
    for _ in range(src.below(16)):
        name = src.pick(["rotate", "squeeze", "displace", "beamsplitter", "two_mode_squeeze", "interferometer",
                         "loss", "read", "homodyne", "fock_prob", "fidelity", "pickle", "sample_photons",
                         "sample_threshold", "threshold_prob", "measure_homodyne", "measure_photons", "reduced"])
        if name in ("rotate", "squeeze"):
            call(getattr(state, name), src.pick(MODES), src.pick(REALS))
        elif name == "displace":
            call(state.displace, src.pick(MODES), src.pick(COMPLEXES))
        elif name in ("beamsplitter", "two_mode_squeeze"):
            call(getattr(state, name), src.pick(MODES), src.pick(MODES), src.pick(REALS), src.pick(REALS))
        elif name == "interferometer":
            call(state.interferometer, src.pick(UNITARIES), src.pick([None, [0], [1, 0], [0, 0], [5], "0"]))
        elif name == "loss":
            call(state.loss, src.pick(MODES), src.pick(REALS), src.pick(REALS))
        elif name == "read":
            for read in (state.means, state.cov, state.photon_cov, state.purity):
                call(read)
            call(state.mean_photon, src.pick(MODES))
            call(state.heterodyne, src.pick(MODES))
        elif name == "homodyne":
            call(state.homodyne, src.pick(MODES), src.pick(["x", "P", "q", "", None]))
        elif name == "fock_prob":
            call(state.fock_prob, src.pick(PATTERNS)[: state.n_modes] if src.below(2) else src.pick(PATTERNS))
        elif name == "fidelity":
            call(state.fidelity, src.pick([other, state, None, telm.GaussianState(4)]))
        elif name == "sample_photons":
            # Cutoffs of at most 3 keep the hafnians small whatever the state holds.
            call(state.sample_photons, src.pick(SHOTS), src.pick([0, 1, 3, -1, "2", None]), src.pick(SEEDS),
                 src.pick([None, 1, 2, 0]))
        elif name == "sample_threshold":
            call(state.sample_threshold, src.pick(SHOTS), src.pick(SEEDS), src.pick([None, 1, 2, 0]))
        elif name == "threshold_prob":
            call(state.threshold_prob, src.pick(CLICKS)[: state.n_modes] if src.below(2) else src.pick(CLICKS))
        elif name == "measure_homodyne":
            call(state.measure_homodyne, src.pick(MODES), src.pick(["x", "p", "q", None]), src.pick(SEEDS),
                 src.pick([None, *REALS]))
        elif name == "measure_photons":
            call(state.measure_photons, src.pick(MODE_LISTS), src.pick(SEEDS))
        elif name == "reduced":
            reduced = call(state.reduced, src.pick(MODE_LISTS))
            if reduced is not None and src.below(2):
                state = reduced
        else:
            state = pickle.loads(pickle.dumps(state))
    if state.means().shape != (2 * state.n_modes,) or state.cov().shape != (2 * state.n_modes,) * 2:
        raise Finding("GaussianState moments lost their shape")


# --- OpenQASM: random expressions and programs; from_qasm raises QasmError or nothing -------

QASM_HEADER = 'OPENQASM 2.0;\ninclude "qelib1.inc";\n'
QASM_NUMBERS = ["0", "1", "2", "3", "0.5", "2.5", "10", "1e2", "1.5e-3", ".5", "0.0"]
QASM_BAD_NUMBERS = ["1e308", "1e999", "9" * 400, "0"]
QASM_FUNCTIONS = ["sin", "cos", "tan", "exp", "ln", "sqrt"]


class Checked(float):
    """Python's own precedence with OpenQASM's rule that every step is a finite real number: the
    reference an expression's value is compared with."""

    @staticmethod
    def of(value):
        if isinstance(value, complex) or not math.isfinite(value):
            raise ArithmeticError(value)
        return Checked(value)

    def __neg__(self):
        return Checked(-float(self))

    def __pos__(self):
        return self

    def __add__(self, other):
        return Checked.of(float(self) + float(other))

    def __sub__(self, other):
        return Checked.of(float(self) - float(other))

    def __mul__(self, other):
        return Checked.of(float(self) * float(other))

    def __truediv__(self, other):
        return Checked.of(float(self) / float(other))

    def __pow__(self, other):
        return Checked.of(float(self) ** float(other))


def checked(function):
    def apply(value):
        try:
            return Checked.of(function(float(value)))
        except ValueError as error:
            raise ArithmeticError(value) from error
    return apply


PYTHON_NAMES = {"C": Checked.of, **{("log" if f == "ln" else f): checked(getattr(math, "log" if f == "ln" else f))
                                    for f in QASM_FUNCTIONS}}


def qasm_expression(src, depth=3):
    """A random expression as OpenQASM text and as Python text of the same shape (None when
    the OpenQASM text is damaged or names a parameter): unary minus chains, every operator, parentheses,
    functions, numbers without a finite value."""
    qasm, python = [], []
    for k in range(1 + src.below(4)):
        if k:
            op = src.pick("+-*/^^")
            qasm.append(op)
            python.append("**" if op == "^" else op)
        minus = "-" * src.pick([0, 0, 1, 1, 2, 5])
        kind = src.below(6) if depth else src.below(2)
        if kind == 0:
            number = src.pick(QASM_NUMBERS if src.chance(230) else QASM_BAD_NUMBERS)
            qasm.append(minus + number)
            python.append(f"{minus}C({number})")
        elif kind == 1:
            qasm.append(minus + ("pi" if src.chance(245) else src.pick(["theta", "sin", "pi pi"])))
            python.append(f"{minus}C({math.pi!r})" if qasm[-1].endswith("-pi") or qasm[-1] == "pi" else None)
        elif kind in (2, 3):
            inner, inner_python = qasm_expression(src, depth - 1)
            qasm.append(f"{minus}({inner})")
            python.append(f"{minus}({inner_python})" if inner_python is not None else None)
        else:
            function = src.pick(QASM_FUNCTIONS)
            inner, inner_python = qasm_expression(src, depth - 1)
            qasm.append(f"{minus}{function}({inner})")
            name = "log" if function == "ln" else function
            python.append(f"{minus}{name}({inner_python})" if inner_python is not None else None)
    text = "".join(qasm)
    if src.chance(12):  # damaged: a token lost or added
        cut = src.below(len(text) + 1)
        return text[:cut] + src.pick(["", "(", ")", "^", "-", ",", "*/", "pi pi"]) + text[cut + 1:], None
    return text, None if None in python else "".join(python)


def qasm_value(text):
    """The angle from_qasm reads from the expression `text`, or None when it refuses it."""
    try:
        circuit = telm.Circuit.from_qasm(QASM_HEADER + f"qreg q[1];\nrz({text}) q[0];\n", optimize=False)
    except telm.QasmError:
        return None
    except BaseException as error:
        raise Finding(f"{type(error).__name__} from from_qasm for the expression {text!r}: {error!r}") from error
    records = circuit.__getstate__()[2]
    if len(records) != 1:
        raise Finding(f"the expression {text!r} gave the records {records!r}")
    (_kind, _name, _targets, [(value, _terms)]), = records
    return value


def qasm_expression_session(src):
    text, python = qasm_expression(src, depth=src.pick([1, 2, 3, 4]))
    if src.chance(8):  # deeply nested
        depth = src.pick([100, 3000, 30000])
        text = src.pick(["(" * depth + text + ")" * depth, "-" * depth + f"({text})", "^".join(["1"] * depth) + text,
                         "sin(" * depth + text + ")" * depth, "(" * depth + text, "+".join(["-1"] * depth) + text])
        python = None
    value = qasm_value(text)
    if python is None:
        return
    try:
        expected = float(eval(python, {"__builtins__": {}}, PYTHON_NAMES))  # the generator's own text
    except (ArithmeticError, ValueError):
        expected = None
    if value != expected:
        raise Finding(f"the expression {text!r} reads as {value!r}, Python's value of the same shape is {expected!r}")


def qasm_argument(src, registers):
    name, size = src.pick(registers) if registers and src.chance(245) else (src.pick(["q", "c", "zz", "g0"]), 1)
    if src.chance(90):
        return name
    index = src.below(max(size, 1)) if src.chance(240) else src.pick([size, 2**64, 10**30])
    return f"{name}[{index}]"


def qasm_program(src):
    """A random program: registers of mixed sizes (also none, huge or repeated), gate definitions
    (also doubling nests that expand far past the gate limit), applications of the qelib1 gates
    and the defined ones to qubits and whole registers, measurements and barriers."""
    lines = [QASM_HEADER if src.chance(240) else src.pick(["OPENQASM 2.0;\n", "OPENQASM 3.0;\n", ""])]
    registers, gates = [], list(QASM_QELIB1)
    for statement in range(1 + src.below(10)):
        kind = 0 if statement == 0 and src.chance(220) else src.below(10)
        if kind < 2:
            size = 1 + src.below(4) if src.chance(235) else src.pick([0, 60, 64, 3000000, 10**40])
            name = f"r{statement}" if src.chance(220) else src.pick(["q", "r0", "c", "g0"])
            kind = "qreg" if src.chance(220) else "creg"
            lines.append(f"{kind} {name}[{size}];\n")
            if kind == "qreg":
                registers.append((name, size))
        elif kind < 4:
            name = f"g{len(gates)}"
            params = ["t", "s"][:src.below(3)]
            qubits = ["a", "b", "c"][:1 + src.below(3)]
            body = []
            for _ in range(src.below(4) if src.chance(200) else 2):
                gate, n_angles, n_qubits = src.pick(gates)
                angles = [qasm_expression(src, 1)[0] + (src.pick(["", "*t", "/s", "^t"]) if params else "")
                          for _ in range(n_angles)]
                args = qubits[src.below(len(qubits)):] + qubits if src.chance(230) else qubits * 5
                args = args[:n_qubits]
                call = f"{gate}({', '.join(angles)})" if angles else gate
                body.append(f"{call} {', '.join(args)};")
            lines.append(f"gate {name}{'(' + ', '.join(params) + ')' if params else ''} {', '.join(qubits)} "
                         f"{{ {' '.join(body)} }}\n")
            gates.append((name, len(params), len(qubits)))
        elif kind < 5:
            depth = src.pick([2, 8, 12, 30, 1000])
            lines.append("gate n0 a { h a; }\n" + "".join(f"gate n{k} a {{ n{k - 1} a; n{k - 1} a; }}\n"
                                                          for k in range(1, depth + 1)))
            gates.append((f"n{depth}", 0, 1))
        elif kind < 9:
            gate, n_angles, n_qubits = src.pick(gates)
            if src.chance(20):
                n_angles += src.pick([1, -1])
                n_qubits += src.pick([1, -1])
            angles = ", ".join(qasm_expression(src, 2)[0] for _ in range(max(n_angles, 0)))
            args = ", ".join(qasm_argument(src, registers) for _ in range(max(n_qubits, 1)))
            lines.append(f"{gate}({angles}) {args};\n" if angles else f"{gate} {args};\n")
        else:
            lines.append(src.pick(["barrier q;\n", "measure q -> c;\n", "measure q[0] -> c[0];\n", "reset q;\n",
                                   "// note\n", "if (c == 1) x q[0];\n", "include \"qelib1.inc\";\n"]))
    return "".join(lines)


QASM_QELIB1 = [("h", 0, 1), ("x", 0, 1), ("rx", 1, 1), ("u3", 3, 1), ("U", 3, 1), ("u0", 1, 1), ("cx", 0, 2),
               ("CX", 0, 2), ("cu1", 1, 2), ("rzz", 1, 2), ("ccx", 0, 3), ("cswap", 0, 3), ("rccx", 0, 3),
               ("rc3x", 0, 4), ("c3x", 0, 4), ("c3sqrtx", 0, 4), ("c4x", 0, 5), ("foo", 0, 1)]


def qasm_program_session(src):
    text = qasm_program(src)
    try:
        circuit = telm.Circuit.from_qasm(text)
    except telm.QasmError:
        return
    except BaseException as error:
        raise Finding(f"{type(error).__name__} from from_qasm for the program {text!r}: {error!r}") from error
    if circuit.n_qubits <= 6:
        state = circuit.statevector()
        if abs(float(np.vdot(state, state).real) - 1) > 1e-9:
            raise Finding(f"the program {text!r} gives a state of norm {np.linalg.norm(state)}")


def test_one_input(data):
    source = Source(data)
    kind = source.below(16)
    if kind < 4:
        gaussian_session(source)
    elif kind < 6:
        qasm_expression_session(source)
    elif kind < 8:
        qasm_program_session(source)
    elif kind == 8:
        tampered_chains(source)
    elif kind == 9:
        tampered_circuits(source)
    elif kind == 10:
        huge_empty_arrays(source)
    else:
        Fuzzer(source).session()


if __name__ == "__main__":
    main(sys.argv, test_one_input, Finding, default_seconds=30.0)

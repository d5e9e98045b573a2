"""Density matrices in numpy, written from the channels' definitions and independently of telm:
Kraus sums on rho, gates from reference.py.

A density matrix of n qubits is handled as a state of 2n qubits: row qubits 0..n-1, column qubits
n..2n-1, so K rho K^dagger is K on the row targets and conj(K) on the column targets.
"""

import itertools

import numpy as np

from reference import GATES, I2, X, Y, Z, apply, pauli_matrix, zero_state

PAULIS = [I2, X, Y, Z]


def depolarizing_kraus(p, k):
    paulis = [np.kron(a, b) for a, b in itertools.product(PAULIS, repeat=2)] if k == 2 else PAULIS
    weight = p / (4**k - 1)
    return [np.sqrt(1 - p) * paulis[0]] + [np.sqrt(weight) * m for m in paulis[1:]]


def pauli_kraus(px, py, pz):
    return [np.sqrt(1 - px - py - pz) * I2, np.sqrt(px) * X, np.sqrt(py) * Y, np.sqrt(pz) * Z]


def thermal_relaxation_kraus(t1, t2, time):
    # The populations relax as exp(-time / t1) towards |0>, the coherence decays as exp(-time / t2):
    # K0 = diag(1, a) keeps rho_01 * a, K1 moves |1> to |0>, K2 takes the rest of |1>'s weight.
    a = np.exp(-time / t2)
    stay = np.exp(-time / t1)
    return [np.diag([1, a]), np.array([[0, np.sqrt(1 - stay)], [0, 0]]), np.diag([0, np.sqrt(max(stay - a * a, 0.0))])]


# name -> (number of qubits, the Kraus operators from the strengths)
CHANNELS = {
    "depolarizing": lambda k, p: depolarizing_kraus(p, k),
    "bit_flip": lambda k, p: [np.sqrt(1 - p) * I2, np.sqrt(p) * X],
    "phase_flip": lambda k, p: [np.sqrt(1 - p) * I2, np.sqrt(p) * Z],
    "pauli_channel": lambda k, px, py, pz: pauli_kraus(px, py, pz),
    "amplitude_damping": lambda k, g: [np.diag([1, np.sqrt(1 - g)]), np.array([[0, np.sqrt(g)], [0, 0]])],
    "phase_damping": lambda k, g: [np.diag([1, np.sqrt(1 - g)]), np.diag([0, np.sqrt(g)])],
    "thermal_relaxation": lambda k, t1, t2, time: thermal_relaxation_kraus(t1, t2, time),
}


def pure(state):
    return np.outer(state, state.conj())


def apply_unitary(rho, u, targets, n):
    vec = apply(rho.reshape(-1), u, targets, 2 * n)
    return apply(vec, np.conj(u), [n + t for t in targets], 2 * n).reshape(rho.shape)


def apply_kraus(rho, kraus, targets, n):
    return sum(apply_unitary(rho, k, targets, n) for k in kraus)


def expectation(rho, terms, n):
    return sum(c * np.trace(pauli_matrix(p, t, n) @ rho).real for c, p, t in terms)


def evolve(n, ops, params=()):
    """The density matrix after `ops`: ("gate", name, targets, angles), ("unitary", matrix, targets),
    ("kraus", operators, targets) or (channel name, strengths, targets); angles are numbers or
    (constant, coefficient, parameter index) triples."""
    rho = pure(zero_state(n))
    for op in ops:
        kind = op[0]
        if kind == "gate":
            _, name, targets, angles = op
            values = [a if np.isscalar(a) else a[0] + a[1] * params[a[2]] for a in angles]
            rho = apply_unitary(rho, GATES[name][2](*values), targets, n)
        elif kind == "unitary":
            rho = apply_unitary(rho, op[1], op[2], n)
        elif kind == "kraus":
            rho = apply_kraus(rho, op[1], op[2], n)
        else:
            name, strengths, targets = op
            rho = apply_kraus(rho, CHANNELS[name](len(targets), *strengths), targets, n)
    return rho


def confusion(p01, p10):
    """M[read, true] of a read-out error."""
    return np.array([[1 - p01, p10], [p01, 1 - p10]])


def read_distribution(probabilities, matrices, n):
    """The distribution of read bit strings: the kron of every qubit's confusion matrix (identity
    where it has none) applied to the true distribution."""
    full = np.eye(1)
    for q in range(n):
        full = np.kron(full, matrices.get(q, np.eye(2)))
    return full @ probabilities

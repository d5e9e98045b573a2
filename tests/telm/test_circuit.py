"""Random circuits of every gate on up to 7 qubits against the dense reference, and the readouts
(state vector, probabilities, Pauli strings, Hamiltonians, samples, counts, pickling)."""

import math
import os
import pickle
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import telm
from reference import GATES, apply, expectation, random_unitary, zero_state

PAULIS = "IXYZ"


def random_angle(rng, n_params):
    """A float, a Param, or an affine sum of Params, with its value for the parameters."""
    kind = rng.integers(4)
    if kind == 0:
        return float(rng.uniform(-4, 4))
    i, j = (int(v) for v in rng.integers(n_params, size=2))
    if kind == 1:
        return telm.Param(i)
    if kind == 2:
        return 0.5 * telm.Param(i) - 1.5
    return telm.Param(i) / 3 + 2 * telm.Param(j) - telm.Param(i) + 0.25


def value(angle, p):
    return angle.value(p) if isinstance(angle, telm.ParamExpr) else angle


def random_circuit(seed, optimize=True):
    """A telm circuit and the reference state it must end in, for its parameter vector."""
    rng = np.random.default_rng(seed)
    n = int(rng.integers(1, 8))
    n_params = 3
    p = rng.uniform(-3, 3, size=n_params)
    c = telm.Circuit(n, optimize=optimize)
    state = zero_state(n)
    names = [g for g in GATES if GATES[g][0] <= n]
    for _ in range(int(rng.integers(10, 40))):
        if rng.random() < 0.05:
            k = int(rng.integers(1, n + 1))
            targets = [int(t) for t in rng.permutation(n)[:k]]
            u = random_unitary(k, rng)
            c.unitary(u, targets)
            state = apply(state, u, targets, n)
            continue
        name = names[int(rng.integers(len(names)))]
        arity, n_angles, matrix = GATES[name]
        targets = [int(t) for t in rng.permutation(n)[:arity]]
        angles = [random_angle(rng, n_params) for _ in range(n_angles)]
        c.gate(name, targets, *angles)
        state = apply(state, matrix(*[value(a, p) for a in angles]), targets, n)
    return c, state, p, n


def random_terms(rng, n, count):
    terms = []
    for _ in range(count):
        k = int(rng.integers(0, n + 1))
        targets = [int(t) for t in rng.permutation(n)[:k]]
        letters = "".join(PAULIS[int(i)] for i in rng.integers(4, size=k))
        terms.append((float(rng.normal()), letters if rng.random() < 0.5 else letters.lower(), targets))
    return terms


@pytest.mark.parametrize("optimize", [True, False])
@pytest.mark.parametrize("seed", range(40))
def test_random_circuit_matches_reference(seed, optimize):
    c, state, p, n = random_circuit(seed, optimize)
    np.testing.assert_allclose(c.statevector(p), state, atol=1e-10)
    probabilities = np.abs(state) ** 2
    np.testing.assert_allclose(c.probabilities(p), probabilities, atol=1e-10)
    rng = np.random.default_rng(seed + 1000)
    targets = [int(t) for t in rng.permutation(n)[: int(rng.integers(1, n + 1))]]
    marginal = probabilities.reshape((2,) * n).transpose(targets + [q for q in range(n) if q not in targets])
    marginal = marginal.reshape(2 ** len(targets), -1).sum(axis=1)
    np.testing.assert_allclose(c.probabilities(p, targets=targets), marginal, atol=1e-10)


@pytest.mark.parametrize("seed", range(20))
def test_pauli_strings_and_hamiltonians_match_reference(seed):
    c, state, p, n = random_circuit(seed)
    rng = np.random.default_rng(seed)
    single = random_terms(rng, n, 1)[0]
    hamiltonian = random_terms(rng, n, 30)
    hamiltonian += [(0.5, t[1], t[2]) for t in hamiltonian[:5]]  # repeated patterns share a group
    c.expval("one", single[1], single[2])
    c.hamiltonian("H", hamiltonian)
    values = c.run(p)
    assert list(values) == ["one", "H"] == c.labels
    assert values["one"] == pytest.approx(expectation(state, [(1.0, single[1], single[2])], n), abs=1e-10)
    assert values["H"] == pytest.approx(expectation(state, hamiltonian, n), abs=1e-10)


def test_measurements_read_the_state_where_they_were_added():
    c = telm.Circuit(2)
    c.expval("before", "Z", [0])
    c.x(0)
    c.expval("after", "Z", [0])
    c.hamiltonian("long", [(1.0, "ZIZ"[:2], [0, 1])])
    assert c.run() == {"before": 1.0, "after": -1.0, "long": -1.0}
    np.testing.assert_array_equal(c.statevector(), [0, 0, 1, 0])


def test_parameters_are_read_by_affine_angles():
    theta = telm.Param(0)
    c = telm.Circuit(1)
    c.ry(0, 0.5 * theta + 0.1)
    c.ry(0, theta - telm.Param(1))
    assert c.n_params == 2
    for p in ([0.3, 0.7], (1.0, -2.0), np.array([2.0, 0.5])):
        angle = 1.5 * p[0] + 0.1 - p[1]
        np.testing.assert_allclose(c.statevector(p), [np.cos(angle / 2), np.sin(angle / 2)], atol=1e-15)


def test_optimizer_merges_without_changing_results():
    results = []
    for optimize in (True, False):
        rng = np.random.default_rng(5)
        c = telm.Circuit(3, optimize=optimize)
        for _ in range(60):
            q = int(rng.integers(3))
            kind = rng.integers(4)
            if kind == 0:
                c.rx(q, telm.Param(int(rng.integers(2))) * 0.3 + 0.2)
            elif kind == 1:
                c.h(q)
            elif kind == 2:
                c.cx(q, (q + 1) % 3)
            else:
                c.t(q)  # a gate the optimizer does not know: a barrier on its wire
        results.append(c.statevector([0.4, -1.1]))
    np.testing.assert_allclose(results[0], results[1], atol=1e-12)


def test_samples_follow_the_probabilities_and_repeat_for_a_seed():
    c, state, p, n = random_circuit(3)
    samples = c.sample(p, shots=20000, seed=7)
    assert samples.dtype == np.uint8 and samples.shape == (20000, n)
    np.testing.assert_array_equal(samples, c.sample(p, shots=20000, seed=7))
    assert not np.array_equal(samples, c.sample(p, shots=20000, seed=8))
    indices = samples.astype(np.int64) @ (1 << np.arange(n - 1, -1, -1))  # column q is qubit q
    frequencies = np.bincount(indices, minlength=2**n) / 20000
    np.testing.assert_allclose(frequencies, np.abs(state) ** 2, atol=0.02)


def test_counts_name_qubit_zero_first():
    c = telm.Circuit(3)
    c.x(0)
    c.h(2)
    counts = c.counts(shots=1000, seed=1)
    assert set(counts) == {"100", "101"} and sum(counts.values()) == 1000
    assert counts == c.counts(shots=1000, seed=1)
    assert list(counts) == sorted(counts)


def test_statevector_is_a_fresh_array_each_call():
    c = telm.Circuit(2)
    c.h(0)
    first = c.statevector()
    first[:] = 0
    assert first.flags.owndata or first.base is not None
    np.testing.assert_allclose(c.statevector(), [2**-0.5, 0, 2**-0.5, 0])


@pytest.mark.parametrize("seed", range(5))
def test_pickled_circuit_gives_the_same_results(seed):
    c, _, p, n = random_circuit(seed, optimize=bool(seed % 2))
    c.hamiltonian("H", random_terms(np.random.default_rng(seed), n, 5))
    copy = pickle.loads(pickle.dumps(c))
    assert (copy.n_qubits, copy.n_params, copy.labels, copy.optimize) == (c.n_qubits, c.n_params, c.labels, c.optimize)
    np.testing.assert_array_equal(copy.statevector(p), c.statevector(p))
    assert copy.run(p) == c.run(p)
    assert pickle.loads(pickle.dumps(telm.Param(3) * 2 + 1)) == telm.Param(3) * 2 + 1


def pickled_circuit(cls, state):
    """Pickle bytes that restore an object of `cls` through __setstate__(state)."""

    class Tampered:
        def __reduce__(self):
            return (new_object, (cls,), state)

    return pickle.dumps(Tampered())


def new_object(cls):
    return cls.__new__(cls)


def good_state():
    c = telm.Circuit(2)
    c.rx(0, telm.Param(0) * 0.5 + 0.1)
    c.unitary(np.eye(2), [1])
    c.expval("z", "Z", [0])
    return c.__getstate__()


def with_records(*records):
    n_qubits, optimize, _, fusion = good_state()
    return (n_qubits, optimize, list(records), fusion)


@pytest.mark.parametrize(
    "state, error, message",
    [
        (with_records(("unitary", [0], [2, 0, 0, 2])), ValueError, "not unitary"),
        (with_records(("unitary", [0, 1], [1, 0, 0, 1])), ValueError, "unitary record 0 has 4 entries for 2 target(s)"),
        (with_records(("unitary", [0, 5], np.eye(4).ravel().tolist())), ValueError, "qubit 5 out of range"),
        (with_records(("measurement", "z", [(1.0, "Z", [0])])), ValueError, "record 0 has unknown kind 'measurement'"),
        (with_records(("gate", "h", [0], []), (7,)), ValueError, "record 1 has unknown kind 7"),
        (with_records(("gate", "frob", [0], [])), ValueError, "unknown gate 'frob'"),
        (with_records(("gate", "rx", [0], [])), ValueError, "takes 1 angle(s), 0 given"),
        (with_records(("gate", "cx", [0, 0], [])), ValueError, "qubit 0 given twice"),
        (with_records(("gate", "h", [0])), ValueError, "gate record 0 has 2 field(s), expected 3"),
        (with_records(("measure", "z", [(1.0, "Q", [0])])), ValueError, "letter other than I, X, Y, Z"),
        (with_records(("measure", "z", []), ("measure", "z", [])), ValueError, "'z' is already used"),
        (with_records("gate"), ValueError, "not a (kind, ...) tuple"),
        ((2, True), ValueError, "expected (n_qubits, optimize, records[, fusion])"),
        ((2, 1, [], 0), TypeError, "optimize is int"),
        ((2, True, [], 99), ValueError, "argument 'fuse'"),
        ((-1, True, [], 0), ValueError, "argument 'n_qubits'"),
    ],
)
def test_restoring_a_circuit_runs_the_checks_of_building_one(state, error, message):
    with pytest.raises(error) as caught:
        pickle.loads(pickled_circuit(telm.Circuit, state))
    assert message in str(caught.value)
    # A refused state leaves the circuit it was given to as it was.
    c = telm.Circuit(1)
    c.x(0)
    c.expval("z", "Z", [0])
    with pytest.raises(error):
        c.__setstate__(state)
    assert c.run() == {"z": -1.0}


def test_a_restored_circuit_equals_the_original():
    restored = pickle.loads(pickled_circuit(telm.Circuit, good_state()))
    original = telm.Circuit.__new__(telm.Circuit)
    original.__setstate__(good_state())
    assert restored.__getstate__() == good_state()
    np.testing.assert_array_equal(restored.statevector([0.7]), original.statevector([0.7]))


@pytest.mark.parametrize(
    "build, parameters, expected",
    [
        # Two rotations that sum to about 1e-13 * p: at p = 1e9 an angle of 1e-4.
        (
            lambda c: (c.rx(0, telm.Param(0)), c.rx(0, -(1 - 1e-13) * telm.Param(0))),
            [1e9],
            -math.sin((1 + -(1 - 1e-13)) * 1e9),
        ),
        (lambda c: (c.rx(0, float("nan")), c.rx(0, 0.3)), [], float("nan")),
        (
            lambda c: (c.rz(0, 1.0), c.h(0), c.rz(0, telm.Param(0) * 1e-13), c.rz(0, 2e-13)),
            [3e8],
            math.sin(3e8 * 1e-13 + 2e-13),
        ),
        # Z rotations on a CNOT's control commute with it: the pair cancels, the rotations stay.
        (
            lambda c: (c.h(0), c.cx(0, 1), c.rz(0, telm.Param(0)), c.rz(0, -telm.Param(0) * (1 - 1e-14)), c.cx(0, 1)),
            [2e10],
            math.sin((1 + -(1 - 1e-14)) * 2e10),
        ),
    ],
)
def test_merged_rotations_keep_every_angle(build, parameters, expected):
    results = []
    for optimize in (True, False):
        c = telm.Circuit(2, optimize=optimize)
        build(c)
        c.expval("y", "Y", [0])
        results.append(c.run(parameters)["y"])
    merged, plain = results
    if math.isnan(expected):
        assert math.isnan(merged) and math.isnan(plain)
    else:
        # Merged, the angle is summed exactly; apart, each large angle brings its own rounding.
        assert merged == pytest.approx(expected, rel=1e-12)
        assert plain == pytest.approx(expected, rel=1e-2)


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="AddressSanitizer's own allocator ends the process when the address space is capped")
def test_a_failed_allocation_in_a_worker_is_a_memory_error():
    # Rows of 14 qubits run one per thread, each allocating its 256 KiB state. With the address
    # space capped at what the process already maps, no row can get its state: the failure of a
    # worker (or of the calling thread) must become MemoryError, and the pool must work on.
    child = textwrap.dedent("""
        import resource, numpy as np, telm
        c = telm.Circuit(14, fuse=False)
        c.h(0)
        c.expval("z", "Z", [0])
        rows = np.zeros((8, 0))
        c.run_batch(rows, threads=2)  # the pool's worker exists from here on
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        used = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (used, hard))
        try:
            c.run_batch(rows, threads=2)
            outcome = "no error"
        except MemoryError as error:
            outcome = "MemoryError %s" % error
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
        print(outcome)
        print(c.run_batch(rows[:2], threads=2).tolist())
    """)
    # One malloc arena and a fixed mmap threshold: every state needs new address space, none is
    # served from memory freed before or from a thread's reserved arena.
    env = dict(os.environ, MALLOC_MMAP_THRESHOLD_="131072", MALLOC_ARENA_MAX="1")
    result = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, timeout=300, env=env)
    assert result.returncode == 0, result.stderr
    first, second = result.stdout.splitlines()
    assert first.startswith("MemoryError could not allocate 256 KiB (262144 bytes)"), first
    assert second == "[[0.0], [0.0]]"


def test_a_batch_whose_result_overflows_is_a_memory_error():
    # 2**59 rows of 32 values: the element count wraps past 2**64, and a buffer of the wrapped
    # size was written row after row. A zero-size array of that shape costs numpy nothing.
    child = textwrap.dedent("""
        import numpy as np, telm
        c = telm.Circuit(2)
        for k in range(32):
            c.expval("z%d" % k, "Z", [0])
        rows = np.lib.stride_tricks.as_strided(np.empty(0), shape=(2**59, 0), strides=(0, 8))
        try:
            c.run_batch(rows, threads=1)
        except MemoryError as error:
            print("MemoryError", error)
    """)
    result = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("MemoryError run_batch: a result of 576460752303423488 x 32 values"), result.stdout


def test_labels_differing_after_a_nul_stay_distinct():
    c = telm.Circuit(1)
    c.x(0)
    c.expval("a\0b", "Z", [0])
    c.hamiltonian("a\0c", [(2.0, "Z", [0])])
    expected = {"a\0b": -1.0, "a\0c": -2.0}
    assert c.labels == ["a\0b", "a\0c"]
    assert c.run() == expected
    assert pickle.loads(pickle.dumps(c)).run() == expected
    np.testing.assert_array_equal(c.run_batch(np.zeros((2, 0))), [[-1.0, -2.0], [-1.0, -2.0]])


def test_gates_can_follow_a_run():
    c = telm.Circuit(1)
    c.x(0)
    np.testing.assert_array_equal(c.statevector(), [0, 1])
    c.x(0)
    np.testing.assert_array_equal(c.statevector(), [1, 0])


def test_empty_circuit():
    c = telm.Circuit(0)
    np.testing.assert_array_equal(c.statevector(), [1])
    c.hamiltonian("constant", [(2.5, "", [])])
    assert c.run() == {"constant": 2.5}
    assert c.counts(shots=3, seed=0) == {"": 3}

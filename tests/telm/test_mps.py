"""telm.MPS against the dense state vector of telm.Circuit and the numpy reference."""

import math
import pickle
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest
import reference

import telm
from interrupted import interrupt_when_ready

ONE_AND_TWO_QUBIT_GATES = sorted(name for name, (k, _, _) in reference.GATES.items() if k <= 2)


def random_circuit(n, n_gates, rng, names=ONE_AND_TWO_QUBIT_GATES):
    """(name, targets, angles) triples on random targets, distant and reversed pairs included."""
    ops = []
    for _ in range(n_gates):
        name = names[rng.integers(len(names))]
        k, n_angles, _ = reference.GATES[name]
        if k > n:
            continue
        targets = [int(q) for q in rng.choice(n, size=k, replace=False)]
        ops.append((name, targets, [float(a) for a in rng.uniform(-np.pi, np.pi, n_angles)]))
    return ops


def pauli_expval(state, letters, targets, n):
    """<state|P|state> with P applied letter by letter (no 2^n x 2^n matrix)."""
    moved = state
    for letter, target in zip(letters.upper(), targets):
        moved = reference.apply(moved, reference.PAULI[letter], [target], n)
    return np.vdot(state, moved).real


def on_both(n, ops, **mps_options):
    """The same gates on an MPS and on a telm.Circuit."""
    m = telm.MPS(n, **mps_options)
    c = telm.Circuit(n, optimize=False)
    for name, targets, angles in ops:
        m.gate(name, targets, *angles)
        c.gate(name, targets, *angles)
    return m, c


@pytest.mark.parametrize("name", ONE_AND_TWO_QUBIT_GATES)
def test_every_gate_matches_the_state_vector_on_near_far_and_reversed_targets(name):
    rng = np.random.default_rng(sum(map(ord, name)))
    n = 6
    k, n_angles, _ = reference.GATES[name]
    start = random_circuit(n, 25, rng)  # entangled, so that every entry of the gate matters
    for targets in ([2], [5]) if k == 1 else ([1, 2], [2, 1], [0, 5], [5, 0], [4, 1]):
        angles = [float(a) for a in rng.uniform(-np.pi, np.pi, n_angles)]
        m, c = on_both(n, start + [(name, targets, angles)], chi_max=64)
        np.testing.assert_allclose(m.statevector(), c.statevector(), atol=1e-12, err_msg=f"{name} {targets}")


@pytest.mark.parametrize("n", [1, 2, 7, 12])
def test_random_circuits_without_truncation_are_exact(n):
    rng = np.random.default_rng(n)
    m, c = on_both(n, random_circuit(n, 8 * n, rng), chi_max=2 ** (n // 2))
    dense = c.statevector()
    np.testing.assert_allclose(m.statevector(), dense, atol=1e-11)
    assert m.discarded_weight() < 1e-20
    assert m.norm_sq() == pytest.approx(1.0, abs=1e-12)
    for _ in range(10):
        support = [int(q) for q in rng.choice(n, size=rng.integers(1, n + 1), replace=False)]
        letters = "".join(rng.choice(list("IXYZ"), size=len(support)))
        expected = pauli_expval(dense, letters, support, n)
        assert m.expval(letters, support) == pytest.approx(expected, abs=1e-11), (letters, support)
        index = int(rng.integers(2**n))
        bits = [(index >> (n - 1 - q)) & 1 for q in range(n)]
        assert abs(m.amplitude(bits) - dense[index]) < 1e-12


@pytest.mark.parametrize("svd", ["exact", "randomized"])
def test_truncation_reports_the_discarded_weight_and_measures_the_normalised_state(svd):
    n = 12
    rng = np.random.default_rng(3)
    ops = random_circuit(n, 150, rng)
    m, c = on_both(n, ops, chi_max=6, svd=svd)
    assert max(m.bond_dims()) <= 6
    assert m.discarded_weight() > 1e-3
    assert m.discarded_weight() == pytest.approx(1 - m.norm_sq(), abs=1e-9)
    kept = m.statevector()
    assert np.vdot(kept, kept).real == pytest.approx(m.norm_sq(), abs=1e-12)
    normalised = kept / np.linalg.norm(kept)
    for letters, targets in [("Z", [0]), ("ZZ", [2, 9]), ("XY", [11, 3]), ("YZX", [1, 6, 10])]:
        expected = pauli_expval(normalised, letters, targets, n)
        assert m.expval(letters, targets) == pytest.approx(expected, abs=1e-10)


def test_exact_decomposition_keeps_at_least_the_randomized_weight():
    rng = np.random.default_rng(5)
    ops = random_circuit(14, 200, rng, names=["cx", "ry", "rz", "iswap"])
    exact, _ = on_both(14, ops, chi_max=8, svd="exact")
    randomized, _ = on_both(14, ops, chi_max=8, svd="randomized")
    assert exact.norm_sq() >= randomized.norm_sq() - 1e-12


def test_entropy_of_bell_pairs_and_product_states():
    m = telm.MPS(4)
    m.h(1)
    m.ry(3, 0.3)
    assert [m.entropy(b) for b in range(3)] == [0.0, 0.0, 0.0]
    m.cx(1, 2)
    assert m.entropy(1) == pytest.approx(math.log(2), abs=1e-14)
    assert m.entropy(0) == pytest.approx(0.0, abs=1e-14)
    assert m.entropy(2) == pytest.approx(0.0, abs=1e-14)
    np.testing.assert_allclose(m.schmidt_values(1), [2**-0.5, 2**-0.5], atol=1e-15)
    assert m.bond_dims() == [1, 2, 1]


def test_samples_follow_the_probabilities_and_the_seed():
    n = 5
    rng = np.random.default_rng(8)
    m, c = on_both(n, random_circuit(n, 30, rng))
    shots = 50_000
    samples = m.sample(shots, seed=7)
    assert samples.dtype == np.uint8 and samples.shape == (shots, n)
    indices = samples.astype(np.int64) @ (1 << np.arange(n - 1, -1, -1))
    counts = np.bincount(indices, minlength=2**n)
    expected = np.abs(c.statevector()) ** 2 * shots
    chi_square = float(np.sum((counts - expected) ** 2 / np.maximum(expected, 1e-300)))
    assert chi_square < 70.0  # 31 degrees of freedom: 61.1 is the 0.999 quantile
    np.testing.assert_array_equal(m.sample(shots, seed=7), samples)
    assert not np.array_equal(m.sample(1000, seed=8), samples[:1000])
    assert m.sample(0, seed=1).shape == (0, n)


def test_sampling_a_ghz_chain_gives_only_all_equal_rows():
    m = telm.MPS(40, chi_max=2)
    m.h(0)
    for q in range(39):
        m.cx(q, q + 1)
    rows = m.sample(500, seed=3)
    assert set(rows.sum(axis=1)) <= {0, 40}
    assert 150 < int((rows[:, 0] == 1).sum()) < 350
    assert m.expval("Z" * 40, list(range(40))) == pytest.approx(1.0)
    assert m.expval("ZZ", [0, 39]) == pytest.approx(1.0)
    assert m.expval("X" * 40, list(range(40))) == pytest.approx(1.0)


def test_circuit_runs_on_an_mps_with_the_same_labels_and_results():
    n = 8
    c = telm.Circuit(n)
    theta = telm.Param(0)
    for layer in range(3):
        for q in range(n):
            c.ry(q, (layer + 1) * theta + 0.1 * q)
        for q in range(layer % 2, n - 1, 2):
            c.cx(q, q + 1)
        c.crz(0, n - 1, telm.Param(1))
    c.unitary(reference.random_unitary(2, np.random.default_rng(1)), [5, 2])
    c.expval("z0", "Z", [0])
    c.hamiltonian("energy", [(0.5, "ZZ", [1, 6]), (-1.25, "XY", [3, 4]), (2.0, "X", [7])])
    dense = c.run([0.3, 1.1])
    on_mps = c.run([0.3, 1.1], method="mps", chi_max=16)
    assert list(on_mps) == list(dense) == ["z0", "energy"]
    for label in dense:
        assert on_mps[label] == pytest.approx(dense[label], abs=1e-11)
    truncated = c.run([0.3, 1.1], method="mps", chi_max=2)
    assert list(truncated) == list(dense)


HAMILTONIAN = [(0.5, "ZZ", [1, 4]), (-1.25, "XY", [3, 0]), (2.0, "X", [5]), (0.75, "II", [0, 1])]


def circuit_with_measurements_between(n, ops, optimize):
    """The gates on a telm.Circuit, measured after the first half and at the end."""
    c = telm.Circuit(n, optimize=optimize)
    half = len(ops) // 2
    for position, (name, targets, angles) in enumerate(ops):
        if position == half:
            c.hamiltonian("half", HAMILTONIAN)
        c.gate(name, targets, *angles)
    c.hamiltonian("end", HAMILTONIAN)
    c.expval("y2", "Y", [2])
    return c


@pytest.mark.parametrize("optimize", [False, True])
def test_circuit_on_an_mps_measures_where_the_measurements_stand(optimize):
    rng = np.random.default_rng(5)
    ops = random_circuit(6, 120, rng)
    c = circuit_with_measurements_between(6, ops, optimize)
    dense = c.run()
    on_mps = c.run(method="mps", chi_max=64)
    assert list(on_mps) == list(dense) == ["half", "end", "y2"]
    for label in dense:
        assert on_mps[label] == pytest.approx(dense[label], abs=1e-10), label
    assert dense["half"] != pytest.approx(dense["end"])


def test_truncating_circuit_run_is_the_gates_applied_to_an_mps_one_by_one():
    # Without the optimizer the run applies exactly these gates, so it truncates where they do
    # and each measurement reads the normalised chain of that moment.
    rng = np.random.default_rng(6)
    ops = random_circuit(7, 160, rng)
    c = circuit_with_measurements_between(7, ops, optimize=False)
    m = telm.MPS(7, chi_max=3, cutoff=1e-12)
    expected = {}
    for position, (name, targets, angles) in enumerate(ops):
        if position == len(ops) // 2:
            expected["half"] = sum(k * m.expval(p, t) for k, p, t in HAMILTONIAN)
        m.gate(name, targets, *angles)
    expected["end"] = sum(k * m.expval(p, t) for k, p, t in HAMILTONIAN)
    expected["y2"] = m.expval("Y", [2])
    assert m.discarded_weight() > 1e-3
    run = c.run(method="mps", chi_max=3, cutoff=1e-12)
    for label, value in expected.items():
        assert run[label] == pytest.approx(value, abs=1e-12), label
    assert run != c.run(method="mps", chi_max=64)


def test_circuit_runs_on_mps_from_several_threads_at_once():
    from concurrent.futures import ThreadPoolExecutor

    rng = np.random.default_rng(8)
    c = circuit_with_measurements_between(8, random_circuit(8, 200, rng), optimize=True)
    alone = c.run(method="mps", chi_max=8)
    with ThreadPoolExecutor(4) as pool:
        results = list(pool.map(lambda _: c.run(method="mps", chi_max=8), range(8)))
    assert all(r == alone for r in results)


def three_qubit_unitary(c):
    c.unitary(reference.random_unitary(3, np.random.default_rng(3)), [0, 2, 1])


@pytest.mark.parametrize(
    "build, options, error, message",
    [
        (lambda c: c.ccx(0, 1, 2), {}, ValueError,
         "gate 'ccx' acts on 3 qubits; an MPS applies gates on one or two qubits (decompose it first)"),
        (lambda c: c.cswap(2, 0, 1), {}, ValueError, "gate 'cswap' acts on 3 qubits"),
        (three_qubit_unitary, {}, ValueError, "a unitary on 3 qubits cannot run on an MPS (1 or 2 qubits)"),
        (lambda c: c.rx(0, telm.Param(3)), {}, ValueError, "argument 'parameters': 0 value(s) given, the circuit reads 4"),
        (lambda c: None, {"chi_max": 0}, ValueError, "argument 'chi_max'"),
        (lambda c: None, {"chi_max": 2.0}, TypeError, "argument 'chi_max': expected an integer, got float"),
        (lambda c: None, {"cutoff": -1.0}, ValueError, "argument 'cutoff'"),
        (lambda c: None, {"cutoff": "0"}, TypeError, "argument 'cutoff': expected a real number, got str"),
        (lambda c: None, {"svd": "lanczos"}, ValueError, "argument 'svd': 'lanczos'"),
        (lambda c: None, {"svd": None}, TypeError, "argument 'svd': expected a str, got NoneType"),
    ],
)
def test_circuit_run_on_an_mps_refuses_before_running(build, options, error, message):
    c = telm.Circuit(4)
    c.h(0)
    build(c)
    c.expval("z", "Z", [1])
    with pytest.raises(error) as caught:
        c.run(method="mps", **options)
    assert message in str(caught.value)


def test_circuit_without_qubits_cannot_run_on_an_mps():
    with pytest.raises(ValueError, match="argument 'n_qubits': 0; an MPS needs at least 1 qubit"):
        telm.Circuit(0).run(method="mps")


def test_pickled_chain_continues_bit_for_bit():
    rng = np.random.default_rng(2)
    ops = random_circuit(9, 60, rng)
    m, _ = on_both(9, ops[:40], chi_max=5, cutoff=1e-9)
    copy = pickle.loads(pickle.dumps(m))
    for name, targets, angles in ops[40:]:
        m.gate(name, targets, *angles)
        copy.gate(name, targets, *angles)
    np.testing.assert_array_equal(copy.statevector(), m.statevector())
    assert (copy.chi_max, copy.cutoff, copy.svd, copy.discarded_weight()) == (5, 1e-9, "exact", m.discarded_weight())


@pytest.mark.parametrize("site", [(1, 1, b""), (1, 1, b"\0" * 7), (1, 2, b"\0" * 16)])
def test_damaged_saved_sites_are_refused(site):
    # (left, right, bytes) of the first site: empty, not whole amplitudes, too short for its shape
    m = telm.MPS(2)
    state = m.__getstate__()
    broken = state[:-1] + ([site] + state[-1][1:],)
    with pytest.raises(ValueError, match="argument 'state'"):
        telm.MPS.__new__(telm.MPS).__setstate__(broken)


class Pickled:
    """Pickles as an object of `cls` with the given state: pickle.loads restores it with __setstate__."""

    def __init__(self, cls, state):
        self.cls, self.state = cls, state

    def __reduce__(self):
        return (new_object, (self.cls,), self.state)


def new_object(cls):
    return cls.__new__(cls)


def saved_chain(n, bonds, fill=0.5):
    """The state of an n-qubit MPS whose inner bonds are `bonds`, every element `fill`."""
    state = telm.MPS(n).__getstate__()
    extents = [1, *bonds, 1]
    sites = [
        (left, right, np.full(left * 2 * right, fill, dtype=np.complex128).tobytes())
        for left, right in zip(extents, extents[1:])
    ]
    return state[:-1] + (sites,)


def with_field(state, index, value):
    return state[:index] + (value,) + state[index + 1 :]


@pytest.mark.parametrize(
    "state, message",
    [
        (saved_chain(2, [4096]), "site 0: right bond 4096 is wider than 2"),
        (saved_chain(4, [2, 8, 2]), "site 1: right bond 8 is wider than 4"),
        (saved_chain(4, [2, 4, 4]), "site 2: right bond 4 is wider than 2"),
        (
            saved_chain(2, [2])[:-1] + ([(1, 2, b"\0" * 64), (1, 1, b"\0" * 32)],),
            "site 0: right bond 2 does not match the left bond 1 of site 1",
        ),
        (
            saved_chain(2, [2])[:-1] + ([(1, 2, b"\0" * 48), (2, 1, b"\0" * 64)],),
            "site 0: 3 elements for extents (1, 2, 2), which need 4",
        ),
        (saved_chain(2, [2])[:-1] + ([(1, 2, b"\0" * 64), (2, 1, b"\0" * 80)],), "site 1: 5 elements"),
        (saved_chain(2, [2])[:-1] + ([(1, 2, b"\0" * 64), (2, 1, b"\0" * 56)],), "not a whole number of amplitudes"),
        (saved_chain(2, [2])[:-1] + ([(2, 2, b"\0" * 128), (2, 1, b"\0" * 64)],), "left bond 2 of the first site"),
        (with_field(saved_chain(2, [2]), 5, -math.inf), "discarded weight -inf is negative"),
        (with_field(saved_chain(2, [2]), 5, -0.5), "discarded weight -0.500000 is negative"),
        (with_field(saved_chain(2, [2]), 4, 2), "centre 2 is not a site"),
        (with_field(saved_chain(2, [2]), 0, 3), "2 sites for 3 qubits"),
    ],
)
def test_tampered_chains_are_refused_naming_what_is_wrong(state, message):
    restored = telm.MPS.__new__(telm.MPS)
    with pytest.raises(ValueError, match="argument 'state'") as caught:
        restored.__setstate__(state)
    assert message in str(caught.value)
    with pytest.raises(ValueError, match="argument 'state'"):
        pickle.loads(pickle.dumps(Pickled(telm.MPS, state)))


def test_widest_bonds_a_chain_can_have_are_accepted():
    m = telm.MPS.__new__(telm.MPS)
    m.__setstate__(saved_chain(6, [2, 4, 8, 4, 2], fill=1.0))
    assert m.bond_dims() == [2, 4, 8, 4, 2]
    np.testing.assert_allclose(m.statevector(), np.full(64, 2.0 * 4 * 8 * 4 * 2))  # every path through the bonds


def test_a_chain_too_wide_for_its_qubits_ends_in_an_exception_not_a_crash():
    # Once accepted, statevector() wrote 2 x 4096 amplitudes into a buffer of 4.
    child = textwrap.dedent("""
        import pickle, numpy as np, telm
        state = telm.MPS(2).__getstate__()
        sites = [(1, 4096, np.zeros(2 * 4096, np.complex128).tobytes()),
                 (4096, 1, np.zeros(2 * 4096, np.complex128).tobytes())]
        tampered = state[:-1] + (sites,)
        m = telm.MPS.__new__(telm.MPS)
        try:
            m.__setstate__(tampered)
            m.statevector()
        except ValueError as error:
            print("ValueError", error)
    """)
    result = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("ValueError argument 'state': site 0: right bond 4096"), result.stdout


def test_sampling_a_state_without_weight_is_refused_like_a_circuit():
    m = telm.MPS(3)
    m.h(0)
    m.rx(1, float("nan"))
    m.cx(0, 1)
    with pytest.raises(ValueError, match="the state has norm nan, nothing to sample"):
        m.sample(10)
    copy = pickle.loads(pickle.dumps(m))  # a NaN chain pickles as it is
    assert math.isnan(copy.discarded_weight()) == math.isnan(m.discarded_weight())
    assert copy.bond_dims() == m.bond_dims()
    c = telm.Circuit(3)
    c.rx(1, float("nan"))
    with pytest.raises(ValueError, match="the state has norm nan, nothing to sample"):
        c.sample(shots=10)


def test_ctrl_c_stops_sampling():
    # Four million shots of a 24-qubit chain take about 20 s; SIGINT must end the call long before.
    child = textwrap.dedent("""
        import time, telm
        m = telm.MPS(24, chi_max=16)
        for layer in range(4):
            for q in range(24):
                m.ry(q, 0.3 + 0.1 * q)
            for q in range(layer % 2, 23, 2):
                m.cx(q, q + 1)
        print("ready", flush=True)
        start = time.perf_counter()
        try:
            m.sample(4_000_000, seed=1)
            print("finished %.3f" % (time.perf_counter() - start), flush=True)
        except KeyboardInterrupt:
            print("interrupted %.3f" % (time.perf_counter() - start), flush=True)
            assert m.sample(3, seed=1).shape == (3, 24)  # the chain is still usable
            print("usable", flush=True)
    """)
    out = interrupt_when_ready(child, wait=0.5, timeout=120)
    assert out.startswith("interrupted"), out
    assert float(out.split()[1]) < 8.0, out
    assert out.split()[2] == "usable", out


def test_reads_from_another_thread_during_a_sample_do_not_deadlock():
    # The sample holds the chain and takes the interpreter lock every few ms to look for Ctrl-C;
    # a reader in another thread must wait for the chain without holding the interpreter lock.
    child = textwrap.dedent("""
        import threading, telm
        m = telm.MPS(24, chi_max=16)
        for layer in range(4):
            for q in range(24):
                m.ry(q, 0.3 + 0.1 * q)
            for q in range(layer % 2, 23, 2):
                m.cx(q, q + 1)
        done = threading.Event()
        reads = []
        def read():
            while not done.is_set():
                reads.append((len(m.bond_dims()), m.discarded_weight() >= 0, len(m.__getstate__()[-1])))
        reader = threading.Thread(target=read)
        reader.start()
        m.sample(300_000, seed=1)
        done.set()
        reader.join()
        print("finished", len(reads) > 0 and set(reads) == {(23, True, 24)})
    """)
    result = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "finished True"


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: telm.MPS(0), ValueError, "argument 'n_qubits'"),
        (lambda: telm.MPS(3, chi_max=0), ValueError, "argument 'chi_max'"),
        (lambda: telm.MPS(3, cutoff=-1.0), ValueError, "argument 'cutoff'"),
        (lambda: telm.MPS(3, svd="lanczos"), ValueError, "'lanczos'"),
        (lambda: telm.MPS(3, chi_max=-2), ValueError, "argument 'chi_max': -2 is negative"),
        (lambda: telm.MPS(3).gate("ccx", [0, 1, 2]), ValueError, "acts on 3 qubits"),
        (lambda: telm.MPS(3).gate("frob", [0]), ValueError, "unknown gate 'frob'"),
        (lambda: telm.MPS(3).gate("cx", [0, 0]), ValueError, "qubit 0 given twice"),
        (lambda: telm.MPS(3).gate("h", [3]), ValueError, "qubit 3 out of range for 3 qubit(s)"),
        (lambda: telm.MPS(3).gate("rx", [0]), ValueError, "takes 1 angle(s), 0 given"),
        (lambda: telm.MPS(3).gate("rx", [0], "a"), TypeError, "argument 'angles'"),
        (lambda: telm.MPS(3).unitary(np.eye(8), [0, 1, 2]), ValueError, "1 or 2"),
        (lambda: telm.MPS(3).unitary(np.ones((2, 2)), [0]), ValueError, "not unitary"),
        (lambda: telm.MPS(3).expval("ZQ", [0, 1]), ValueError, "letter other than I, X, Y, Z"),
        (lambda: telm.MPS(3).expval("ZZ", [0]), ValueError, "2 letter(s) for 1 target(s)"),
        # Letters are counted as characters, not as the bytes of their UTF-8.
        (lambda: telm.MPS(3).expval("Z\u00e9", [0]), ValueError, "'Z\u00e9' has 2 letter(s) for 1 target(s)"),
        (lambda: telm.MPS(3).expval("\u00e9", [0]), ValueError, "'\u00e9' has a letter other than I, X, Y, Z"),
        # The targets are checked before the letters.
        (lambda: telm.MPS(3).expval("ZQ", [0, 3]), ValueError, "qubit 3 out of range"),
        (lambda: telm.MPS(3).amplitude([0, 2, 0]), ValueError, "argument 'bits': entry 1 is 2"),
        (lambda: telm.MPS(3).amplitude([0, 1]), ValueError, "2 value(s) given for 3 qubit(s)"),
        (lambda: telm.MPS(3).entropy(2), ValueError, "argument 'bond': 2 out of range"),
        (lambda: telm.MPS(3).sample(-1), ValueError, "argument 'shots'"),
        (lambda: telm.MPS(27).statevector(), ValueError, "2**27 amplitudes"),
        (lambda: telm.Circuit(2).run(method="tn"), ValueError, "argument 'method'"),
    ],
)
def test_refusals_name_the_argument_and_the_value(call, error, message):
    with pytest.raises(error) as caught:
        call()
    assert message in str(caught.value)


def test_circuit_with_a_three_qubit_gate_is_refused_on_an_mps():
    c = telm.Circuit(3)
    c.ccx(0, 1, 2)
    c.expval("z", "Z", [2])
    with pytest.raises(ValueError, match="acts on 3 qubits"):
        c.run(method="mps")


def test_long_chains_stay_cheap():
    m = telm.MPS(20_000, chi_max=4)
    for q in range(0, 20_000 - 1, 997):
        m.h(q)
        m.cx(q, q + 1)
    assert max(m.bond_dims()) == 2
    assert m.expval("ZZ", [997, 998]) == pytest.approx(1.0)
    assert m.entropy(19_940) == pytest.approx(math.log(2))

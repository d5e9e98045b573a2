"""Thread counts, fusion and batches change nothing but speed: identical bits for every thread
count, fused blocks within 1e-12 of gates applied alone, batches equal to one run per row."""

import os
import textwrap

import numpy as np
import pytest

import telm
from interrupted import interrupt_when_ready
from reference import GATES, random_unitary

THREAD_COUNTS = [1, 2, 3, 7]


def random_ops(seed, n, count):
    """A replayable random circuit: every gate of the catalogue, unitaries, affine angles."""
    rng = np.random.default_rng(seed)
    names = [g for g in GATES if GATES[g][0] <= n]
    ops = []
    for _ in range(count):
        if rng.random() < 0.05:
            k = int(rng.integers(1, min(n, 4) + 1))
            ops.append(("unitary", random_unitary(k, rng), [int(t) for t in rng.permutation(n)[:k]]))
            continue
        name = names[int(rng.integers(len(names)))]
        arity, n_angles, _ = GATES[name]
        targets = [int(t) for t in rng.permutation(n)[:arity]]
        angles = [telm.Param(int(rng.integers(4))) * float(rng.uniform(-2, 2)) + float(rng.uniform(-1, 1))
                  for _ in range(n_angles)]
        ops.append((name, targets, angles))
    return ops


def build(n, ops, fuse=True, measure=True):
    c = telm.Circuit(n, fuse=fuse)
    for name, a, b in ops:
        if name == "unitary":
            c.unitary(a, b)
        else:
            c.gate(name, a, *b)
    if measure:
        c.hamiltonian("H", [(0.7, "ZZ", [0, n - 1]), (-0.3, "XY", [1, 2]), (0.2, "Z", [n // 2])])
        c.expval("x", "X" * n, list(range(n)))
        for q in range(n):
            c.expval(f"z{q}", "Z", [q])
    return c


# 17 qubits: several cache blocks and several tasks per gate above them; 6 fit in one block.
@pytest.fixture(scope="module", params=[6, 17], ids=["in-cache", "blocked"])
def circuit(request):
    n = request.param
    return build(n, random_ops(n, n, 60)), np.random.default_rng(n).uniform(-3, 3, 4)


def test_run_statevector_and_probabilities_have_the_same_bits_for_every_thread_count(circuit):
    c, p = circuit
    expected = (c.run(p, threads=1), c.statevector(p, threads=1), c.probabilities(p, threads=1),
                c.probabilities(p, targets=[2, 0], threads=1))
    for threads in THREAD_COUNTS[1:]:
        got = (c.run(p, threads=threads), c.statevector(p, threads=threads), c.probabilities(p, threads=threads),
               c.probabilities(p, targets=[2, 0], threads=threads))
        assert got[0] == expected[0]
        for a, b in zip(got[1:], expected[1:]):
            np.testing.assert_array_equal(a, b)


def test_samples_are_the_same_for_every_thread_count(circuit):
    c, p = circuit
    expected = c.sample(p, shots=500, seed=11, threads=1)
    for threads in THREAD_COUNTS[1:]:
        np.testing.assert_array_equal(c.sample(p, shots=500, seed=11, threads=threads), expected)


@pytest.mark.parametrize("n", [5, 15], ids=["rows-in-parallel", "threads-in-gates"])
def test_run_batch_rows_are_single_runs_with_the_same_bits_for_every_thread_count(n):
    c = build(n, random_ops(100 + n, n, 40))
    rows = np.random.default_rng(n).uniform(-3, 3, size=(9 if n < 10 else 3, 4))
    expected = np.array([[c.run(row)[label] for label in c.labels] for row in rows])
    for threads in THREAD_COUNTS:
        batch = c.run_batch(rows, threads=threads)
        assert batch.shape == (len(rows), len(c.labels)) and batch.dtype == np.float64
        np.testing.assert_array_equal(batch, expected)


def test_probabilities_batch_rows_are_single_calls():
    c = build(6, random_ops(3, 6, 30), measure=False)
    rows = np.random.default_rng(0).uniform(-3, 3, size=(4, 4))
    batch = c.probabilities_batch(rows, targets=[3, 1], threads=2)
    np.testing.assert_array_equal(batch, np.array([c.probabilities(r, targets=[3, 1]) for r in rows]))


def test_run_batch_edges():
    c = build(3, [("rx", [0], [telm.Param(3)])])
    assert c.run_batch(np.zeros((0, 4))).shape == (0, len(c.labels))
    with pytest.raises(ValueError, match="argument 'parameters': expected a 2-D array"):
        c.run_batch(np.zeros(4))
    with pytest.raises(ValueError, match="argument 'parameters': 2 value"):
        c.run_batch(np.zeros((3, 2)))


@pytest.mark.parametrize("width", [True, 2, 3, 4, 5])
@pytest.mark.parametrize("seed", range(12))
def test_fused_blocks_match_gates_applied_alone(seed, width):
    n = [3, 5, 8, 16][seed % 4]
    ops = random_ops(seed, n, 80 if n < 16 else 40)
    p = np.random.default_rng(seed).uniform(-3, 3, 4)
    fused, alone = build(n, ops, fuse=width), build(n, ops, fuse=False)
    np.testing.assert_allclose(fused.statevector(p), alone.statevector(p), rtol=0, atol=1e-12)
    got, expected = fused.run(p), alone.run(p)
    for label in expected:
        assert abs(got[label] - expected[label]) <= 1e-12


def test_fuse_setting_survives_pickling_and_is_checked():
    import pickle

    assert pickle.loads(pickle.dumps(telm.Circuit(3, fuse=False))).fuse is False
    assert pickle.loads(pickle.dumps(telm.Circuit(3, fuse=4))).fuse == 4
    assert telm.Circuit(3).fuse is True
    with pytest.raises(ValueError, match="argument 'fuse'"):
        telm.Circuit(3, fuse=9)


def test_thread_counts_are_checked_and_the_default_is_the_affinity():
    c = build(3, random_ops(1, 3, 5))
    assert telm.get_num_threads() == len(os.sched_getaffinity(0))
    for bad, error in [(0, ValueError), (-1, ValueError), (5000, ValueError), (1.5, TypeError), (True, TypeError)]:
        with pytest.raises(error, match="argument 'threads'"):
            c.run(np.zeros(4), threads=bad)
    try:
        telm.set_num_threads(3)
        assert telm.get_num_threads() == 3
        with pytest.raises(ValueError, match="argument 'threads'"):
            telm.set_num_threads(0)
    finally:
        telm.set_num_threads(None)
    assert telm.get_num_threads() == len(os.sched_getaffinity(0))


def test_concurrent_batches_on_one_circuit_equal_the_serial_result():
    from concurrent.futures import ThreadPoolExecutor

    c = build(15, random_ops(9, 15, 30))
    rows = np.random.default_rng(2).uniform(-3, 3, size=(2, 4))
    expected = c.run_batch(rows, threads=1)
    with ThreadPoolExecutor(3) as pool:
        results = list(pool.map(lambda t: c.run_batch(rows, threads=t), [1, 2, 3, 2]))
    for got in results:
        np.testing.assert_array_equal(got, expected)


def test_ctrl_c_interrupts_a_long_call():
    # The child runs a call of many seconds; SIGINT must end it with KeyboardInterrupt long before.
    child = textwrap.dedent("""
        import sys, time, numpy as np, telm
        c = telm.Circuit(22, optimize=False, fuse=False)
        for layer in range(400):
            for q in range(22):
                c.rx(q, 0.1)
        print("ready", flush=True)
        start = time.perf_counter()
        try:
            c.statevector(threads=1)
        except KeyboardInterrupt:
            print("interrupted %.3f" % (time.perf_counter() - start), flush=True)
    """)
    out = interrupt_when_ready(child, wait=0.5, timeout=60)
    assert out.startswith("interrupted"), out

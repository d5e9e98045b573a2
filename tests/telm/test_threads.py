"""Circuits are safe to share between threads, and long calls let other threads run."""

import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import telm


def layered(n, layers):
    c = telm.Circuit(n)
    for layer in range(layers):
        for q in range(n):
            c.ry(q, telm.Param(q) + layer)
        for q in range(n - 1):
            c.cx(q, q + 1)
    c.hamiltonian("H", [(1.0, "ZZ", [q, q + 1]) for q in range(n - 1)] + [(0.5, "X", [q]) for q in range(n)])
    return c


def test_concurrent_runs_on_one_circuit_agree():
    c = layered(10, 4)
    p = np.linspace(0, 1, 10)
    expected = c.statevector(p), c.run(p)
    with ThreadPoolExecutor(4) as pool:
        results = list(pool.map(lambda _: (c.statevector(p), c.run(p)), range(16)))
    for state, values in results:
        np.testing.assert_array_equal(state, expected[0])
        assert values == expected[1]


def test_gates_added_while_other_threads_run():
    c = layered(8, 2)
    p = np.zeros(8)
    stop = threading.Event()

    def runner():
        while not stop.is_set():
            assert len(c.statevector(p)) == 256

    with ThreadPoolExecutor(2) as pool:
        futures = [pool.submit(runner) for _ in range(2)]
        for i in range(200):
            c.rz(i % 8, 0.01)
        stop.set()
        for f in futures:
            f.result()
    reference = layered(8, 2)
    for i in range(200):
        reference.rz(i % 8, 0.01)
    np.testing.assert_allclose(c.statevector(p), reference.statevector(p), atol=1e-12)


def ran_beside(call):
    """Whether this thread ran while `call` was running on another thread."""
    window = []
    worker = threading.Thread(target=lambda: window.extend([time.perf_counter(), call(), time.perf_counter()]))
    stamps = []
    worker.start()
    while worker.is_alive():
        stamps.append(time.perf_counter())
    worker.join()
    start, _, end = window
    return any(start < s < end for s in stamps)


@pytest.mark.parametrize("call", ["statevector", "jacobian"])
def test_a_long_call_releases_the_interpreter_lock(call):
    c = layered(20, 3)
    p = np.zeros(20)
    method = getattr(c, call)
    assert ran_beside(lambda: method(p))


def mps_brickwork(m, layers, seed):
    rng = np.random.default_rng(seed)
    for layer in range(layers):
        for q in range(m.n_qubits):
            m.ry(q, float(rng.uniform(0, 6.3)))
        for q in range(layer % 2, m.n_qubits - 1, 2):
            m.cx(q, q + 1)


def test_threads_sharing_one_mps_leave_it_consistent():
    m = telm.MPS(16, chi_max=8)
    mps_brickwork(m, 6, 1)
    stop = threading.Event()

    def reader():
        while not stop.is_set():
            assert len(m.bond_dims()) == 15
            assert -1.0 - 1e-9 <= m.expval("ZZ", [2, 11]) <= 1.0 + 1e-9
            assert m.sample(20, seed=1).shape == (20, 16)

    with ThreadPoolExecutor(2) as pool:
        futures = [pool.submit(reader) for _ in range(2)]
        mps_brickwork(m, 6, 2)
        stop.set()
        for f in futures:
            f.result()
    assert m.discarded_weight() == pytest.approx(1 - m.norm_sq(), abs=1e-9)


def test_a_long_mps_call_releases_the_interpreter_lock():
    m = telm.MPS(30, chi_max=16)
    mps_brickwork(m, 8, 3)
    assert ran_beside(lambda: m.sample(3_000, seed=2))

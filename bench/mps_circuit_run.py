"""telm.Circuit.run(method="mps") against the same gates called on telm.MPS one by one.

The 50-qubit brickwork of bench/mps_peers.py (depth 20: RY on every qubit, then CNOTs on the even
bonds in even layers and the odd bonds in odd layers), exact SVD, absolute cutoff 1e-12, then
<Z> of every qubit. The run compiles the circuit once (first run) and reuses the program after
(repeated run); the direct column calls telm.MPS.ry / .cx / .expval from Python. One thread
(OpenBLAS), processor time of this process (steadier than wall time on a shared machine; the
work is single-threaded), best of `repeats`, the two sides alternating.

Usage: .venv/bin/python bench/mps_circuit_run.py [repeats]
"""

import os

for variable in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(variable, "1")

import sys  # noqa: E402
from importlib.metadata import version  # noqa: E402
import time  # noqa: E402

import numpy as np  # noqa: E402

import telm  # noqa: E402
from workloads import brickwork  # noqa: E402

CUTOFF = 1e-12


def direct(n, chi, ops):
    start = time.process_time()
    m = telm.MPS(n, chi_max=chi, cutoff=CUTOFF)
    for kind, q, theta in ops:
        if kind == "ry":
            m.ry(q, theta)
        else:
            m.cx(q, q + 1)
    values = [m.expval("Z", [q]) for q in range(n)]
    return time.process_time() - start, values


def circuit(n, ops):
    c = telm.Circuit(n)
    for kind, q, theta in ops:
        if kind == "ry":
            c.ry(q, theta)
        else:
            c.cx(q, q + 1)
    for q in range(n):
        c.expval(f"z{q}", "Z", [q])
    return c


def run(c, chi):
    start = time.process_time()
    values = c.run(method="mps", chi_max=chi, cutoff=CUTOFF)
    return time.process_time() - start, list(values.values())


def main():
    repeats = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    n, depth = 50, 20
    ops = brickwork(n, depth)
    print(f"telm {version('telm')}, numpy {np.__version__}, one thread, processor time")
    print(f"brickwork n={n} depth={depth}: {len(ops)} gates, best of {repeats}")
    print(f"{'chi':>4} {'direct s':>9} {'first run s':>12} {'run s':>8} {'run/direct':>11} {'max|diff|':>10}")
    for chi in (32, 64, 128):
        direct_times, first_times, run_times = [], [], []
        for _ in range(repeats):
            t_direct, expected = direct(n, chi, ops)
            c = circuit(n, ops)
            t_first, _ = run(c, chi)
            t_run, values = run(c, chi)
            direct_times.append(t_direct)
            first_times.append(t_first)
            run_times.append(t_run)
        diff = max(abs(a - b) for a, b in zip(values, expected))
        t_direct, t_first, t_run = min(direct_times), min(first_times), min(run_times)
        print(f"{chi:>4} {t_direct:>9.3f} {t_first:>12.3f} {t_run:>8.3f} {t_run / t_direct:>11.3f} {diff:>10.1e}",
              flush=True)


if __name__ == "__main__":
    main()

"""What a second thread buys the telm package: the 10-qubit HEA for 2,000 parameter vectors (one
run_batch, rows split over the threads) and one run of a 22-qubit HEA (threads inside each gate),
with 1 and 2 threads alternately, best of 3 calls in each of ROUNDS rounds (default 3):

    python bench/thread_scaling.py [ROUNDS]

Run it on an otherwise idle machine: a second thread can only help when a second core is free.
The batch results of both thread counts are compared bit for bit first.
"""
import sys
import time

import numpy as np
import telm


def hea(n, layers):
    """n qubits, `layers` layers of RY and RZ on every qubit and a CNOT ladder; Z on every qubit."""
    circuit = telm.Circuit(n)
    n_params = 0
    for _ in range(layers):
        for rotation in ("ry", "rz"):
            for q in range(n):
                circuit.gate(rotation, [q], telm.Param(n_params))
                n_params += 1
        for q in range(n - 1):
            circuit.gate("cx", [q, q + 1])
    for q in range(n):
        circuit.expval("z%d" % q, "Z", [q])
    return circuit, n_params


def best_time(call, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    rng = np.random.default_rng(1)
    small, n_small = hea(10, 10)
    rows = rng.uniform(-3, 3, (2000, n_small))
    large, n_large = hea(22, 10)
    vector = rng.uniform(-3, 3, n_large)
    if not np.array_equal(small.run_batch(rows, threads=1), small.run_batch(rows, threads=2)):
        sys.exit("1 and 2 threads disagree")
    workloads = {
        "10-qubit HEA, run_batch of 2,000": lambda threads: small.run_batch(rows, threads=threads),
        "22-qubit HEA, one run": lambda threads: large.run(vector, threads=threads),
    }
    best = {}
    for _ in range(rounds):
        for name, run in workloads.items():
            for threads in (1, 2):
                elapsed = best_time(lambda: run(threads), 3)
                best[name, threads] = min(elapsed, best.get((name, threads), elapsed))
    for name in workloads:
        one, two = best[name, 1], best[name, 2]
        print(f"{name:34s} 1 thread {one * 1e3:8.1f} ms   2 threads {two * 1e3:8.1f} ms   speed-up {one / two:.2f}")


if __name__ == "__main__":
    main()

"""Exact noisy circuits on the density matrix against qiskit-aer and qulacs, 1 and 2 threads.

1. A 12-qubit hardware-efficient ansatz of 10 layers (RY and RZ on every qubit, a CX ladder),
   2-qubit depolarizing noise (p = 0.01, the probability of a non-identity Pauli) after every CX and
   amplitude damping (gamma = 0.02) on every qubit after every layer; exact <Z> on every qubit.
   telm run(method="density_matrix") against qiskit-aer AerSimulator(method="density_matrix") (the
   same channels as instructions, save_expectation_value) and qulacs DensityMatrix (the same channels
   as its noise gates, Observable.get_expectation_value). Every figure is the best of --repeats runs of
   the simulation alone (circuits built and transpiled beforehand); the values of every simulator are
   checked against telm's. The ratio printed is telm's time over the fastest peer's (goal <= 0.5).
2. The peak memory of a 13-qubit density-matrix run: growth of ru_maxrss in a fresh process against
   16 * 4**13 bytes (goal <= 1.05).

Threads: every simulator gets the same count: OMP_NUM_THREADS before import (qulacs has no other
control), max_parallel_threads for aer, threads= for telm. Each thread count runs in its own process.

  python bench/noise_density_peers.py [--threads 1 2] [--qubits 12] [--layers 10] [--repeats 3]
                                      [--peers aer qulacs]
"""

import argparse
import json
import os
import resource
import subprocess
import sys
import time

P_DEPOLARIZING = 0.01
GAMMA = 0.02


def angles(n_qubits, layers, seed=7):
    import numpy as np

    return np.random.default_rng(seed).uniform(-np.pi, np.pi, size=(layers, 2, n_qubits))


def telm_circuit(n_qubits, layers):
    """The ansatz through the package when it has the noise methods, else through its engine."""
    import telm

    theta = angles(n_qubits, layers)
    if hasattr(telm.Circuit, "depolarizing"):
        c = telm.Circuit(n_qubits)
        for layer in range(layers):
            for q in range(n_qubits):
                c.ry(q, float(theta[layer, 0, q]))
                c.rz(q, float(theta[layer, 1, q]))
            for q in range(n_qubits - 1):
                c.cx(q, q + 1)
                c.depolarizing([q, q + 1], P_DEPOLARIZING)
            for q in range(n_qubits):
                c.amplitude_damping(q, GAMMA)
        for q in range(n_qubits):
            c.expval(f"z{q}", "Z", [q])
        return lambda threads: c.run([], method="density_matrix", threads=threads)
    from telm import _engine
    import numpy as np

    c = _engine.Circuit(n_qubits, True, 0)
    for layer in range(layers):
        for q in range(n_qubits):
            c.gate("ry", [q], [(float(theta[layer, 0, q]), [])])
            c.gate("rz", [q], [(float(theta[layer, 1, q]), [])])
        for q in range(n_qubits - 1):
            c.gate("cx", [q, q + 1], [])
            c.channel("depolarizing", [P_DEPOLARIZING], [], [q, q + 1])
        for q in range(n_qubits):
            c.channel("amplitude_damping", [GAMMA], [], [q])
    for q in range(n_qubits):
        c.measure(f"z{q}", [(1.0, "Z", [q])])
    empty = np.zeros(0)
    return lambda threads: c.run_density(empty, threads)


def aer_run(n_qubits, layers, threads):
    from qiskit import QuantumCircuit, transpile
    from qiskit.quantum_info import Pauli
    from qiskit_aer import AerSimulator
    from qiskit_aer.noise import amplitude_damping_error, depolarizing_error

    theta = angles(n_qubits, layers)
    # aer's depolarizing parameter lambda replaces rho by I/4 with probability lambda: each of the
    # 16 Paulis has lambda / 16, so p = 15 lambda / 16.
    cx_noise = depolarizing_error(P_DEPOLARIZING * 16 / 15, 2).to_instruction()
    damping = amplitude_damping_error(GAMMA).to_instruction()
    qc = QuantumCircuit(n_qubits)
    for layer in range(layers):
        for q in range(n_qubits):
            qc.ry(float(theta[layer, 0, q]), q)
            qc.rz(float(theta[layer, 1, q]), q)
        for q in range(n_qubits - 1):
            qc.cx(q, q + 1)
            qc.append(cx_noise, [q, q + 1])
        for q in range(n_qubits):
            qc.append(damping, [q])
    for q in range(n_qubits):
        qc.save_expectation_value(Pauli("Z"), [q], label=f"z{q}")
    simulator = AerSimulator(method="density_matrix", max_parallel_threads=threads)
    compiled = transpile(qc, simulator, optimization_level=0)

    def run():
        data = simulator.run(compiled).result().data(0)
        return {f"z{q}": float(data[f"z{q}"]) for q in range(n_qubits)}

    return run


def qulacs_run(n_qubits, layers):
    from qulacs import DensityMatrix, Observable, QuantumCircuit
    from qulacs.gate import AmplitudeDampingNoise, TwoQubitDepolarizingNoise

    theta = angles(n_qubits, layers)
    # qulacs numbers qubit 0 as the least significant bit and rotates by exp(+i angle P / 2):
    # <Z_q> per qubit does not see the order, and the angles are negated.
    circuit = QuantumCircuit(n_qubits)
    for layer in range(layers):
        for q in range(n_qubits):
            circuit.add_RY_gate(q, -float(theta[layer, 0, q]))
            circuit.add_RZ_gate(q, -float(theta[layer, 1, q]))
        for q in range(n_qubits - 1):
            circuit.add_CNOT_gate(q, q + 1)
            circuit.add_gate(TwoQubitDepolarizingNoise(q, q + 1, P_DEPOLARIZING))
        for q in range(n_qubits):
            circuit.add_gate(AmplitudeDampingNoise(q, GAMMA))
    observables = []
    for q in range(n_qubits):
        o = Observable(n_qubits)
        o.add_operator(1.0, f"Z {q}")
        observables.append(o)

    def run():
        state = DensityMatrix(n_qubits)
        circuit.update_quantum_state(state)
        return {f"z{q}": float(o.get_expectation_value(state).real) for q, o in enumerate(observables)}

    return run


def best_of(runs, call):
    best, value = float("inf"), None
    for _ in range(runs):
        start = time.perf_counter()
        value = call()
        best = min(best, time.perf_counter() - start)
    return best, value


def versions():
    from importlib.metadata import version

    out = {}
    for name in ("telm", "qiskit", "qiskit-aer", "qulacs", "numpy"):
        try:
            out[name] = version(name)
        except Exception:  # noqa: BLE001 - a peer that is not installed is reported as such
            out[name] = "not installed"
    if out["telm"] == "not installed":  # imported from a build directory on the path
        import telm

        out["telm"] = f"{getattr(telm, '__version__', '?')} from {os.path.dirname(telm.__file__)}"
    return out


def speed_child(n_qubits, layers, threads, repeats, peers):
    """One thread count in this process (OMP_NUM_THREADS was set before any import)."""
    telm_call = telm_circuit(n_qubits, layers)
    results = {}
    t, reference = best_of(repeats, lambda: telm_call(threads))
    results["telm"] = (t, 0.0)
    makers = {"aer": lambda: aer_run(n_qubits, layers, threads), "qulacs": lambda: qulacs_run(n_qubits, layers)}
    for name in peers:
        make = makers[name]
        try:
            call = make()
        except ImportError as error:
            print(f"  {name}: not available ({error})", file=sys.stderr)
            continue
        t, values = best_of(repeats, call)
        results[name] = (t, max(abs(values[k] - reference[k]) for k in reference))
    print(json.dumps(results))


def memory_child(n_qubits):
    telm_call = telm_circuit(n_qubits, 1)
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    telm_call(1)
    after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(json.dumps({"growth": (after - before) * 1024}))


def child(args, env_threads):
    env = dict(os.environ)
    for variable in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
        env[variable] = str(env_threads)
    out = subprocess.run([sys.executable, __file__] + args, env=env, check=True, capture_output=True, text=True)
    if out.stderr:
        print(out.stderr, end="", file=sys.stderr)
    return json.loads(out.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 2])
    parser.add_argument("--qubits", type=int, default=12)
    parser.add_argument("--layers", type=int, default=10)
    parser.add_argument("--memory-qubits", type=int, default=13)
    parser.add_argument("--repeats", type=int, default=3, help="runs per figure, the best one kept")
    parser.add_argument("--peers", nargs="*", default=["aer", "qulacs"], choices=["aer", "qulacs"])
    parser.add_argument("--speed-child", type=int, help=argparse.SUPPRESS)
    parser.add_argument("--memory-child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.speed_child is not None:
        return speed_child(args.qubits, args.layers, args.speed_child, args.repeats, args.peers)
    if args.memory_child:
        return memory_child(args.memory_qubits)

    print("versions:", ", ".join(f"{k} {v}" for k, v in versions().items()))
    print(f"{args.qubits}-qubit HEA, {args.layers} layers, depolarizing p={P_DEPOLARIZING} after every CX, "
          f"amplitude damping gamma={GAMMA} after every layer, <Z> on every qubit (best of {args.repeats})")
    print(f"{'threads':>7}  {'simulator':>9}  {'seconds':>9}  {'max |diff|':>10}")
    for threads in args.threads:
        results = child(["--speed-child", str(threads), "--qubits", str(args.qubits), "--layers", str(args.layers),
                         "--repeats", str(args.repeats), "--peers", *args.peers], threads)
        for name, (seconds, diff) in results.items():
            print(f"{threads:>7}  {name:>9}  {seconds:9.3f}  {diff:10.2e}")
        peers = [seconds for name, (seconds, _) in results.items() if name != "telm"]
        if peers:
            print(f"{threads:>7}  telm / fastest peer = {results['telm'][0] / min(peers):.3f} (goal <= 0.5)")
    growth = child(["--memory-child", "--memory-qubits", str(args.memory_qubits)], 1)["growth"]
    limit = 16 * 4 ** args.memory_qubits
    print(f"memory of a {args.memory_qubits}-qubit density-matrix run: {growth / 2**20:.1f} MiB, "
          f"{growth / limit:.3f} x 16 * 4**{args.memory_qubits} bytes (goal <= 1.05)")


if __name__ == "__main__":
    main()

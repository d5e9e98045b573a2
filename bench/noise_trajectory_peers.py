"""Noisy circuits by quantum trajectories: telm against qiskit-aer and qsim, 1 and 2 threads.

A 20-qubit hardware-efficient ansatz of 10 layers (RY and RZ on every qubit, then a CNOT ladder)
with a two-qubit depolarizing channel after every CNOT and amplitude damping on every qubit after
every layer; <Z> on every qubit, averaged over 1,000 trajectories:

  telm        Circuit.run_trajectories (the rows whose mean run(method="trajectories") returns)
  qiskit-aer  AerSimulator(method="statevector") with a NoiseModel: depolarizing errors on "cx",
              amplitude damping on "id" gates placed after every layer (faster in aer than error
              instructions in the circuit: 3.6 s against 4.8 s per shot), 1,000 shots and
              save_expectation_value(pershot=True) on every qubit; aer runs every shot on its own,
              so --aer-shots runs fewer and scales the time to the full count (printed as such)
  qsim        qsimcirq.QSimSimulator with cirq.depolarize / cirq.amplitude_damp in the circuit,
              ev_noisy_repetitions trajectories (qsim gives the mean only: no standard error)

Every simulator gets the same thread count. Printed per simulator: the wall time, the ratio to
the fastest, the processor time of all its threads, the largest standard error of the 20 means, and
the largest distance of its means from telm's in combined standard errors (all must agree within
sampling).

  python bench/noise_trajectory_peers.py [--trajectories 1000] [--aer-shots 20] [--threads 1 2]
"""

import argparse
import importlib.metadata
import math
import os
import sys
import time

os.environ.setdefault("OMP_NUM_THREADS", "2")

import numpy as np  # noqa: E402

import telm  # noqa: E402

DEPOLARIZING = 0.01  # probability of a non-identity Pauli after each CNOT (Cirq's convention)
DAMPING = 0.02       # amplitude damping gamma on every qubit after every layer


def version(package):
    try:
        return f"{package} {importlib.metadata.version(package)}"
    except importlib.metadata.PackageNotFoundError:
        return None


def ansatz_angles(n, layers, seed=3):
    return np.random.default_rng(seed).uniform(-math.pi, math.pi, size=(layers, 2, n))


# --- telm -----------------------------------------------------------------------------------------

def telm_circuit(n, angles):
    c = telm.Circuit(n)
    # The package's channel methods where this build has them, else the engine's generic one.
    if hasattr(c, "depolarizing"):
        depolarizing, damping = c.depolarizing, c.amplitude_damping
    else:
        def depolarizing(targets, p):
            c._engine.channel("depolarizing", [p], [], list(targets))

        def damping(q, gamma):
            c._engine.channel("amplitude_damping", [gamma], [], [q])
    for layer in angles:
        for q in range(n):
            c.ry(q, float(layer[0, q]))
            c.rz(q, float(layer[1, q]))
        for q in range(n - 1):
            c.cx(q, q + 1)
            depolarizing([q, q + 1], DEPOLARIZING)
        for q in range(n):
            damping(q, DAMPING)
    for q in range(n):
        c.expval(f"z{q}", "Z", [q])
    return c


def run_telm(n, angles, trajectories, threads):
    c = telm_circuit(n, angles)
    rows_of = getattr(c, "run_trajectories", None)
    start, start_cpu = time.perf_counter(), time.process_time()
    if rows_of is not None:
        rows = np.asarray(rows_of((), trajectories=trajectories, seed=11, threads=threads))
    else:
        rows = c._engine.run_trajectories(np.zeros(0), trajectories, 11, threads)
    elapsed, cpu = time.perf_counter() - start, time.process_time() - start_cpu
    return elapsed, cpu, rows.mean(axis=0), rows.std(axis=0, ddof=1) / math.sqrt(trajectories)


# --- qiskit-aer -----------------------------------------------------------------------------------

def run_aer(n, angles, trajectories, threads):
    from qiskit import QuantumCircuit
    from qiskit.quantum_info import Pauli
    from qiskit_aer import AerSimulator
    from qiskit_aer.noise import NoiseModel, amplitude_damping_error, depolarizing_error

    # qiskit's depolarizing_error(lam) is (1 - lam) rho + lam I / 4: a non-identity Pauli with 15 lam / 16.
    noise = NoiseModel()
    noise.add_all_qubit_quantum_error(depolarizing_error(DEPOLARIZING * 16 / 15, 2), ["cx"])
    noise.add_all_qubit_quantum_error(amplitude_damping_error(DAMPING), ["id"])
    qc = QuantumCircuit(n)
    for layer in angles:
        for q in range(n):
            qc.ry(float(layer[0, q]), q)
            qc.rz(float(layer[1, q]), q)
        for q in range(n - 1):
            qc.cx(q, q + 1)
        for q in range(n):
            qc.id(q)
    for q in range(n):
        qc.save_expectation_value(Pauli("Z"), [q], label=f"z{q}", pershot=True)
    simulator = AerSimulator(method="statevector", noise_model=noise, max_parallel_threads=threads,
                             seed_simulator=11)
    start, start_cpu = time.perf_counter(), time.process_time()
    data = simulator.run(qc, shots=trajectories).result().data(0)
    elapsed, cpu = time.perf_counter() - start, time.process_time() - start_cpu
    values = np.array([np.real(data[f"z{q}"]) for q in range(n)])  # (n, shots)
    return elapsed, cpu, values.mean(axis=1), values.std(axis=1, ddof=1) / math.sqrt(trajectories)


# --- qsim -----------------------------------------------------------------------------------------

def run_qsim(n, angles, trajectories, threads):
    import cirq
    import qsimcirq

    qubits = cirq.LineQubit.range(n)
    circuit = cirq.Circuit()
    for layer in angles:
        circuit.append(cirq.ry(float(layer[0, q]))(qubits[q]) for q in range(n))
        circuit.append(cirq.rz(float(layer[1, q]))(qubits[q]) for q in range(n))
        for q in range(n - 1):
            circuit.append(cirq.CNOT(qubits[q], qubits[q + 1]))
            circuit.append(cirq.depolarize(DEPOLARIZING, n_qubits=2).on(qubits[q], qubits[q + 1]))
        circuit.append(cirq.amplitude_damp(DAMPING).on(q) for q in qubits)
    options = qsimcirq.QSimOptions(cpu_threads=threads, ev_noisy_repetitions=trajectories)
    simulator = qsimcirq.QSimSimulator(qsim_options=options, seed=11)
    start, start_cpu = time.perf_counter(), time.process_time()
    values = simulator.simulate_expectation_values(circuit, [cirq.Z(q) for q in qubits])
    elapsed, cpu = time.perf_counter() - start, time.process_time() - start_cpu
    return elapsed, cpu, np.real(np.array(values)), None


PEERS = {"qiskit-aer": run_aer, "qsim": run_qsim}
PACKAGES = {"telm": "telm", "qiskit-aer": "qiskit-aer", "qsim": "qsimcirq"}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--trajectories", type=int, default=1000)
    parser.add_argument("--aer-shots", type=int, default=None, help="shots aer runs (default: --trajectories)")
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 2])
    parser.add_argument("--qubits", type=int, default=20)
    parser.add_argument("--layers", type=int, default=10)
    parser.add_argument("--skip", nargs="*", default=[], help="peers to leave out")
    args = parser.parse_args()
    aer_shots = args.aer_shots or args.trajectories

    angles = ansatz_angles(args.qubits, args.layers)
    print(f"{args.qubits}-qubit HEA, {args.layers} layers, depolarizing {DEPOLARIZING} after every CNOT, "
          f"amplitude damping {DAMPING} after every layer, {args.trajectories} trajectories, <Z> on every qubit")
    print("versions: " + ", ".join(v for v in map(version, ("telm", "qiskit-aer", "qiskit", "qsimcirq", "cirq-core"))
                                   if v))
    if aer_shots != args.trajectories:
        print(f"qiskit-aer runs {aer_shots} shots; its times are scaled by {args.trajectories / aer_shots:g} "
              f"(its standard error is of {aer_shots} shots)")
    runners = {"telm": run_telm, **{name: run for name, run in PEERS.items() if name not in args.skip}}
    for threads in args.threads:
        print(f"\n{threads} thread(s), load average {os.getloadavg()[0]:.1f} at the start")
        results = {}
        for name, run in runners.items():
            if name != "telm" and version(PACKAGES[name]) is None:
                print(f"  {name}: not installed")
                continue
            count = aer_shots if name == "qiskit-aer" else args.trajectories
            elapsed, cpu, mean, error = run(args.qubits, angles, count, threads)
            scale = args.trajectories / count
            results[name] = (elapsed * scale, cpu * scale, mean, error)
        fastest = min(elapsed for elapsed, _, _, _ in results.values())
        fastest_cpu = min(cpu for _, cpu, _, _ in results.values())
        _, _, telm_mean, telm_error = results["telm"]
        print(f"  {'simulator':12s} {'seconds':>9s} {'/ fastest':>10s} {'cpu s':>9s} {'/ fastest':>10s} "
              f"{'max std err':>12s} {'max |mean - telm| / err':>24s}")
        for name, (elapsed, cpu, mean, error) in results.items():
            combined = np.sqrt(telm_error**2 + (error if error is not None else telm_error) ** 2)
            distance = np.max(np.abs(mean - telm_mean) / combined) if name != "telm" else 0.0
            shown_error = f"{np.max(error):.4f}" if error is not None else "-"
            print(f"  {name:12s} {elapsed:9.2f} {elapsed / fastest:10.2f} {cpu:9.2f} {cpu / fastest_cpu:10.2f} "
                  f"{shown_error:>12s} {distance:24.2f}")
        peers = [elapsed for name, (elapsed, _, _, _) in results.items() if name != "telm"]
        if peers:
            ratio = results["telm"][0] / min(peers)
            verdict = "meets" if ratio <= 0.5 else "misses"
            print(f"  telm / fastest peer = {ratio:.2f} (wall); {verdict} the goal of at most 0.5")
        sys.stdout.flush()


if __name__ == "__main__":
    main()

"""Times the same circuits in telm and in qulacs, qiskit-aer and pennylane-lightning, with the
same thread count for everyone: every case runs once with 1 thread and once with 2, each count in
a process of its own (the peers read their thread count from the environment when imported).

1. 20-qubit HEA, one parameter vector
2. 10-qubit HEA, 2,000 parameter vectors (telm: one run_batch call)
3. 24-qubit random circuit of 200 one- and two-qubit gates
4. 26-qubit HEA, one parameter vector
5. time per gate against a streaming pass over the state, 24 and 26 qubits
6. Ctrl-C: from SIGINT to KeyboardInterrupt during a long call

Each case checks that all simulators agree on the expectation values before it prints the times
and the ratio telm / peer; the native module _telm (single-threaded) is listed for reference.

    bash scripts/bench.sh peers [--quick] [--threads 1,2]
"""

import os
import subprocess
import sys

THREADS = int(sys.argv[sys.argv.index("--worker") + 1]) if "--worker" in sys.argv else 1
for variable in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "QULACS_NUM_THREADS"):
    os.environ[variable] = str(THREADS)

import importlib.metadata
import math
import signal
import textwrap
import threading
import time

import numpy as np

import _telm

TOLERANCE = 1e-8
QUICK = "--quick" in sys.argv


def hea(n, layers):
    """Hardware-efficient ansatz: per layer RY and RZ on every qubit, then a CNOT ladder."""
    ops, p = [], 0
    for _ in range(layers):
        for q in range(n):
            ops.append(("ry", (q,), p))
            p += 1
        for q in range(n):
            ops.append(("rz", (q,), p))
            p += 1
        for q in range(n - 1):
            ops.append(("cnot", (q, q + 1), None))
    return ops, p


def random_circuit(n, n_gates, seed):
    rng = np.random.default_rng(seed)
    ops, p = [], 0
    for _ in range(n_gates):
        if rng.random() < 0.5:
            kind = ["h", "x", "rx", "ry", "rz"][rng.integers(5)]
            index = None
            if kind.startswith("r"):
                index, p = p, p + 1
            ops.append((kind, (int(rng.integers(n)),), index))
        else:
            kind = ["cnot", "cz", "swap", "rzz"][rng.integers(4)]
            a, b = (int(t) for t in rng.choice(n, size=2, replace=False))
            index = None
            if kind == "rzz":
                index, p = p, p + 1
            ops.append((kind, (a, b), index))
    return ops, p


# --- telm -------------------------------------------------------------------------------------

def native_prepare(n, ops):
    circuit = _telm.Circuit(_telm.SystemSpec.from_qubits(n))
    for kind, targets, index in ops:
        circuit.add_gate(kind, list(targets), index)
    for q in range(n):
        circuit.measure("z%d" % q, "z", [q])
    circuit.build()
    return lambda params: [result["z%d" % q] for result in [circuit.run(params)] for q in range(n)]


def package_prepare(n, ops, fuse=True):
    import telm

    names = {"cnot": "cx"}
    circuit = telm.Circuit(n, fuse=fuse)
    for kind, targets, index in ops:
        circuit.gate(names.get(kind, kind), list(targets), *([] if index is None else [telm.Param(index)]))
    for q in range(n):
        circuit.expval("z%d" % q, "Z", [q])
    return lambda rows: circuit.run_batch(np.asarray(rows, dtype=np.float64), threads=THREADS).tolist()


# --- qulacs -----------------------------------------------------------------------------------

def qulacs_prepare(n, ops):
    import qulacs
    from qulacs import Observable, ParametricQuantumCircuit, QuantumState

    circuit = ParametricQuantumCircuit(n)
    slots = []  # (position in the circuit's parameter list, index into our vector, sign)
    for kind, targets, index in ops:
        if kind == "h":
            circuit.add_H_gate(targets[0])
        elif kind == "x":
            circuit.add_X_gate(targets[0])
        elif kind in ("rx", "ry", "rz"):
            # qulacs' parametric rotations are exp(+i theta P / 2): negate the angle.
            getattr(circuit, "add_parametric_%s_gate" % kind.upper())(targets[0], 0.0)
            slots.append((circuit.get_parameter_count() - 1, index))
        elif kind == "cnot":
            circuit.add_CNOT_gate(*targets)
        elif kind == "cz":
            circuit.add_CZ_gate(*targets)
        elif kind == "swap":
            circuit.add_SWAP_gate(*targets)
        elif kind == "rzz":
            circuit.add_parametric_multi_Pauli_rotation_gate(list(targets), [3, 3], 0.0)
            slots.append((circuit.get_parameter_count() - 1, index))
    observables = []
    for q in range(n):
        o = Observable(n)
        o.add_operator(1.0, "Z %d" % q)
        observables.append(o)
    state = QuantumState(n)

    def run(params):
        for position, index in slots:
            circuit.set_parameter(position, -params[index])
        state.set_zero_state()
        circuit.update_quantum_state(state)
        return [o.get_expectation_value(state) for o in observables]

    return run, "qulacs " + importlib.metadata.version("qulacs")


# --- qiskit-aer -------------------------------------------------------------------------------

def aer_prepare(n, ops):
    from qiskit import QuantumCircuit
    from qiskit.circuit import ParameterVector
    from qiskit.quantum_info import Pauli
    from qiskit_aer import AerSimulator

    # Aer orders qubits little-endian; the gates name the same qubits, so per-qubit Z agrees.
    n_params = 1 + max([i for _, _, i in ops if i is not None], default=-1)
    theta = ParameterVector("t", max(n_params, 1))
    qc = QuantumCircuit(n)
    for kind, targets, index in ops:
        if kind in ("h", "x"):
            getattr(qc, kind)(targets[0])
        elif kind in ("rx", "ry", "rz"):
            getattr(qc, kind)(theta[index], targets[0])
        elif kind == "cnot":
            qc.cx(*targets)
        elif kind in ("cz", "swap"):
            getattr(qc, kind)(*targets)
        elif kind == "rzz":
            qc.rzz(theta[index], *targets)
    for q in range(n):
        label = ["I"] * n
        label[n - 1 - q] = "Z"
        qc.save_expectation_value(Pauli("".join(label)), list(range(n)), label="z%d" % q)
    simulator = AerSimulator(method="statevector", max_parallel_threads=THREADS, max_parallel_experiments=THREADS,
                             max_parallel_shots=1, statevector_parallel_threshold=14 if THREADS > 1 else 64)
    compiled = qc  # already in the simulator's gate set

    used = sorted(qc.parameters, key=lambda p: p.index)

    def run_many(param_rows):
        # One job: Aer runs one experiment per bound parameter row.
        binds = [{p: [row[p.index] for row in param_rows] for p in used}] if used else None
        circuits = compiled if used else [compiled] * len(param_rows)
        result = simulator.run(circuits, parameter_binds=binds, shots=1).result()
        return [[float(np.real(result.data(i)["z%d" % q])) for q in range(n)] for i in range(len(param_rows))]

    return run_many, "qiskit-aer " + importlib.metadata.version("qiskit-aer")


# --- pennylane-lightning ----------------------------------------------------------------------

def lightning_prepare(n, ops):
    import pennylane as qml

    device = qml.device("lightning.qubit", wires=n)

    @qml.qnode(device, diff_method=None)
    def circuit(params):
        for kind, targets, index in ops:
            if kind == "h":
                qml.Hadamard(targets[0])
            elif kind == "x":
                qml.PauliX(targets[0])
            elif kind in ("rx", "ry", "rz"):
                {"rx": qml.RX, "ry": qml.RY, "rz": qml.RZ}[kind](params[index], wires=targets[0])
            elif kind == "cnot":
                qml.CNOT(wires=list(targets))
            elif kind == "cz":
                qml.CZ(wires=list(targets))
            elif kind == "swap":
                qml.SWAP(wires=list(targets))
            elif kind == "rzz":
                qml.IsingZZ(params[index], wires=list(targets))
        return [qml.expval(qml.PauliZ(q)) for q in range(n)]

    return (lambda params: [float(v) for v in circuit(params)]), "pennylane-lightning " + importlib.metadata.version(
        "pennylane_lightning")


# --- timing -----------------------------------------------------------------------------------

def best_time(fn, repeats):
    best = math.inf
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def best_times(fn, repeats):
    """The best wall time and the best processor time (all threads of this process) of `repeats` calls.
    On a machine shared with other work the processor time is the steadier figure."""
    wall = cpu = math.inf
    for _ in range(repeats):
        start, start_cpu = time.perf_counter(), time.process_time()
        fn()
        wall = min(wall, time.perf_counter() - start)
        cpu = min(cpu, time.process_time() - start_cpu)
    return wall, cpu


def load():
    return "load average %.1f %.1f %.1f" % os.getloadavg()


def run_case(title, n, ops, n_params, n_vectors, repeats):
    rng = np.random.default_rng(1)
    vectors = [list(rng.uniform(-math.pi, math.pi, size=n_params)) for _ in range(n_vectors)]
    package_run = package_prepare(n, ops)
    reference = package_run(vectors[:3])

    rows = [("telm %d thread(s)" % THREADS, best_times(lambda: package_run(vectors), repeats))]
    native_run = native_prepare(n, ops)
    rows.append(("_telm (1 thread, reference)", best_times(lambda: [native_run(v) for v in vectors], repeats)))
    peers = []
    for prepare in (qulacs_prepare, aer_prepare, lightning_prepare):
        try:
            runner, name = prepare(n, ops)
        except ImportError as e:
            print("  (skipping %s: %s)" % (prepare.__name__, e))
            continue
        if prepare is aer_prepare:
            values = runner(vectors[:3])
            timed = lambda runner=runner: runner(vectors)
        else:
            values = [runner(v) for v in vectors[:3]]
            timed = lambda runner=runner: [runner(v) for v in vectors]
        worst = float(np.max(np.abs(np.array(values) - np.array(reference))))
        if worst > TOLERANCE:
            sys.exit("%s disagrees with telm on %s: max difference %.3g" % (name, title, worst))
        peers.append(("%s, %d thread(s)" % (name, THREADS), best_times(timed, repeats)))
    telm_wall, telm_cpu = rows[0][1]
    print("\n%s  [%s]" % (title, load()))
    print("  %-44s %10s %10s %12s %12s" % ("simulator", "wall [ms]", "cpu [ms]", "telm/this wall", "telm/this cpu"))
    for name, (wall, cpu) in rows + peers:
        print("  %-44s %10.1f %10.1f %12.3f %12.3f" % (name, wall * 1e3, cpu * 1e3, telm_wall / wall, telm_cpu / cpu))
    if peers:
        print("  ratio to the fastest peer: wall %.3f, cpu %.3f" % (telm_wall / min(w for _, (w, _) in peers),
                                                                 telm_cpu / min(c for _, (_, c) in peers)))


def streaming_pass(amplitudes):
    """Reads and writes every amplitude once, split over THREADS threads (numpy releases the lock)."""
    parts = np.array_split(amplitudes, THREADS)
    workers = [threading.Thread(target=np.multiply, args=(part, 1.0), kwargs={"out": part}) for part in parts]
    for w in workers:
        w.start()
    for w in workers:
        w.join()


def case_gate_time(n, n_gates):
    import telm

    rng = np.random.default_rng(n)
    c = telm.Circuit(n, optimize=False, fuse=False)
    for _ in range(n_gates):
        c.ry(int(rng.integers(n)), float(rng.uniform(-3, 3)))
    fused = telm.Circuit(n, optimize=False)
    for q in rng.integers(n, size=n_gates):
        fused.ry(int(q), float(rng.uniform(-3, 3)))
    empty = telm.Circuit(n)
    amplitudes = np.zeros(1 << n, dtype=np.complex128)
    stream = best_time(lambda: streaming_pass(amplitudes), 3)
    # Best of 4: the difference of two calls of a few hundred milliseconds is small on a loaded machine.
    base = best_time(lambda: empty.statevector(threads=THREADS), 4)
    alone = (best_time(lambda: c.statevector(threads=THREADS), 4) - base) / n_gates
    together = (best_time(lambda: fused.statevector(threads=THREADS), 4) - base) / n_gates
    print("\n5. time per gate at %d qubits, %d thread(s)  [%s]" % (n, THREADS, load()))
    print("  streaming pass (numpy, read and write every amplitude) %10.3f ms" % (stream * 1e3))
    print("  one RY gate applied alone                              %10.3f ms  %6.2f passes" % (alone * 1e3, alone / stream))
    print("  one RY gate, fused (default)                           %10.3f ms  %6.2f passes" % (together * 1e3, together / stream))


def case_interrupt(n):
    child = textwrap.dedent("""
        import signal, sys, time, telm
        n, threads = int(sys.argv[1]), int(sys.argv[2])
        c = telm.Circuit(n, optimize=False, fuse=False)
        for layer in range(400):
            for q in range(n):
                c.rx(q, 0.1)
        def handler(*_):
            print("%.6f" % time.time(), flush=True)
            raise KeyboardInterrupt
        signal.signal(signal.SIGINT, handler)
        print("ready", flush=True)
        try:
            c.statevector(threads=threads)
        except KeyboardInterrupt:
            pass
    """)
    latencies = []
    for _ in range(3):
        process = subprocess.Popen([sys.executable, "-c", child, str(n), str(THREADS)], stdout=subprocess.PIPE, text=True)
        process.stdout.readline()
        time.sleep(1.0)
        sent = time.time()
        process.send_signal(signal.SIGINT)
        latencies.append(float(process.stdout.readline()) - sent)
        process.wait()
    print("\n6. Ctrl-C during a %d-qubit call, %d thread(s): %s ms from SIGINT to the handler  [%s]"
          % (n, THREADS, ", ".join("%.1f" % (1e3 * t) for t in latencies), load()))


def worker():
    ops, p = hea(20, 10)
    run_case("1. 20-qubit HEA, 10 layers, Z on every qubit, one parameter vector", 20, ops, p, 1, 2)
    ops, p = hea(10, 10)
    run_case("2. 10-qubit HEA, 10 layers, 2,000 parameter vectors", 10, ops, p, 200 if QUICK else 2000, 1 if QUICK else 2)
    ops, p = random_circuit(24, 200, seed=3)
    run_case("3. 24-qubit random circuit of 200 one- and two-qubit gates", 24, ops, p, 1, 1)
    if not QUICK:
        ops, p = hea(26, 2)
        run_case("4. 26-qubit HEA, 2 layers, one parameter vector", 26, ops, p, 1, 1)
    for n in (24,) if QUICK else (24, 26):
        case_gate_time(n, 60)
    case_interrupt(24)


def main():
    if "--worker" in sys.argv:
        worker()
        return
    counts = [1, 2]
    if "--threads" in sys.argv:
        counts = [int(t) for t in sys.argv[sys.argv.index("--threads") + 1].split(",")]
    versions = []
    for package in ("qulacs", "qiskit-aer", "pennylane-lightning"):
        try:
            versions.append("%s %s" % (package, importlib.metadata.version(package)))
        except importlib.metadata.PackageNotFoundError:
            pass
    print("peers: %s; %d core(s) available to this process" % (", ".join(versions), len(os.sched_getaffinity(0))))
    flags = ["--quick"] if QUICK else []
    for threads in counts:
        print("\n===== %d thread(s) =====" % threads, flush=True)
        subprocess.run([sys.executable, __file__, "--worker", str(threads), *flags], check=True)


if __name__ == "__main__":
    main()

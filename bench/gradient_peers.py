"""Gradients: telm's adjoint Jacobian against pennylane-lightning's adjoint Jacobian and qulacs'
backpropagation, on a 20-qubit hardware-efficient ansatz with 400 parameters (10 layers of RY and
RZ on every qubit and a CNOT ladder) measured by H = sum of Z on every qubit.

For each simulator: one run (the value only) and one gradient (value and all 400 derivatives),
and their ratio; the gradients of all three must agree within 1e-8. Every simulator runs on the
same number of threads (--threads, default 1). Then telm alone with K = 20 more labels, <Z> of each
qubit, beside H: the Jacobian of all 21 labels in runs of the circuit, against the limit 2 + K.

    bash scripts/bench.sh gradient_peers [--quick] [--threads N]
"""

import os
import sys

THREADS = int(sys.argv[sys.argv.index("--threads") + 1]) if "--threads" in sys.argv else 1
for variable in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "QULACS_NUM_THREADS"):
    os.environ[variable] = str(THREADS)

import importlib.metadata
import math
import time

import numpy as np

import telm

QUICK = "--quick" in sys.argv
N_QUBITS = 14 if QUICK else 20
LAYERS = 10
TOLERANCE = 1e-8


def best_time(fn, repeats=2 if QUICK else 3):
    best, result = math.inf, None
    for _ in range(repeats):
        start = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - start)
    return best, result


def version(package):
    try:
        return f"{package} {importlib.metadata.version(package)}"
    except importlib.metadata.PackageNotFoundError:
        return None


def ansatz(n, layers):
    """(kind, qubits, parameter index or None), parameters numbered in gate order."""
    ops, index = [], 0
    for _ in range(layers):
        for kind in ("ry", "rz"):
            for q in range(n):
                ops.append((kind, (q,), index))
                index += 1
        for q in range(n - 1):
            ops.append(("cx", (q, q + 1), None))
    return ops, index


def telm_circuit(n, ops, z_labels=False):
    c = telm.Circuit(n)
    for kind, qubits, index in ops:
        c.gate(kind, list(qubits), *([] if index is None else [telm.Param(index)]))
    c.hamiltonian("H", [(1.0, "Z", [q]) for q in range(n)])
    if z_labels:
        for q in range(n):
            c.expval(f"z{q}", "Z", [q])
    return c


def telm_case(n, ops, p):
    c = telm_circuit(n, ops)
    run, value = best_time(lambda: c.run(p, threads=THREADS)["H"])
    gradient, (_, jacobian) = best_time(lambda: c.value_and_jacobian(p, threads=THREADS))
    return value, jacobian[0], run, gradient


def telm_labels_case(n, ops, p):
    """H and the n labels <Z_q>: the run, the Jacobian of every label, and its rows' consistency."""
    c = telm_circuit(n, ops, z_labels=True)
    run, _ = best_time(lambda: c.run(p, threads=THREADS))
    gradient, (_, jacobian) = best_time(lambda: c.value_and_jacobian(p, threads=THREADS))
    if np.max(np.abs(jacobian[0] - jacobian[1:].sum(axis=0))) > TOLERANCE:
        sys.exit("telm: the Jacobian of H differs from the sum of the Jacobians of its terms")
    return run, gradient, len(c.labels)


def lightning_case(n, ops, p):
    import pennylane as qml
    from pennylane import numpy as pnp

    device = qml.device("lightning.qubit", wires=n)
    observable = qml.sum(*[qml.PauliZ(q) for q in range(n)])

    def circuit(theta):
        for kind, qubits, index in ops:
            if kind == "cx":
                qml.CNOT(wires=list(qubits))
            else:
                {"ry": qml.RY, "rz": qml.RZ}[kind](theta[index], wires=qubits[0])
        return qml.expval(observable)

    forward = qml.QNode(circuit, device, diff_method=None)
    adjoint = qml.QNode(circuit, device, diff_method="adjoint")
    theta = pnp.array(p, requires_grad=True)
    run, value = best_time(lambda: float(forward(theta)))
    gradient, jacobian = best_time(lambda: qml.jacobian(adjoint)(theta))
    return value, np.asarray(jacobian), run, gradient


def qulacs_case(n, ops, p):
    from qulacs import Observable, ParametricQuantumCircuit, QuantumState

    circuit = ParametricQuantumCircuit(n)
    for kind, qubits, index in ops:
        if kind == "cx":
            circuit.add_CNOT_gate(*qubits)
        else:  # qulacs' rotations are exp(+i angle P / 2): the angle is -p, the derivative flips sign
            getattr(circuit, f"add_parametric_{kind.upper()}_gate")(qubits[0], -p[index])
    observable = Observable(n)
    for q in range(n):
        observable.add_operator(1.0, f"Z {q}")

    def value():
        state = QuantumState(n)
        circuit.update_quantum_state(state)
        return observable.get_expectation_value(state)

    run, result = best_time(value)
    gradient, backprop = best_time(lambda: circuit.backprop(observable))
    return result, -np.asarray(backprop), run, gradient


def main():
    ops, n_params = ansatz(N_QUBITS, LAYERS)
    p = np.random.default_rng(7).uniform(-np.pi, np.pi, size=n_params)
    peers = [("pennylane-lightning", "adjoint", lightning_case), ("qulacs", "backprop", qulacs_case)]
    names = [version("telm") or "telm"] + [version(package) for package, _, _ in peers]
    print(f"{N_QUBITS} qubits, {LAYERS} layers, {n_params} parameters, H = sum of Z; {THREADS} thread(s) each")
    print(f"  {'simulator':34s} {'run':>12s} {'gradient':>12s} {'gradient/run':>13s} {'telm/peer':>10s}")
    value, jacobian, run, gradient = telm_case(N_QUBITS, ops, p)
    print(f"  {names[0] + ' (adjoint)':34s} {run * 1e3:9.1f} ms {gradient * 1e3:9.1f} ms {gradient / run:13.2f}")
    for (package, method, case), name in zip(peers, names[1:]):
        if name is None:
            print(f"  {package}: not installed")
            continue
        peer_value, peer_jacobian, peer_run, peer_gradient = case(N_QUBITS, ops, p)
        if abs(peer_value - value) > TOLERANCE or np.max(np.abs(peer_jacobian - jacobian)) > TOLERANCE:
            sys.exit(f"{package} disagrees: value {peer_value} vs {value}, "
                     f"largest gradient difference {np.max(np.abs(peer_jacobian - jacobian)):.3g}")
        print(f"  {name + f' ({method})':34s} {peer_run * 1e3:9.1f} ms {peer_gradient * 1e3:9.1f} ms "
              f"{peer_gradient / peer_run:13.2f} {gradient / peer_gradient:10.3f}")
    run, gradient, labels = telm_labels_case(N_QUBITS, ops, p)
    k = labels - 1
    print(f"telm with H and {k} labels <Z_q> ({labels} labels); {THREADS} thread(s)")
    print(f"  run {run * 1e3:.1f} ms, Jacobian {gradient * 1e3:.1f} ms: {gradient / run:.2f} runs "
          f"(limit 2 + K = {2 + k})")


if __name__ == "__main__":
    main()

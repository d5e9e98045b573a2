"""Variational ground energy of a 12-qubit transverse-field Ising chain with adjoint gradients.

H = -J sum_i Z_i Z_{i+1} - g sum_i X_i on an open chain. The ansatz starts in |+...+> (the
ground state for J = 0) and applies layers of ZZ rotations on every bond and X rotations on
every qubit, one parameter per gate. scipy's L-BFGS-B takes the energy and its gradient from
one `value_and_jacobian` call. For comparison, the first iterations of that loop run twice more,
with adjoint gradients and with gradients from the parameter-shift rule (two runs per
parameter): the two take the same steps, and only their wall times differ. The exact energy comes from numpy's eigvalsh:
the open chain maps to free fermions whose energies are the singular values of a bidiagonal
matrix (Lieb, Schultz and Mattis), so E0 = -sum of sqrt(eigvalsh(B^T B)).
"""

import time

import numpy as np
import numpy.typing as npt
from scipy.optimize import minimize

import telm

N_QUBITS = 12
J = 1.0
G = 1.2
LAYERS = 3
# Iterations of the loop that run with both kinds of gradient.
COMPARED_ITERATIONS = 10


def ansatz() -> telm.Circuit:
    c = telm.Circuit(N_QUBITS)
    index = 0
    for q in range(N_QUBITS):
        c.h(q)
    for _ in range(LAYERS):
        for q in range(N_QUBITS - 1):
            c.rzz(q, q + 1, telm.Param(index))
            index += 1
        for q in range(N_QUBITS):
            c.rx(q, telm.Param(index))
            index += 1
    terms = [(-J, "ZZ", [q, q + 1]) for q in range(N_QUBITS - 1)] + [(-G, "X", [q]) for q in range(N_QUBITS)]
    c.hamiltonian("H", terms)
    return c


def exact_energy() -> float:
    bidiagonal = np.diag([G] * N_QUBITS) + np.diag([J] * (N_QUBITS - 1), 1)
    return float(-np.sqrt(np.linalg.eigvalsh(bidiagonal.T @ bidiagonal).clip(0)).sum())


def adjoint(c: telm.Circuit, theta: npt.NDArray[np.float64]) -> tuple[float, npt.NDArray[np.float64]]:
    values, jacobian = c.value_and_jacobian(theta)
    return float(values[0]), jacobian[0]


def parameter_shift(c: telm.Circuit, theta: npt.NDArray[np.float64]) -> tuple[float, npt.NDArray[np.float64]]:
    # Every parameter is one rotation angle exp(-i angle P / 2): the exact shift is pi/2.
    gradient = np.empty(len(theta))
    for k in range(len(theta)):
        shift = np.zeros(len(theta))
        shift[k] = np.pi / 2
        gradient[k] = (c.run(theta + shift)["H"] - c.run(theta - shift)["H"]) / 2
    return c.run(theta)["H"], gradient


def optimise(c: telm.Circuit, gradients: str, iterations: int) -> tuple[float, int, float]:
    """The energy found, the number of gradient evaluations and the wall time in seconds."""
    function = adjoint if gradients == "adjoint" else parameter_shift

    def energy_and_gradient(theta: npt.NDArray[np.float64]) -> tuple[float, npt.NDArray[np.float64]]:
        return function(c, theta)

    start = time.perf_counter()
    theta0 = np.full(c.n_params, 0.1, dtype=np.float64)
    result = minimize(energy_and_gradient, theta0, jac=True, method="L-BFGS-B", options={"maxiter": iterations})
    return float(result.fun), int(result.njev), time.perf_counter() - start


def main() -> None:
    c = ansatz()
    exact = exact_energy()
    print(f"{N_QUBITS}-qubit TFIM, J = {J}, g = {G}, {LAYERS} layers, {c.n_params} parameters")
    energy, evaluations, seconds = optimise(c, "adjoint", 300)
    print(f"adjoint gradients: energy {energy:.8f} after {evaluations} gradients in {seconds:.3f} s")
    print(f"exact (eigvalsh):  energy {exact:.8f}, relative error {abs(energy - exact) / abs(exact):.2e}")
    times = {}
    for gradients in ("adjoint", "parameter-shift"):
        energy, evaluations, seconds = optimise(c, gradients, COMPARED_ITERATIONS)
        times[gradients] = seconds
        print(f"first {COMPARED_ITERATIONS} iterations, {gradients:>15}: energy {energy:.8f}, "
              f"{evaluations} gradients in {seconds:.3f} s")
    print(f"parameter-shift / adjoint wall time: {times['parameter-shift'] / times['adjoint']:.1f}")


if __name__ == "__main__":
    main()

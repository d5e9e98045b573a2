"""The VQE ansatz of examples/vqe.py under depolarizing noise: energy and fidelity against the noise.

H = -J sum_i Z_i Z_{i+1} - g sum_i X_i on an open chain of 6 qubits, the ansatz of examples/vqe.py
(|+...+>, then layers of ZZ rotations on every bond and X rotations on every qubit). Its parameters
are optimised once without noise on the state vector. Then a `telm.NoiseModel` puts a depolarizing
channel of strength p after every gate (two-qubit depolarizing after each ZZ rotation), and for
each p the exact energy and the fidelity <psi|rho|psi> with the noiseless optimum come from the
density matrix; the energy is also estimated from 1,000 trajectories with its standard error, and
re-optimised under the noise with exact density-matrix gradients. The plot goes to noisy_vqe.png.
"""

import matplotlib

matplotlib.use("Agg")  # no display needed: the plot is written to a file

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import numpy.typing as npt  # noqa: E402
from scipy.optimize import minimize  # noqa: E402

import telm  # noqa: E402

N_QUBITS = 6
J = 1.0
G = 1.2
LAYERS = 3
STRENGTHS = [0.0, 0.001, 0.003, 0.01, 0.03]
TRAJECTORIES = 1000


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


def depolarize(p: float) -> telm.NoiseModel:
    """Depolarizing noise of strength p after every gate, on the gate's qubits."""
    def after(circuit: telm.Circuit, qubits: list[int]) -> None:
        circuit.depolarizing(qubits, p)

    return telm.NoiseModel().add(["h", "rx", "rzz"], after)


def optimise(c: telm.Circuit, theta0: npt.NDArray[np.float64], method: str, iterations: int) -> npt.NDArray[np.float64]:
    """The parameters L-BFGS-B finds from theta0 with the energy and its adjoint gradient of `method`."""
    def energy_and_gradient(theta: npt.NDArray[np.float64]) -> tuple[float, npt.NDArray[np.float64]]:
        values, jacobian = c.value_and_jacobian(theta, method=method)
        return float(values[0]), jacobian[0]

    result = minimize(energy_and_gradient, theta0, jac=True, method="L-BFGS-B", options={"maxiter": iterations})
    return np.asarray(result.x, dtype=np.float64)


def main() -> None:
    base = ansatz()
    exact = exact_energy()
    theta = optimise(base, np.full(base.n_params, 0.1), "statevector", 300)
    psi = base.statevector(theta)
    print(f"{N_QUBITS}-qubit TFIM, J = {J}, g = {G}, {LAYERS} layers, {base.n_params} parameters")
    print(f"noiseless optimum: energy {base.run(theta)['H']:.8f}, exact {exact:.8f}")
    print("       p   energy    fidelity  trajectories (+- s.e.)  re-optimised")
    energies, fidelities, reoptimised = [], [], []
    for p in STRENGTHS:
        noisy = base.with_noise(depolarize(p))
        energy = noisy.run(theta, method="density_matrix")["H"]
        rho = noisy.density_matrix(theta)
        fidelity = float(np.vdot(psi, rho @ psi).real)
        rows = noisy.run_trajectories(theta, trajectories=TRAJECTORIES, seed=7)[:, 0]
        error = rows.std(ddof=1) / np.sqrt(TRAJECTORIES)
        again = noisy.run(optimise(noisy, theta, "density_matrix", 20), method="density_matrix")["H"]
        energies.append(energy)
        fidelities.append(fidelity)
        reoptimised.append(again)
        print(f"{p:8.3f} {energy:9.5f} {fidelity:9.5f} {rows.mean():12.5f} +- {error:.5f} {again:14.5f}")

    figure, (left, right) = plt.subplots(1, 2, figsize=(9, 3.5))
    left.plot(STRENGTHS, energies, "o-", label="noiseless optimum under noise")
    left.plot(STRENGTHS, reoptimised, "s--", label="re-optimised under noise")
    left.axhline(exact, color="grey", linestyle=":", label="exact ground energy")
    left.set_xlabel("depolarizing strength p")
    left.set_ylabel("energy")
    left.legend(fontsize="small")
    right.plot(STRENGTHS, fidelities, "o-")
    right.set_xlabel("depolarizing strength p")
    right.set_ylabel("fidelity with the noiseless optimum")
    figure.tight_layout()
    figure.savefig("noisy_vqe.png", dpi=120)
    print("wrote noisy_vqe.png")


if __name__ == "__main__":
    main()

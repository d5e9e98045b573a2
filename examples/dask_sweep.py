"""Energy landscape of a 12-qubit ansatz over a grid of two angles (100 x 100), on a Dask cluster.

The grid's parameter vectors are cut into chunks of rows; each chunk is one `run_batch` call on a
worker, which receives the circuit once (circuits pickle). The result is checked against one local
`run_batch` over the whole grid: the bits are identical, whatever the workers' thread counts.

    python examples/dask_sweep.py                              # a local cluster of 2 processes
    python examples/dask_sweep.py --scheduler tcp://host:8786  # an existing cluster
"""

# dask.distributed declares no types for its client and cluster.
# mypy: disable-error-code="no-untyped-call"

from __future__ import annotations

import argparse
import math

import numpy as np
import numpy.typing as npt
from dask.distributed import Client, LocalCluster

import telm


def ansatz(n_qubits: int = 12, layers: int = 2) -> telm.Circuit:
    """Two angles drive every rotation; the energy is that of a transverse-field Ising chain."""
    theta, phi = telm.Param(0), telm.Param(1)
    c = telm.Circuit(n_qubits)
    for layer in range(layers):
        for q in range(n_qubits):
            c.ry(q, theta + 0.1 * q + layer)
        for q in range(n_qubits):
            c.rz(q, phi - 0.05 * q)
        for q in range(n_qubits - 1):
            c.cx(q, q + 1)
    ising = [(-1.0, "ZZ", [q, q + 1]) for q in range(n_qubits - 1)]
    c.hamiltonian("energy", ising + [(-0.7, "X", [q]) for q in range(n_qubits)])
    return c


def grid(size: int) -> npt.NDArray[np.float64]:
    """Every (theta, phi) pair of a size x size grid over [-pi, pi]^2, theta the slower index."""
    angles = np.linspace(-math.pi, math.pi, size)
    theta, phi = np.meshgrid(angles, angles, indexing="ij")
    return np.stack([theta.ravel(), phi.ravel()], axis=1)


def sweep(client: Client, circuit: telm.Circuit, parameters: npt.NDArray[np.float64], chunk_rows: int,
          threads_per_task: int = 1) -> npt.NDArray[np.float64]:
    """`circuit.run_batch(parameters)`, one chunk of rows per Dask task."""
    [remote] = client.scatter([circuit], broadcast=True)
    chunks = [parameters[i:i + chunk_rows] for i in range(0, len(parameters), chunk_rows)]
    futures = [client.submit(telm.Circuit.run_batch, remote, chunk, threads_per_task, pure=False) for chunk in chunks]
    results: list[npt.NDArray[np.float64]] = client.gather(futures)
    return np.concatenate(results) if results else np.empty((0, len(circuit.labels)))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scheduler", help="address of a running Dask scheduler (default: a local cluster)")
    parser.add_argument("--size", type=int, default=100, help="grid points per angle")
    parser.add_argument("--qubits", type=int, default=12)
    parser.add_argument("--chunk", type=int, default=2000, help="parameter vectors per task")
    args = parser.parse_args()

    circuit = ansatz(args.qubits)
    parameters = grid(args.size)
    if args.scheduler:
        client = Client(args.scheduler)
    else:
        client = Client(LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0"))
    with client:
        distributed = sweep(client, circuit, parameters, args.chunk)
    local = circuit.run_batch(parameters)
    energies = distributed[:, 0].reshape(args.size, args.size)
    best = np.unravel_index(int(np.argmin(energies)), energies.shape)
    print(f"{len(parameters)} parameter vectors in {math.ceil(len(parameters) / args.chunk)} tasks")
    print(f"lowest energy {energies[best]:.6f} at theta = {parameters[best[0] * args.size + best[1]][0]:.4f}, "
          f"phi = {parameters[best[0] * args.size + best[1]][1]:.4f}")
    print("identical to the local run_batch:", np.array_equal(distributed, local))


if __name__ == "__main__":
    main()

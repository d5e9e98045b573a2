"""The Dask example: a parameter sweep cut into run_batch tasks on a cluster of two worker
processes gives exactly the bits of one local run_batch."""

import importlib.util
import os
import pathlib

import numpy as np
import pytest

distributed = pytest.importorskip("dask.distributed")

# Under the sanitizers every worker process runs the leak check at its exit, which reports the
# interpreter objects that dask's workers keep at shutdown (none of them ours).
pytestmark = pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                                reason="dask's worker processes are not ours to leak-check")

EXAMPLE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "dask_sweep.py"


@pytest.fixture(scope="module")
def example():
    spec = importlib.util.spec_from_file_location("dask_sweep", EXAMPLE)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0")
    with cluster, distributed.Client(cluster) as client:
        yield client


def test_sweep_on_two_worker_processes_equals_the_local_batch(example, client):
    circuit = example.ansatz(n_qubits=6, layers=2)
    parameters = example.grid(15)  # 225 rows in chunks of 40: uneven last chunk
    remote = example.sweep(client, circuit, parameters, chunk_rows=40)
    assert len(client.scheduler_info()["workers"]) == 2
    np.testing.assert_array_equal(remote, circuit.run_batch(parameters))
    assert remote.shape == (225, 1)


def test_empty_sweep(example, client):
    circuit = example.ansatz(n_qubits=3, layers=1)
    assert example.sweep(client, circuit, np.empty((0, 2)), chunk_rows=10).shape == (0, 1)

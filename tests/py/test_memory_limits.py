"""Sizes that cannot be stored are refused before anything is allocated; objects stay usable."""

import os
import subprocess
import sys

import pytest

from _telm import Circuit, GaussianState, MpsSimulator, SystemSpec

PHYSICAL = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.parametrize(
    "dims",
    [[2] * 40, [2] * 63, [2**32, 2**31], [3] * 30, [PHYSICAL]],
    ids=["40 qubits", "63 qubits", "two huge qudits", "30 qutrits", "one level per byte"],
)
def test_state_vectors_beyond_memory_raise_memory_error(dims):
    c = Circuit(SystemSpec(dims))
    c.enter_composite("block", [0])
    for call in (lambda: c.run([]), lambda: c.run_with_state([]), c.reset_state):
        with pytest.raises(MemoryError):
            call()
    # nothing was half-made: the object still answers and still refuses the same way
    assert c.n_params() == 0 and c.debug_instructions() == []
    assert c.get_layer(0) == '{"nodes":[{"id":1,"name":"block","is_composite":true,"targets":[0]}]}'
    with pytest.raises(MemoryError):
        c.run_with_state([])


@pytest.mark.parametrize("n", [PHYSICAL // 64, 2**40])
def test_mps_chains_beyond_memory_raise_memory_error(n):
    with pytest.raises(MemoryError, match=f"^an MPS of {n} qubits does not fit in memory$"):
        MpsSimulator.from_qubits(n)
    assert MpsSimulator.from_qubits(3).norm_sq() == pytest.approx(1.0)


@pytest.mark.parametrize("n", [2**40 + 1, 2**63, 2**64 - 1])
def test_mps_chains_beyond_addressing_raise_memory_error_too(n):
    with pytest.raises(MemoryError, match=f"^an MPS of {n} qubits does not fit in memory$"):
        MpsSimulator.from_qubits(n)


@pytest.mark.parametrize("n", [2**15, 2**20, 2**28, 2**29 - 1, 2**29, 2**40, 2**63, 2**64 - 1])
def test_gaussian_covariances_beyond_memory_raise_memory_error(n):
    with pytest.raises(MemoryError, match=f"^a Gaussian state of {n} modes does not fit in memory$"):
        GaussianState.vacuum(n)
    assert GaussianState.vacuum(2).n_modes() == 2


class LyingSequence:
    """Claims more elements than memory could hold; is never iterated."""

    def __len__(self):
        return 2**62

    def __getitem__(self, i):
        raise AssertionError("must not be read")


@pytest.mark.parametrize(
    "argument",
    [range(10**12), range(10**20), LyingSequence()],
    ids=["range beyond memory", "range beyond counting", "claimed length beyond memory"],
)
def test_sequences_beyond_memory_are_refused_before_reading(argument):
    c = Circuit(SystemSpec.from_qubits(1))
    c.measure("z", "z", [0])
    with pytest.raises(MemoryError, match="^sequence too long to be held in memory$"):
        c.run(argument)
    with pytest.raises(MemoryError):
        SystemSpec(argument)
    assert c.run([]) == {"z": 1.0}


# Allocations that the physical-memory check lets through but the process cannot get: the child
# interpreter limits its own address space around state vectors of 24 qubits (256 MiB each).
UNDER_ADDRESS_LIMIT = """
import re, resource, sys
from _telm import Circuit, SystemSpec

STATE = 16 << 24
def limit(extra):
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    used = int(re.search(r"VmSize:\\s+(\\d+) kB", open("/proc/self/status").read()).group(1)) * 1024
    resource.setrlimit(resource.RLIMIT_AS, (used + extra, resource.RLIM_INFINITY))

c = Circuit(SystemSpec.from_qubits(24))
c.add_gate("x", [0])
c.measure("z", "z", [0])
assert c.run_with_state([]) == {"z": -1.0}
limit(STATE // 2)  # no room for a second state next to the kept one
scenario = sys.argv[1]
if scenario == "reset_state frees first":
    c.reset_state()
    assert c.run_with_state([]) == {"z": -1.0}
elif scenario == "failed allocation says so":
    try:
        c.run([])  # a fresh state next to the kept one
    except MemoryError as error:
        assert str(error).startswith("out of memory"), repr(error)
    else:
        raise AssertionError("a second state fitted under the limit")
elif scenario == "failed reset_state leaves a usable object":
    limit(-STATE // 2)  # not even room for one state once the kept one is gone
    try:
        c.reset_state()
    except MemoryError:
        pass
    else:
        raise AssertionError("reset_state fitted without room")
    assert repr(c) == "Circuit(n_subsystems=24, n_params=0)"
    limit(2 * STATE)
    assert c.run_with_state([]) == {"z": -1.0}  # starts again from the all-zero state
print("ok")
"""


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""), reason="the sanitizers reserve the address space")
@pytest.mark.parametrize(
    "scenario", ["reset_state frees first", "failed allocation says so", "failed reset_state leaves a usable object"]
)
def test_allocations_under_an_address_space_limit(scenario):
    done = subprocess.run([sys.executable, "-c", UNDER_ADDRESS_LIMIT, scenario], capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0 and done.stdout == "ok\n", done.stderr[-2000:]

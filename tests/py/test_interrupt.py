"""Ctrl-C during a long run: the run stops with KeyboardInterrupt, like any run that fails half-way."""

import contextlib
import math
import os
import signal
import subprocess

import pytest

from _telm import Circuit, SystemSpec

QUBITS = 18
TURNS = 2000  # a few seconds per run: long enough to interrupt, short enough to finish when not


def full_turn():
    """TURNS rotations of qubit 0 by parameter 0, each followed by a CZ that acts as the identity
    (qubit 1 stays 0) but keeps the optimizer from merging the rotations; then <Z> of qubit 0."""
    c = Circuit(SystemSpec.from_qubits(QUBITS))
    for _ in range(TURNS):
        c.add_gate("rx", [0], param_index=0)
        c.add_gate("cz", [0, 1])
    c.measure("z", "z", [0])
    return c


@contextlib.contextmanager
def sigint_after(seconds, handler):
    """Has another process send SIGINT to this one after `seconds`, as a terminal does (a thread
    of this interpreter would wait for the run to give up the interpreter lock, which it never
    does). The signal is handled by `handler` inside the block and ignored once the block is left,
    so that a late signal cannot hit the test runner."""
    inside = [True]
    previous = signal.signal(signal.SIGINT, lambda *_: inside[0] and handler())
    sender = subprocess.Popen(["/bin/sh", "-c", f"sleep {seconds}; kill -INT {os.getpid()}"])
    try:
        yield
    finally:
        inside[0] = False
        sender.wait()
        signal.signal(signal.SIGINT, previous)


def interrupt():
    raise KeyboardInterrupt


def test_sigint_stops_a_run_and_the_kept_state_keeps_what_was_applied():
    c = full_turn()
    with pytest.raises(KeyboardInterrupt), sigint_after(0.2, interrupt):
        c.run_with_state([2 * math.pi / TURNS])
    # Parameter 0 makes every gate the identity, so this run reads the kept state: turned part of
    # the way, where a completed run would have come full circle back to <Z> = 1.
    z = c.run_with_state([0.0])["z"]
    assert -1.0 <= z < 1.0 - 1e-9
    c.reset_state()
    assert c.run_with_state([0.0]) == {"z": 1.0}


def test_sigint_stops_a_run_without_kept_state():
    c = full_turn()
    with pytest.raises(KeyboardInterrupt), sigint_after(0.2, interrupt):
        c.run([0.1])
    assert c.run([0.0]) == {"z": 1.0}


def test_a_handler_that_does_not_raise_lets_the_run_finish():
    c = full_turn()
    seen = []
    with sigint_after(0.2, lambda: seen.append(True)):
        z = c.run([2 * math.pi / TURNS])["z"]
    assert z == pytest.approx(1.0) and seen == [True]

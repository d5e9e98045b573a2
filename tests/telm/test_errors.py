"""Refused calls raise the exception classes of _telm, with messages naming argument and value,
and leave the circuit as it was."""

import numpy as np
import pytest

import telm

P = telm.Param


def circuit():
    c = telm.Circuit(3)
    c.rx(0, P(1))
    return c


CASES = [
    # (call, exception, words the message must contain)
    (lambda c: c.h(3), ValueError, ["'targets'", "qubit 3", "3 qubit"]),
    (lambda c: c.h(-1), ValueError, ["'targets'", "-1"]),
    (lambda c: c.h(1.0), TypeError, ["'targets'", "float"]),
    (lambda c: c.cx(1, 1), ValueError, ["'targets'", "qubit 1 given twice"]),
    (lambda c: c.gate("toffoli", [0, 1]), ValueError, ["'targets'", "'ccx'", "3 qubit(s), 2 given"]),
    (lambda c: c.gate("foo", [0]), ValueError, ["'name'", "'foo'"]),
    (lambda c: c.gate(7, [0]), TypeError, ["'name'", "int"]),
    (lambda c: c.gate("h", "01"), TypeError, ["'targets'", "str"]),
    (lambda c: c.gate("rx", [0]), ValueError, ["'angles'", "1 angle(s), 0 given"]),
    (lambda c: c.rx(0, "0.5"), TypeError, ["'angles'", "str"]),
    (lambda c: c.rx(0, P(0) * P(1)), TypeError, ["'factor'", "Param"]),
    (lambda c: c.rx(0, P(2**60)), ValueError, ["'angles'", str(2**60)]),
    (lambda c: P(-1), ValueError, ["'index'", "-1"]),
    (lambda c: P(1.5), TypeError, ["'index'", "float"]),
    (lambda c: c.unitary(np.eye(3), [0]), ValueError, ["'matrix'", "(3, 3)"]),
    (lambda c: c.unitary(np.ones((2, 2)), [0]), ValueError, ["'matrix'", "not unitary"]),
    (lambda c: c.unitary(np.eye(2), [0, 1]), ValueError, ["'matrix'", "(2, 2)", "(4, 4)"]),
    (lambda c: c.expval("z", "ZZ", [0]), ValueError, ["'terms'", "'ZZ'", "2 letter(s) for 1 target(s)"]),
    (lambda c: c.expval("z", "Q", [0]), ValueError, ["'terms'", "'Q'"]),
    # Letters are counted as characters, not as the bytes of their UTF-8.
    (lambda c: c.expval("z", "Z\u00e9", [0]), ValueError, ["'Z\u00e9' has 2 letter(s) for 1 target(s)"]),
    (lambda c: c.expval("z", "\u00e9", [0]), ValueError, ["'\u00e9' has a letter other than I, X, Y, Z"]),
    # A NUL does not cut the message short.
    (lambda c: c.gate("h\0x", [0]), ValueError, ["unknown gate 'h\0x'"]),
    (lambda c: c.hamiltonian("h", [(1j, "Z", [0])]), TypeError, ["'terms'", "1j"]),
    (lambda c: c.hamiltonian("h", [(1.0, "Z")]), TypeError, ["'terms'"]),
    (lambda c: c.run([0.1]), ValueError, ["'parameters'", "1 value(s) given", "reads 2"]),
    (lambda c: c.run([[0.1, 0.2]]), ValueError, ["'parameters'", "(1, 2)"]),
    (lambda c: c.run([0.1, 1j]), TypeError, ["'parameters'", "complex"]),
    (lambda c: c.probabilities([0, 0], targets=[5]), ValueError, ["'targets'", "qubit 5"]),
    (lambda c: c.sample([0, 0], shots=-1), ValueError, ["'shots'", "-1"]),
    (lambda c: c.sample([0, 0], seed=1.5), TypeError, ["'seed'", "float"]),
    (lambda c: telm.Circuit(64), ValueError, ["'n_qubits'", "64"]),
    (lambda c: telm.Circuit(-2), ValueError, ["'n_qubits'", "-2"]),
    (lambda c: telm.Circuit(50).statevector(), MemoryError, ["50 qubits", "GiB"]),
    (lambda c: telm.Circuit(45).run(), MemoryError, ["45 qubits"]),
    # integers beyond what the engine holds (64 bits; threads and fuse signed)
    (lambda c: c.h(2**64), OverflowError, ["'targets'", str(2**64), "too large"]),
    (lambda c: telm.Circuit(2**70), OverflowError, ["'n_qubits'", str(2**70), "too large"]),
    (lambda c: telm.Circuit(2, fuse=2**63), OverflowError, ["'fuse'", str(2**63)]),
    (lambda c: c.run([0, 0], threads=2**63), OverflowError, ["'threads'", str(2**63)]),
    (lambda c: c.probabilities([0, 0], targets=[0, 2**64]), OverflowError, ["'targets'", str(2**64)]),
    (lambda c: c.sample([0, 0], shots=2**70), OverflowError, ["'shots'", str(2**70), "too large"]),
    (lambda c: c.counts([0, 0], seed=2**64), OverflowError, ["'seed'", str(2**64)]),
    (lambda c: c.run([0, 0], method="mps", chi_max=2**64), OverflowError, ["'chi_max'", str(2**64)]),
    (lambda c: telm.MPS(2**64), OverflowError, ["'n_qubits'", str(2**64)]),
    (lambda c: telm.MPS(3, chi_max=2**70), OverflowError, ["'chi_max'", str(2**70)]),
    (lambda c: telm.MPS(3).h(2**64), OverflowError, ["'targets'", str(2**64)]),
    (lambda c: telm.MPS(3).sample(2**64), OverflowError, ["'shots'", str(2**64)]),
    (lambda c: telm.MPS(3).sample(10, seed=2**64), OverflowError, ["'seed'", str(2**64)]),
    (lambda c: telm.GaussianState(2**64), OverflowError, ["'n_modes'", str(2**64)]),
    (lambda c: telm.GaussianState(2).rotate(2**64, 0.1), OverflowError, ["'mode'", str(2**64)]),
    (lambda c: telm.GaussianState(2).interferometer(np.eye(1), [2**70]), OverflowError, ["'modes'", str(2**70)]),
    (lambda c: telm.GaussianState(2).fock_prob([0, 2**64]), OverflowError, ["'pattern'", str(2**64)]),
    # parameter vectors that are not real numbers
    (lambda c: c.run(None), TypeError, ["'parameters'", "NoneType"]),
    (lambda c: c.run("0.5"), TypeError, ["'parameters'", "str"]),
    (lambda c: c.run(b"01"), TypeError, ["'parameters'", "bytes"]),
    (lambda c: c.run(["0.1", "0.2"]), TypeError, ["'parameters'", "<U3"]),
    (lambda c: c.run([None, 0.2]), TypeError, ["'parameters'", "object"]),
    (lambda c: c.run([True, False]), TypeError, ["'parameters'", "bool"]),
    (lambda c: c.run(np.array([0.1, 0.2], dtype=object)), TypeError, ["'parameters'", "object"]),
    (lambda c: c.run(np.array(["2024-01-01", "2024-01-02"], dtype="datetime64[D]")), TypeError,
     ["'parameters'", "datetime64"]),
    (lambda c: c.run(np.array([1, 2], dtype="timedelta64[s]")), TypeError, ["'parameters'", "timedelta64"]),
    (lambda c: c.run(np.zeros(2, dtype=[("a", "f8")])), TypeError, ["'parameters'", "('a', '<f8')"]),
    (lambda c: c.run(np.array([b"a", b"b"])), TypeError, ["'parameters'", "S1"]),
    (lambda c: c.run(None, method="mps"), TypeError, ["'parameters'", "NoneType"]),
    (lambda c: c.run_batch([["0.1", "0.2"]]), TypeError, ["'parameters'", "<U3"]),
    (lambda c: c.statevector(np.array([True, True])), TypeError, ["'parameters'", "bool"]),
    (lambda c: c.jacobian(None), TypeError, ["'parameters'", "NoneType"]),
]


@pytest.mark.parametrize("call, error, words", CASES, ids=range(len(CASES)))
def test_refused_call(call, error, words):
    c = circuit()
    before = c.statevector([0.0, 0.3])
    with pytest.raises(error) as info:
        call(c)
    for word in words:
        assert word in str(info.value), str(info.value)
    np.testing.assert_array_equal(c.statevector([0.0, 0.3]), before)
    assert c.n_params == 2 and c.labels == []


def test_duplicate_label_is_refused():
    c = circuit()
    c.expval("z", "Z", [0])
    with pytest.raises(ValueError, match="argument 'label': 'z' is already used"):
        c.hamiltonian("z", [(1.0, "X", [1])])
    assert c.labels == ["z"]


def test_too_short_parameters_are_refused_before_anything_runs():
    c = telm.Circuit(2)
    c.h(0)
    c.rz(1, P(4))
    for call in (c.run, c.statevector, c.probabilities, c.sample, c.counts):
        with pytest.raises(ValueError, match=r"argument 'parameters': 4 value\(s\) given, the circuit reads 5"):
            call(np.zeros(4))


@pytest.mark.parametrize("rows, labels, size", [
    (2**59, 4, "576460752303423488 x 4 values"),  # the bytes overflow 64 bits
    (2**59 - 1, 3, "576460752303423487 x 3 values"),  # 2**64 - 24 bytes: no machine holds them
])
def test_results_too_large_to_hold_are_refused_before_allocating(rows, labels, size):
    c = telm.Circuit(2)
    for label in range(labels):
        c.expval(str(label), "Z", [0])
    with pytest.raises(MemoryError, match=size):
        c.run_batch(np.empty((rows, 0)))

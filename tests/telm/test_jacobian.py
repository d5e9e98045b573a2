"""Adjoint Jacobians against central finite differences and the parameter-shift rule written
here, on circuits of every parametrised gate, with merged rotations and affine angles."""

import textwrap
import time

import numpy as np
import pytest

import telm
from interrupted import interrupt_when_ready
from reference import GATES

PARAMETRISED = sorted(name for name, (_, n_angles, _) in GATES.items() if n_angles)
# Angles whose gate has eigenvalue differences 1/2 and 1 (a controlled half-angle rotation):
# their expectation values need the four-term shift rule; every other angle the two-term one.
CONTROLLED_HALF_ANGLES = {("crx", 0), ("cry", 0), ("crz", 0), ("cu3", 0), ("cu", 0)}
HAMILTONIAN = [(0.7, "XZY", [0, 1, 2]), (-1.3, "Z", [1]), (0.4, "YY", [2, 0]), (0.25, "X", [1])]


def finite_differences(circuit, p, step=1e-5):
    """Central differences of run(): (K, P)."""
    columns = []
    for i in range(len(p)):
        shift = np.zeros(len(p))
        shift[i] = step
        plus, minus = circuit.run(p + shift), circuit.run(p - shift)
        columns.append([(plus[label] - minus[label]) / (2 * step) for label in circuit.labels])
    return np.array(columns).T.reshape(len(circuit.labels), len(p))


def shifted(circuit, p, i, s):
    q = np.array(p, dtype=float)
    q[i] += s
    return np.array(list(circuit.run(q).values()))


def parameter_shift(circuit, p, four_term):
    """The exact shift rules: E(x) of frequency 1 gives (E(x + pi/2) - E(x - pi/2)) / 2; with
    frequencies 1/2 and 1, d1 (E(x + pi/2) - E(x - pi/2)) - d2 (E(x + 3 pi/2) - E(x - 3 pi/2))."""
    d1 = (np.sqrt(2) + 1) / (4 * np.sqrt(2))
    d2 = (np.sqrt(2) - 1) / (4 * np.sqrt(2))
    columns = []
    for i in range(len(p)):
        near = shifted(circuit, p, i, np.pi / 2) - shifted(circuit, p, i, -np.pi / 2)
        if i in four_term:
            far = shifted(circuit, p, i, 3 * np.pi / 2) - shifted(circuit, p, i, -3 * np.pi / 2)
            columns.append(d1 * near - d2 * far)
        else:
            columns.append(near / 2)
    return np.array(columns).T


def entangled_prefix(c):
    for q in range(c.n_qubits):
        c.h(q)
        c.rz(q, 0.3 + q)
    c.cx(0, 1)
    c.cx(1, 2)


@pytest.mark.parametrize("name", PARAMETRISED)
def test_every_parametrised_gate_matches_the_shift_rule_and_finite_differences(name):
    arity, n_angles, _ = GATES[name]
    rng = np.random.default_rng(len(name) * 31 + n_angles)
    c = telm.Circuit(3)
    entangled_prefix(c)
    targets = [[2, 0], [0, 1]] if arity == 2 else [[1], [2]]
    # Each Param enters one angle with coefficient 1, so the shift rules apply to it directly.
    c.gate(name, targets[0], *[telm.Param(a) for a in range(n_angles)])
    c.cx(2, 1)
    c.gate(name, targets[1], *[telm.Param(n_angles + a) for a in range(n_angles)])
    c.ry(0, 0.4)
    c.hamiltonian("H", HAMILTONIAN)
    c.expval("zx", "ZX", [0, 2])
    p = rng.uniform(-np.pi, np.pi, size=2 * n_angles)
    four_term = {a + copy * n_angles for copy in range(2) for a in range(n_angles) if (name, a) in CONTROLLED_HALF_ANGLES}

    values, jacobian = c.value_and_jacobian(p)
    assert jacobian.shape == (2, 2 * n_angles) and jacobian.dtype == np.float64
    np.testing.assert_allclose(values, list(c.run(p).values()), rtol=0, atol=1e-12)
    np.testing.assert_allclose(jacobian, parameter_shift(c, p, four_term), rtol=0, atol=1e-10)
    np.testing.assert_allclose(jacobian, finite_differences(c, p), rtol=0, atol=1e-8)
    assert np.abs(jacobian).max() > 1e-3  # the circuit is not trivially flat


def random_affine_angle(rng, n_params):
    i, j = (int(v) for v in rng.integers(n_params, size=2))
    kind = rng.integers(4)
    if kind == 0:
        return float(rng.uniform(-3, 3))  # constant: contributes nothing
    if kind == 1:
        return telm.Param(i)
    if kind == 2:
        return -0.75 * telm.Param(i) + 1.5
    return telm.Param(i) / 3 + 2 * telm.Param(j) - 0.2


def random_circuit(seed, optimize):
    """Every gate of the catalogue and unitaries, affine angles sharing parameters; rotations
    come in runs on one wire so that the optimizer merges them."""
    rng = np.random.default_rng(seed)
    n, n_params = 4, 5
    c = telm.Circuit(n, optimize=optimize)
    names = sorted(GATES)
    for _ in range(40):
        roll = rng.random()
        if roll < 0.05:
            targets = [int(t) for t in rng.permutation(n)[:2]]
            z = rng.normal(size=(4, 4)) + 1j * rng.normal(size=(4, 4))
            c.unitary(np.linalg.qr(z)[0], targets)
        elif roll < 0.3:
            q = int(rng.integers(n))
            axis = "rx ry rz".split()[int(rng.integers(3))]
            for _ in range(int(rng.integers(2, 4))):
                c.gate(axis, [q], random_affine_angle(rng, n_params))
        else:
            name = names[int(rng.integers(len(names)))]
            arity, n_angles, _ = GATES[name]
            targets = [int(t) for t in rng.permutation(n)[:arity]]
            c.gate(name, targets, *[random_affine_angle(rng, n_params) for _ in range(n_angles)])
    c.hamiltonian("H", [(0.5, "XXZI", [0, 1, 2, 3]), (-0.8, "YZ", [3, 1]), (1.1, "Z", [2])])
    c.expval("y0", "Y", [0])
    return c, rng.uniform(-2, 2, size=n_params)


@pytest.mark.parametrize("seed", range(6))
def test_random_circuits_of_every_gate_with_affine_angles(seed):
    optimized, p = random_circuit(seed, optimize=True)
    plain, _ = random_circuit(seed, optimize=False)
    jacobian = optimized.jacobian(p)
    np.testing.assert_allclose(jacobian, finite_differences(plain, p), rtol=0, atol=1e-8)
    # Merging rotations never changes a gradient.
    np.testing.assert_allclose(jacobian, plain.jacobian(p), rtol=0, atol=1e-12)


def test_merged_rotations_differentiate_through_every_coefficient():
    p = np.array([0.4, -1.1, 0.9])
    circuits = []
    for optimize in (True, False):
        c = telm.Circuit(2, optimize=optimize)
        c.h(0)
        c.ry(0, telm.Param(0))
        c.ry(0, 2 * telm.Param(1) + 0.3)
        c.ry(0, -telm.Param(0) + 0.5 * telm.Param(2))  # Param(0) cancels from the merged angle
        c.x(1)
        c.x(1)
        c.rz(1, telm.Param(2))
        c.cx(0, 1)
        c.expval("z0", "Z", [0])
        c.expval("y1", "Y", [1])
        circuits.append(c)
    merged, plain = circuits
    theta = 2 * p[1] + 0.3 + 0.5 * p[2]
    # <Z> after H then RX(theta) is -sin(theta) ... measured after the CNOT, which keeps Z on 0.
    expected_z0 = [0.0, -2 * np.cos(theta), -0.5 * np.cos(theta)]
    np.testing.assert_allclose(merged.jacobian(p)[0], expected_z0, atol=1e-12)
    np.testing.assert_allclose(merged.jacobian(p), plain.jacobian(p), atol=1e-12)
    np.testing.assert_allclose(merged.jacobian(p), finite_differences(plain, p), atol=1e-8)


def test_a_hamiltonian_differentiates_as_the_weighted_sum_of_its_terms():
    terms = [(0.3, "XX", [0, 1]), (-1.2, "ZIY", [2, 1, 0]), (0.8, "YZ", [1, 2]), (2.0, "Z", [0]), (-0.5, "ZZ", [0, 2])]
    c = telm.Circuit(3)
    rng = np.random.default_rng(3)
    for layer in range(3):
        for q in range(3):
            c.u3(q, telm.Param(3 * layer + q), 0.2 * telm.Param(q), -telm.Param(8 - q))
        c.rzz(layer % 3, (layer + 1) % 3, telm.Param(layer))
    c.hamiltonian("H", terms)
    for k, term in enumerate(terms):
        c.hamiltonian(f"t{k}", [(1.0, term[1], term[2])])
    p = rng.uniform(-2, 2, size=9)
    values, jacobian = c.value_and_jacobian(p)
    weights = np.array([t[0] for t in terms])
    np.testing.assert_allclose(jacobian[0], weights @ jacobian[1:], rtol=0, atol=1e-12)
    np.testing.assert_allclose(values[0], weights @ values[1:], rtol=0, atol=1e-12)


def test_measurements_placed_early_ignore_later_gates_and_constants_contribute_nothing():
    c = telm.Circuit(2)
    c.ry(0, telm.Param(0))
    c.expval("early", "Z", [0])
    c.ry(0, telm.Param(1))
    c.rx(1, 0.7)  # constant angle
    c.crz(0, 1, 1.3)
    c.expval("late", "Z", [0])
    p = np.array([0.3, 0.5, 9.0])  # longer than n_params: the extra column is zero
    jacobian = c.jacobian(p)
    np.testing.assert_allclose(jacobian, [[-np.sin(0.3), 0, 0], [-np.sin(0.8), -np.sin(0.8), 0]], atol=1e-12)


@pytest.mark.parametrize(
    "build, shape",
    [
        (lambda c: None, (0, 2)),  # no labels
        (lambda c: c.expval("x", "X", [0]), (1, 2)),
    ],
)
def test_shapes_without_labels_or_parameters(build, shape):
    c = telm.Circuit(1)
    c.rx(0, 0.5)
    build(c)
    assert c.jacobian([0.0, 0.0]).shape == shape
    assert c.jacobian().shape == (shape[0], 0)
    assert c.jacobian_batch(np.zeros((3, 2))).shape == (3, *shape)


@pytest.mark.parametrize("threads", [1, 3])
def test_batch_rows_equal_single_jacobians_on_any_number_of_threads(threads):
    c, _ = random_circuit(5, optimize=True)
    rows = np.random.default_rng(0).uniform(-2, 2, size=(7, 5))
    batch = c.jacobian_batch(rows, threads=threads)
    assert batch.shape == (7, 2, 5)
    for row, jacobian in zip(rows, batch):
        np.testing.assert_array_equal(jacobian, c.jacobian(row))


@pytest.mark.parametrize(
    "call, parameters, error, message",
    [
        ("jacobian", [0.1], ValueError, "argument 'parameters': 1 value(s) given, the circuit reads 2"),
        ("jacobian", [[0.1, 0.2]], ValueError, "argument 'parameters': expected a 1-D array, got shape (1, 2)"),
        ("value_and_jacobian", [0.1j, 0.2], TypeError, "argument 'parameters': expected real numbers"),
        ("jacobian_batch", [0.1, 0.2], ValueError, "argument 'parameters': expected a 2-D array, got shape (2,)"),
        ("jacobian_batch", [[0.1]], ValueError, "argument 'parameters': 1 value(s) given, the circuit reads 2"),
    ],
)
def test_bad_parameters_are_refused_naming_the_argument(call, parameters, error, message):
    c = telm.Circuit(2)
    c.cry(0, 1, telm.Param(1))
    c.expval("z", "Z", [1])
    with pytest.raises(error) as caught:
        getattr(c, call)(parameters)
    assert message in str(caught.value)



def test_threads_give_the_same_bits_and_the_values_of_run():
    # 16 qubits: four cache blocks per pass, labels joining the backward sweep at different places.
    rng = np.random.default_rng(8)
    n = 16
    c = telm.Circuit(n)
    for layer in range(3):
        for q in range(n):
            c.u3(q, telm.Param(q), 0.5 * telm.Param(q + 1) - telm.Param(layer) + 0.1, telm.Param(2 * layer))
        for q in range(layer % 2, n - 1, 2):
            c.cx(q, q + 1)
        c.ccx(0, 7, 15)
        c.expval(f"x{layer}", "XZ", [layer, n - 1 - layer])
    c.hamiltonian("H", [(0.5, "ZZ", [0, 1]), (-1.5, "Y", [9]), (0.25, "XYZ", [3, 12, 6])])
    p = rng.uniform(-2, 2, size=n + 1)
    values, jacobian = c.value_and_jacobian(p, threads=1)
    np.testing.assert_array_equal(values, list(c.run(p, threads=1).values()))
    for threads in (2, 3, 7):
        again_values, again = c.value_and_jacobian(p, threads=threads)
        np.testing.assert_array_equal(again, jacobian)
        np.testing.assert_array_equal(again_values, values)
        np.testing.assert_array_equal(c.jacobian(p, threads=threads), jacobian)
    np.testing.assert_allclose(jacobian[:, :4], finite_differences(c, p)[:, :4], rtol=0, atol=1e-7)


def test_ctrl_c_interrupts_a_long_jacobian():
    # The child differentiates for many seconds; SIGINT must end it with KeyboardInterrupt.
    child = textwrap.dedent("""
        import time, numpy as np, telm
        c = telm.Circuit(20, optimize=False)
        for layer in range(60):
            for q in range(20):
                c.ry(q, telm.Param(20 * layer + q))
            for q in range(19):
                c.cx(q, q + 1)
        for q in range(4):
            c.expval(f"z{q}", "Z", [q])
        p = np.full(1200, 0.1)
        print("ready", flush=True)
        start = time.perf_counter()
        try:
            c.value_and_jacobian(p, threads=1)
        except KeyboardInterrupt:
            print("interrupted %.3f" % (time.perf_counter() - start), flush=True)
    """)
    out = interrupt_when_ready(child, wait=1.5, timeout=60)
    assert out.startswith("interrupted"), out

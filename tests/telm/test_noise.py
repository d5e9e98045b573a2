"""Noisy circuits against a dense numpy reference: channels alone and in random circuits, exact on the
density matrix and within a few standard errors by trajectories; read-out errors; sampling;
threads; gradients; noiseless circuits alike with every method."""

import mpmath
import numpy as np
import pytest

import telm
from noise_reference import CHANNELS, confusion, evolve, expectation, pure, read_distribution
from reference import GATES, random_unitary

EXACT = 1e-12


def add(c, op):
    """Adds one reference op to a telm circuit."""
    kind = op[0]
    if kind == "gate":
        _, name, targets, angles = op
        values = [a if np.isscalar(a) else a[0] + a[1] * telm.Param(a[2]) for a in angles]
        c.gate(name, targets, *values)
    elif kind == "unitary":
        c.unitary(op[1], op[2])
    elif kind == "kraus":
        c.kraus(op[1], op[2])
    else:
        name, strengths, targets = op
        if name == "depolarizing":
            c.depolarizing(targets, *strengths)
        else:
            getattr(c, name)(targets[0], *strengths)


def terms_of(n):
    """Measurements that see populations and coherences: every Z, an X and a Y chain, a Hamiltonian."""
    terms = {f"z{q}": [(1.0, "Z", [q])] for q in range(n)}
    terms["x"] = [(1.0, "X" * n, list(range(n)))]
    terms["y0"] = [(1.0, "Y", [0])]
    if n > 1:
        terms["H"] = [(0.7, "ZZ", [0, n - 1]), (-0.4, "XY", [0, 1]), (0.3, "X", [n - 1])]
    return terms


def build(n, ops, fuse=True):
    c = telm.Circuit(n, fuse=fuse)
    for op in ops:
        add(c, op)
    for label, terms in terms_of(n).items():
        c.hamiltonian(label, terms)
    return c


def exact_values(n, ops, params=()):
    rho = evolve(n, ops, params)
    return rho, np.array([expectation(rho, terms, n) for terms in terms_of(n).values()])


def random_kraus(k, count, rng):
    """A random trace-preserving Kraus set: the blocks of an isometry's columns."""
    isometry = random_unitary(k + 2, rng)[:, : 2**k] if count == 4 else np.linalg.qr(
        rng.normal(size=(count * 2**k, 2**k)) + 1j * rng.normal(size=(count * 2**k, 2**k)))[0]
    return [isometry[i * 2**k:(i + 1) * 2**k] for i in range(count)]


def random_channel(n, rng):
    one = int(rng.integers(n))
    two = [int(q) for q in rng.permutation(n)[:2]]
    choices = [
        ("depolarizing", [float(rng.uniform(0, 0.3))], [one]),
        ("bit_flip", [float(rng.uniform(0, 0.3))], [one]),
        ("phase_flip", [float(rng.uniform(0, 0.3))], [one]),
        ("pauli_channel", [0.05, 0.02, 0.1], [one]),
        ("amplitude_damping", [float(rng.uniform(0, 0.4))], [one]),
        ("phase_damping", [float(rng.uniform(0, 0.4))], [one]),
        ("thermal_relaxation", [50.0, 70.0, float(rng.uniform(0, 20))], [one]),
        ("kraus", random_kraus(1, 3, rng), [one]),
    ]
    if n > 1:
        choices += [("depolarizing", [float(rng.uniform(0, 0.2))], two), ("kraus", random_kraus(2, 2, rng), two)]
    return choices[int(rng.integers(len(choices)))]


def random_ops(n, count, seed, channel_share=0.3):
    """A replayable random noisy circuit: gates of the catalogue with affine angles, unitaries, channels."""
    rng = np.random.default_rng(seed)
    names = [g for g in GATES if GATES[g][0] <= n]
    ops = []
    for _ in range(count):
        draw = rng.random()
        if draw < channel_share:
            ops.append(random_channel(n, rng))
        elif draw < channel_share + 0.05:
            k = int(rng.integers(1, min(n, 3) + 1))
            ops.append(("unitary", random_unitary(k, rng), [int(t) for t in rng.permutation(n)[:k]]))
        else:
            name = names[int(rng.integers(len(names)))]
            arity, n_angles, _ = GATES[name]
            angles = [(float(rng.uniform(-1, 1)), float(rng.uniform(-2, 2)), int(rng.integers(3)))
                      for _ in range(n_angles)]
            ops.append(("gate", name, [int(t) for t in rng.permutation(n)[:arity]], angles))
    return ops


def within_standard_errors(rows, exact, sigmas=5.0):
    mean = rows.mean(axis=0)
    error = rows.std(axis=0, ddof=1) / np.sqrt(len(rows))
    assert np.all(np.abs(mean - exact) <= sigmas * error + 1e-12), (mean, exact, error)


# A state with populations and coherences on every qubit, then the channel.
PREPARED = [("unitary", random_unitary(3, np.random.default_rng(5)), [0, 1, 2])]

CHANNEL_CASES = [
    ("depolarizing", [0.2], [1]),
    ("depolarizing", [0.75], [2]),
    ("depolarizing", [0.3], [2, 0]),
    ("depolarizing", [1.0], [0, 1]),
    ("bit_flip", [0.15], [0]),
    ("phase_flip", [0.4], [2]),
    ("pauli_channel", [0.1, 0.2, 0.05], [1]),
    ("pauli_channel", [0.0, 0.0, 1.0], [0]),
    ("amplitude_damping", [0.3], [1]),
    ("amplitude_damping", [1.0], [2]),
    ("phase_damping", [0.6], [0]),
    ("thermal_relaxation", [50e-6, 70e-6, 10e-6], [1]),
    ("thermal_relaxation", [50e-6, 100e-6, 30e-6], [2]),
    ("thermal_relaxation", [50e-6, 20e-6, 5e-6], [0]),
    ("kraus", random_kraus(1, 3, np.random.default_rng(1)), [2]),
    ("kraus", random_kraus(2, 4, np.random.default_rng(2)), [2, 0]),
]


@pytest.mark.parametrize("channel", CHANNEL_CASES, ids=lambda op: f"{op[0]}{op[2]}")
def test_every_channel_alone_matches_the_reference(channel):
    ops = PREPARED + [channel]
    rho, exact = exact_values(3, ops)
    c = build(3, ops)
    assert np.max(np.abs(c.density_matrix() - rho)) < EXACT
    assert np.allclose(list(c.run(method="density_matrix").values()), exact, atol=EXACT, rtol=0)
    assert np.allclose(c.probabilities(method="density_matrix"), np.diag(rho).real, atol=EXACT, rtol=0)
    within_standard_errors(c.run_trajectories(trajectories=4000, seed=3), exact)


@pytest.mark.parametrize("n, seed", [(1, 0), (2, 1), (3, 2), (4, 3), (5, 4), (6, 5), (6, 6)])
def test_random_noisy_circuits_match_the_reference(n, seed):
    ops = random_ops(n, 40, seed)
    params = np.random.default_rng(seed).uniform(-2, 2, 3)
    rho, exact = exact_values(n, ops, params)
    c = build(n, ops)
    assert np.max(np.abs(c.density_matrix(params) - rho)) < EXACT
    assert np.allclose(list(c.run(params, method="density_matrix").values()), exact, atol=EXACT, rtol=0)
    targets = [n - 1, 0] if n > 1 else [0]
    marginal = np.einsum("ii->i", rho).real.reshape((2,) * n).transpose(targets + [q for q in range(n) if q not in targets])
    assert np.allclose(c.probabilities(params, targets, method="density_matrix"),
                       marginal.reshape(2 ** len(targets), -1).sum(axis=1), atol=EXACT, rtol=0)
    rows = c.run_trajectories(params, trajectories=3000, seed=seed)
    assert rows.shape == (3000, len(c.labels)) and rows.dtype == np.float64
    within_standard_errors(rows, exact)


@pytest.fixture(scope="module")
def noisy():
    """A 4-qubit circuit with every kind of channel and parameters: (circuit, parameters, exact values)."""
    ops = random_ops(4, 30, 11, channel_share=0.4)
    params = np.array([0.3, -1.1, 0.8])
    return build(4, ops), params, exact_values(4, ops, params)[1]


def test_trajectory_means_converge_as_one_over_sqrt_trajectories(noisy):
    c, params, exact = noisy
    rows = c.run_trajectories(params, trajectories=16000, seed=42)
    sigma = rows.std(axis=0)
    moving = sigma > 1e-3
    for size in (10, 40, 160):
        blocks = rows.reshape(-1, size, rows.shape[1]).mean(axis=1)
        rms = np.sqrt(((blocks - exact) ** 2).mean(axis=0))
        # The error of a mean of `size` trajectories is sigma / sqrt(size), within the spread of
        # its estimate from 100 to 1600 blocks.
        assert np.allclose(rms[moving] * np.sqrt(size) / sigma[moving], 1.0, atol=0.25), size


def test_trajectories_are_fixed_by_seed_and_index(noisy):
    c, params, _ = noisy
    long = c.run_trajectories(params, trajectories=300, seed=9)
    assert np.array_equal(c.run_trajectories(params, trajectories=100, seed=9), long[:100])
    assert not np.array_equal(c.run_trajectories(params, trajectories=100, seed=10), long[:100])
    mean = c.run(params, method="trajectories", trajectories=300, seed=9)
    assert list(mean) == c.labels
    assert np.allclose(list(mean.values()), long.mean(axis=0), atol=EXACT, rtol=0)
    batch = c.run_batch(np.stack([params, params * 0.5]), method="trajectories", trajectories=300, seed=9)
    assert np.allclose(batch[0], long.mean(axis=0), atol=EXACT, rtol=0)
    assert np.allclose(batch[1], c.run_trajectories(params * 0.5, trajectories=300, seed=9).mean(axis=0),
                       atol=EXACT, rtol=0)
    # Without a seed, runs differ, each drawn from a seed of its own.
    assert not np.array_equal(c.run_trajectories(params, trajectories=50), c.run_trajectories(params, trajectories=50))


def test_batches_of_density_runs_equal_one_run_per_row(noisy):
    c, params, _ = noisy
    rows = np.stack([params, -params, params + 0.25])
    batch = c.run_batch(rows, method="density_matrix")
    assert batch.shape == (3, len(c.labels))
    for row, values in zip(rows, batch):
        assert np.allclose(values, list(c.run(row, method="density_matrix").values()), atol=EXACT, rtol=0)
    jacobians = c.jacobian_batch(rows, method="density_matrix")
    assert jacobians.shape == (3, len(c.labels), len(params))
    for row, jacobian in zip(rows, jacobians):
        assert np.allclose(jacobian, c.jacobian(row, method="density_matrix"), atol=EXACT, rtol=0)


def test_density_jacobian_agrees_with_finite_differences(noisy):
    c, params, _ = noisy
    values, jacobian = c.value_and_jacobian(params, method="density_matrix")
    assert np.allclose(values, list(c.run(params, method="density_matrix").values()), atol=EXACT, rtol=0)
    assert np.array_equal(jacobian, c.jacobian(params, method="density_matrix"))
    h = 1e-5
    for p in range(len(params)):
        step = np.eye(len(params))[p] * h
        up = np.array(list(c.run(params + step, method="density_matrix").values()))
        down = np.array(list(c.run(params - step, method="density_matrix").values()))
        assert np.allclose(jacobian[:, p], (up - down) / (2 * h), atol=1e-8, rtol=0), p


def test_results_have_the_same_bits_for_one_two_and_three_threads(noisy):
    c, params, _ = noisy
    big = build(9, random_ops(9, 60, 4))  # several blocks of the density matrix's 18-qubit state
    big_params = np.array([0.2, 0.5, -0.7])

    def results(threads):
        return [
            c.density_matrix(params, threads=threads),
            c.run_trajectories(params, trajectories=64, seed=5, threads=threads),
            c.sample(params, shots=500, seed=5, threads=threads, method="trajectories"),
            c.value_and_jacobian(params, threads=threads, method="density_matrix")[1],
            big.density_matrix(big_params, threads=threads),
            big.run_batch(np.stack([big_params, -big_params]), threads=threads, method="density_matrix"),
        ]

    expected = results(1)
    for threads in (2, 3):
        for want, got in zip(expected, results(threads)):
            assert np.array_equal(want, got), threads


@pytest.mark.parametrize("n, seed", [(1, 20), (3, 21), (6, 22)])
def test_noiseless_circuits_give_the_same_values_with_every_method(n, seed):
    ops = random_ops(n, 40, seed, channel_share=0.0)
    params = np.random.default_rng(seed).uniform(-2, 2, 3)
    c = build(n, ops)
    state = c.statevector(params)
    values = np.array(list(c.run(params).values()))
    assert np.max(np.abs(c.density_matrix(params) - pure(state))) < EXACT
    assert np.allclose(list(c.run(params, method="density_matrix").values()), values, atol=EXACT, rtol=0)
    assert np.allclose(c.probabilities(params, method="density_matrix"), c.probabilities(params), atol=EXACT, rtol=0)
    assert np.allclose(c.run_trajectories(params, trajectories=5, seed=1), values, atol=EXACT, rtol=0)
    assert np.allclose(c.jacobian(params, method="density_matrix"), c.jacobian(params), atol=1e-10, rtol=0)
    assert np.array_equal(c.sample(params, shots=300, seed=4, method="density_matrix"), c.sample(params, shots=300, seed=4))


def chi_square_p_value(samples, expected):
    """The p-value of the counts of `samples` (basis-state indices) against the distribution `expected`."""
    observed = np.bincount(samples, minlength=len(expected))
    kept = expected > 1e-9
    assert observed[~kept].sum() == 0
    scaled = expected[kept] / expected[kept].sum() * observed.sum()
    # Pearson's statistic and the upper tail of its chi-square distribution, written here: importing
    # scipy.stats leaks a little memory that the sanitized run of this suite would report.
    statistic = float(np.sum((observed[kept] - scaled) ** 2 / scaled))
    return float(mpmath.gammainc((kept.sum() - 1) / 2, statistic / 2, mpmath.inf, regularized=True))


def indices(bits):
    return (bits.astype(np.int64) << np.arange(bits.shape[1] - 1, -1, -1)).sum(axis=1)


@pytest.mark.parametrize("method", ["density_matrix", "trajectories"])
def test_samples_follow_the_distribution_read_through_the_confusion_matrices(method):
    ops = PREPARED + [("amplitude_damping", [0.3], [0]), ("depolarizing", [0.2], [1, 2])]
    rho, _ = exact_values(3, ops)
    c = build(3, ops)
    c.readout_error(0, p01=0.1, p10=0.25)
    c.readout_error(2, p01=0.05, p10=0.02)
    c.readout_error(0, p01=0.2, p10=0.0)  # a second error on qubit 0: the matrices multiply
    matrices = {0: confusion(0.2, 0.0) @ confusion(0.1, 0.25), 2: confusion(0.05, 0.02)}
    expected = read_distribution(np.diag(rho).real, matrices, 3)
    samples = c.sample(shots=40000, seed=8, method=method)
    assert samples.shape == (40000, 3) and samples.dtype == np.uint8
    assert chi_square_p_value(indices(samples), expected) > 1e-4
    counts = c.counts(shots=40000, seed=8, method=method)
    assert counts == {format(int(i), "03b"): int(k) for i, k in enumerate(np.bincount(indices(samples), minlength=8)) if k}
    # Read-out errors change samples only.
    assert np.allclose(c.probabilities(method="density_matrix"), np.diag(rho).real, atol=EXACT, rtol=0)
    assert np.array_equal(c.sample(shots=100, seed=3, method=method), c.sample(shots=100, seed=3, method=method))


def test_samples_without_read_out_error_follow_the_diagonal():
    ops = random_ops(4, 30, 13, channel_share=0.4)
    params = np.array([0.1, 0.2, 0.3])
    rho, _ = exact_values(4, ops, params)
    c = build(4, ops)
    for method in ("density_matrix", "trajectories"):
        samples = c.sample(params, shots=20000, seed=2, method=method)
        assert chi_square_p_value(indices(samples), np.diag(rho).real) > 1e-4, method


def test_read_out_error_is_certain_at_probability_one():
    c = telm.Circuit(2)
    c.x(1)
    c.readout_error(0, p01=1.0, p10=0.0)
    c.readout_error(1, p01=0.0, p10=1.0)
    for method in ("density_matrix", "trajectories"):
        assert c.counts(shots=50, seed=1, method=method) == {"10": 50}


def test_noisy_circuits_and_noise_models_pickle():
    import pickle

    c = build(3, PREPARED + [("depolarizing", [0.1], [0, 2]), ("kraus", random_kraus(1, 2, np.random.default_rng(3)), [1]),
                             ("thermal_relaxation", [50.0, 60.0, 3.0], [2]), ("pauli_channel", [0.1, 0.0, 0.2], [0])])
    c.readout_error(1, 0.03, 0.04)
    copy = pickle.loads(pickle.dumps(c))
    assert copy._engine.records() == c._engine.records()
    assert np.array_equal(copy.density_matrix(), c.density_matrix())
    assert np.array_equal(copy.sample(shots=200, seed=1, method="density_matrix"),
                          c.sample(shots=200, seed=1, method="density_matrix"))
    model = telm.NoiseModel().add(["cnot", "h"], depolarize_after).add_readout(0.01, 0.02, qubits=[0])
    restored = pickle.loads(pickle.dumps(model))
    assert repr(restored) == repr(model)
    base = telm.Circuit(2)
    base.h(0)
    base.cx(0, 1)
    assert base.with_noise(restored)._engine.records() == base.with_noise(model)._engine.records()


def depolarize_after(circuit, qubits):
    circuit.depolarizing(qubits, 0.01)


@pytest.mark.parametrize(
    "record, error, message",
    [
        (("channel", "bit_flip", [1.5], [], [0]), ValueError, "argument 'p': 1.5 is not a probability"),
        (("channel", "dephase", [0.1], [], [0]), ValueError, "unknown channel 'dephase'"),
        (("channel", "kraus", [], [[1, 0, 0, 1, 0]], [0]), ValueError, "an operator of 5 entries"),
        (("channel", "kraus", [], [[0.5, 0, 0, 0.5]], [0]), ValueError, "not trace preserving"),
        (("channel", 3, [0.1], [], [0]), ValueError, "has name 3"),
        (("channel", "bit_flip", ["0.1"], [], [0]), TypeError, "argument 'strengths'"),
        (("channel", "bit_flip", [0.1], [], [0], 1), ValueError, "5 field(s), expected 4"),
        (("readout", 0, 0.1, 1.2), ValueError, "argument 'p10': 1.2 is not a probability"),
        (("readout", 5, 0.1, 0.1), ValueError, "qubit 5 out of range"),
    ],
)
def test_unpickling_refuses_a_bad_noise_record(record, error, message):
    c = telm.Circuit(2)
    with pytest.raises(error, match=None) as raised:
        c.__setstate__((2, True, [record]))
    assert message in str(raised.value)


def test_with_noise_inserts_channels_after_matching_gates_and_leaves_the_base_unchanged():
    base = telm.Circuit(3)
    base.h(0)
    base.gate("cnot", [0, 1])
    base.rx(2, telm.Param(0))
    base.cx(1, 2)
    base.unitary(np.eye(2), [2])
    base.expval("z", "Z", [2])
    records = base._engine.records()
    seen = []

    def damp(circuit, qubits):
        seen.append(qubits)
        for q in qubits:
            circuit.amplitude_damping(q, 0.1)

    model = (telm.NoiseModel()
             .add(["CX"], lambda circuit, qubits: circuit.depolarizing(qubits, 0.05))
             .add("cx", damp)
             .add(["unitary", "rx"], lambda circuit, qubits: circuit.phase_flip(qubits[0], 0.2))
             .add_readout(p01=0.01, p10=0.03))
    noisy = base.with_noise(model)
    assert base._engine.records() == records and not base._engine.noisy
    assert seen == [[0, 1], [1, 2]]

    expected = telm.Circuit(3)
    expected.h(0)
    expected.cx(0, 1)
    expected.depolarizing([0, 1], 0.05)
    expected.amplitude_damping(0, 0.1)
    expected.amplitude_damping(1, 0.1)
    expected.rx(2, telm.Param(0))
    expected.phase_flip(2, 0.2)
    expected.cx(1, 2)
    expected.depolarizing([1, 2], 0.05)
    expected.amplitude_damping(1, 0.1)
    expected.amplitude_damping(2, 0.1)
    expected.unitary(np.eye(2), [2])
    expected.phase_flip(2, 0.2)
    expected.expval("z", "Z", [2])
    for q in range(3):
        expected.readout_error(q, 0.01, 0.03)
    assert noisy._engine.records() == expected._engine.records()
    assert noisy.optimize == base.optimize and noisy.fuse == base.fuse
    assert "NoiseModel(rules=[(['cnot'], " in repr(model)


def message(error, call):
    with pytest.raises(error) as raised:
        call()
    return str(raised.value)


def test_noisy_circuits_refuse_the_pure_state_methods_naming_the_first_channel():
    c = telm.Circuit(2)
    c.h(0)
    c.amplitude_damping(1, 0.1)
    c.depolarizing([0, 1], 0.1)
    c.expval("z", "Z", [0])
    for call in (c.run, c.statevector, c.probabilities, c.jacobian, c.sample, c.counts,
                 lambda: c.run_batch(np.zeros((1, 0)))):
        text = message(ValueError, call)
        assert "amplitude_damping" in text and "depolarizing" not in text, text  # the first channel only
        assert "method='density_matrix'" in text and "method='trajectories'" in text
    only_readout = telm.Circuit(1)
    only_readout.readout_error(0, 0.1, 0.1)
    assert "read-out error on qubit 0" in message(ValueError, lambda: only_readout.sample(shots=3))


def kraus_call(operators, targets=(0,)):
    return lambda c: c.kraus(operators, list(targets))


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda c: c.bit_flip(0, 1.5), ValueError, "argument 'p': 1.5 is not a probability between 0 and 1"),
        (lambda c: c.depolarizing([0], -0.1), ValueError, "argument 'p': -0.1 is not a probability"),
        (lambda c: c.depolarizing([0, 1, 2], 0.1), ValueError, "argument 'targets': 3 qubit(s) given"),
        (lambda c: c.depolarizing([1, 1], 0.1), ValueError, "argument 'targets'"),
        (lambda c: c.phase_flip(0, float("nan")), ValueError, "argument 'p': nan is not a probability"),
        (lambda c: c.pauli_channel(0, px=0.5, pz=0.6), ValueError, "argument 'px': px + py + pz = 1.1"),
        (lambda c: c.pauli_channel(0, py=2.0), ValueError, "argument 'py': 2.0"),
        (lambda c: c.amplitude_damping(0, 1.01), ValueError, "argument 'gamma': 1.01"),
        (lambda c: c.phase_damping(5, 0.1), ValueError, "qubit 5 out of range"),
        (lambda c: c.thermal_relaxation(0, 10.0, 30.0, 1.0), ValueError, "argument 't2': 30.0 is more than 2 * t1"),
        (lambda c: c.thermal_relaxation(0, -1.0, 1.0, 1.0), ValueError, "argument 't1': -1.0"),
        (lambda c: c.thermal_relaxation(0, 1.0, 1.0, -2.0), ValueError, "argument 'time': -2.0"),
        (kraus_call([np.eye(2) * 0.5]), ValueError, "argument 'operators': sum of K^dagger K differs"),
        (kraus_call([np.eye(2), np.eye(4)]), ValueError, "argument 'operators': operator 1 has shape (4, 4), expected (2, 2)"),
        (kraus_call([np.eye(2)], (0, 1)), ValueError, "operator 0 has shape (2, 2), expected (4, 4) for 2 target(s)"),
        (kraus_call([]), ValueError, "argument 'operators': no Kraus operators"),
        (kraus_call([[[np.inf, 0], [0, 1]]]), ValueError, "not finite"),
        (kraus_call([["a", "b"]]), TypeError, "argument 'operators': operator 0"),
        (kraus_call(np.eye(2)[None], (0, 1, 2)), ValueError, "argument 'targets': 3 qubit(s) given"),
        (lambda c: c.bit_flip(0, "0.1"), TypeError, "argument 'p': expected a real number, got str"),
        (lambda c: c.amplitude_damping(0, 1j), TypeError, "argument 'gamma': expected a real number, got complex"),
        (lambda c: c.thermal_relaxation(0, 1.0, None, 1.0), TypeError, "argument 't2'"),
        (lambda c: c.readout_error(0, p01=1.5, p10=0.0), ValueError, "argument 'p01': 1.5 is not a probability"),
        (lambda c: c.readout_error(0, p01=0.0, p10=True), TypeError, "argument 'p10'"),
        (lambda c: c.run(method="density"), ValueError,
         "argument 'method': 'density' is not one of 'statevector', 'mps', 'density_matrix', 'trajectories'"),
        (lambda c: c.probabilities(method="trajectories"), ValueError,
         "argument 'method': 'trajectories' is not one of 'statevector', 'density_matrix'"),
        (lambda c: c.jacobian(method="mps"), ValueError, "'mps' is not one of 'statevector', 'density_matrix'"),
        (lambda c: c.sample(method=None), TypeError, "argument 'method': expected a str, got NoneType"),
        (lambda c: c.run(method="trajectories", trajectories=-1), ValueError, "argument 'trajectories': -1 is negative"),
        (lambda c: c.run_trajectories(seed=-1), ValueError, "argument 'seed': -1 is negative"),
        (lambda c: c.sample(shots=2, seed=2**64, method="trajectories"), OverflowError, "argument 'seed'"),
        (lambda c: c.with_noise(None), TypeError, "argument 'model': expected a telm.NoiseModel"),
        (lambda c: telm.NoiseModel().add(["cx", "hh"], print), ValueError, "argument 'gate_names': unknown gate 'hh'"),
        (lambda c: telm.NoiseModel().add([1], print), TypeError, "argument 'gate_names': expected a str, got int"),
        (lambda c: telm.NoiseModel().add("cx", None), TypeError, "argument 'callback': expected a callable"),
        (lambda c: telm.NoiseModel().add_readout(-0.1, 0.0), ValueError, "argument 'p01': -0.1 is not a probability"),
        (lambda c: c.with_noise(telm.NoiseModel().add_readout(0.1, 0.1, [4])), ValueError, "qubit 4 out of range"),
    ],
)
def test_refusals_name_the_argument_and_the_value(call, error, text):
    c = telm.Circuit(3)
    assert text in message(error, lambda: call(c))
    assert c._engine.records() == [] and not c._engine.noisy  # a refusal adds nothing


def test_density_matrices_too_large_to_hold_are_refused_before_allocating():
    c = telm.Circuit(40)
    c.depolarizing([0], 0.1)
    assert "40 qubits" in message(MemoryError, c.density_matrix)

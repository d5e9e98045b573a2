"""Sampling, conditioning and click probabilities of telm.GaussianState against exact probabilities
(`fock_prob`, `threshold_prob`) and formulas written here with numpy (hbar = 2, interleaved)."""

import itertools
import math
import statistics
import textwrap

import mpmath
import numpy as np
import pytest

import telm
from interrupted import interrupt_when_ready


def random_unitary(k, seed):
    rng = np.random.default_rng(seed)
    q, r = np.linalg.qr(rng.normal(size=(k, k)) + 1j * rng.normal(size=(k, k)))
    return q * (np.diag(r) / abs(np.diag(r)))


def boson_sampler(n, kind):
    """Squeezed light through a random interferometer: pure, lossy (mixed) or displaced and lossy."""
    g = telm.GaussianState(n)
    for m in range(n):
        g.squeeze(m, 0.5, 0.3 * m)
    g.interferometer(random_unitary(n, seed=n))
    if kind in ("mixed", "displaced"):
        for m in range(n):
            g.loss(m, 0.8, 0.05 * m)
    if kind == "displaced":
        g.displace(0, 0.4 - 0.2j)
        g.displace(n - 1, 0.3j)
    return g


# The statistics are written here rather than taken from scipy.stats, whose import leaks a little
# memory that the sanitized run of this suite would report.


def chi_square_p_value(observed, expected):
    """Pools outcomes expected fewer than 5 times into one bin, then Pearson's test: the upper tail
    of the chi-square distribution with (bins - 1) degrees of freedom at the statistic."""
    observed, expected = np.asarray(observed, float), np.asarray(expected, float)
    small = expected < 5
    obs = np.append(observed[~small], observed[small].sum())
    exp = np.append(expected[~small], expected[small].sum())
    if exp[-1] == 0:
        obs, exp = obs[:-1], exp[:-1]
    exp = exp * obs.sum() / exp.sum()
    statistic = float(np.sum((obs - exp) ** 2 / exp))
    return float(mpmath.gammainc((len(obs) - 1) / 2, statistic / 2, mpmath.inf, regularized=True))


def kolmogorov_p_value(values, distribution):
    """The one-sample Kolmogorov-Smirnov test, with the asymptotic distribution of sqrt(n) D."""
    values = np.sort(values)
    n = len(values)
    cdf = np.array([distribution.cdf(v) for v in values])
    d = max(np.max(np.arange(1, n + 1) / n - cdf), np.max(cdf - np.arange(n) / n))
    t = math.sqrt(n) * d
    return min(1.0, 2 * sum((-1) ** (k - 1) * math.exp(-2 * k * k * t * t) for k in range(1, 100)))


def binomial_z(successes, trials, p):
    return (successes - trials * p) / math.sqrt(trials * p * (1 - p))


@pytest.mark.parametrize("kind", ["pure", "mixed", "displaced"])
def test_photon_samples_follow_fock_probabilities(kind):
    g = boson_sampler(3, kind)
    cutoff, shots = 5, 6000
    samples = g.sample_photons(shots, cutoff=cutoff, seed=11)
    assert samples.shape == (shots, 3) and samples.dtype == np.int64
    patterns = list(itertools.product(range(cutoff), repeat=3))
    probabilities = np.array([g.fock_prob(list(p)) for p in patterns])
    # Rows of -1 report the shots beyond the cutoff: their share is what the patterns leave.
    beyond = np.all(samples == -1, axis=1)
    assert np.all((samples >= 0) | beyond[:, None])
    counted = {p: 0 for p in patterns}
    for row in samples[~beyond]:
        counted[tuple(row)] += 1
    observed = [counted[p] for p in patterns] + [beyond.sum()]
    expected = np.append(probabilities, max(0.0, 1.0 - probabilities.sum())) * shots
    assert chi_square_p_value(observed, expected) > 1e-3


def test_photon_samples_of_a_displaced_pure_state_follow_the_loop_hafnian():
    # Pure and displaced: the pure-state route of the loop hafnian at the last mode.
    g = boson_sampler(2, "pure")
    g.displace(1, 0.5)
    samples = g.sample_photons(5000, cutoff=7, seed=5)
    patterns = list(itertools.product(range(7), repeat=2))
    counted = {p: 0 for p in patterns}
    beyond = np.all(samples == -1, axis=1)
    for row in samples[~beyond]:
        counted[tuple(row)] += 1
    probabilities = np.array([g.fock_prob(list(p)) for p in patterns])
    observed = [counted[p] for p in patterns] + [beyond.sum()]
    expected = np.append(probabilities, max(0.0, 1.0 - probabilities.sum())) * 5000
    assert chi_square_p_value(observed, expected) > 1e-3


@pytest.mark.parametrize("kind", ["pure", "mixed", "displaced"])
def test_threshold_samples_follow_threshold_prob(kind):
    g = boson_sampler(4, kind)
    shots = 6000
    samples = g.sample_threshold(shots, seed=3)
    assert samples.shape == (shots, 4) and samples.dtype == np.uint8
    patterns = list(itertools.product((0, 1), repeat=4))
    probabilities = np.array([g.threshold_prob(list(p)) for p in patterns])
    assert math.isclose(probabilities.sum(), 1.0, abs_tol=1e-12)
    index = samples @ (1 << np.arange(3, -1, -1))
    observed = np.bincount(index, minlength=16)
    assert chi_square_p_value(observed, probabilities * shots) > 1e-3


@pytest.mark.parametrize(("kind", "cap"), [("pure", 20), ("mixed", 13), ("displaced", 13)])
def test_threshold_prob_is_the_sum_of_fock_probabilities_of_its_patterns(kind, cap):
    # Counts up to `cap` photons in all (hafnians of at most 26 rows); each pattern may miss at
    # most the tail that every count up to the cap leaves.
    g = boson_sampler(2, kind)
    summed = {}
    for a in range(cap + 1):
        for b in range(cap + 1 - a):
            key = (int(a > 0), int(b > 0))
            summed[key] = summed.get(key, 0.0) + g.fock_prob([a, b])
    tail = 1.0 - sum(summed.values())
    assert tail < 1e-4
    for pattern, total in summed.items():
        assert -1e-13 <= g.threshold_prob(list(pattern)) - total <= tail + 1e-13, pattern


def test_samples_depend_on_the_seed_only():
    g = boson_sampler(5, "displaced")
    photons = g.sample_photons(60, cutoff=6, seed=42, threads=1)
    clicks = g.sample_threshold(60, seed=42, threads=1)
    for threads in (2, 3):
        np.testing.assert_array_equal(g.sample_photons(60, cutoff=6, seed=42, threads=threads), photons)
        np.testing.assert_array_equal(g.sample_threshold(60, seed=42, threads=threads), clicks)
    # The first shots of a longer run are the same shots.
    np.testing.assert_array_equal(g.sample_threshold(100, seed=42)[:60], clicks)
    assert not np.array_equal(g.sample_threshold(60, seed=43), clicks)
    assert not np.array_equal(g.sample_threshold(60), g.sample_threshold(60))
    # Sampling reads the state: nothing changed.
    np.testing.assert_array_equal(g.sample_photons(60, cutoff=6, seed=42), photons)


def conditioned_on_homodyne(means, cov, q, value):
    """The Gaussian conditional formula of an ideal homodyne detection of quadrature q, the measured
    mode then reset to the vacuum."""
    means = means + cov[:, q] * (value - means[q]) / cov[q, q]
    cov = cov - np.outer(cov[:, q], cov[q, :]) / cov[q, q]
    mode = [q - q % 2, q - q % 2 + 1]
    means[mode] = 0.0
    cov[mode, :] = 0.0
    cov[:, mode] = 0.0
    cov[mode, mode] = 1.0
    return means, cov


@pytest.mark.parametrize(("mode", "quadrature", "value"), [(1, "x", 0.3), (0, "p", -1.2), (2, "P", 2.5)])
def test_homodyne_post_selection_follows_the_conditional_formula(mode, quadrature, value):
    g = boson_sampler(3, "displaced")
    means, cov = g.means(), g.cov()
    assert g.measure_homodyne(mode, quadrature, select=value) == value
    expected_means, expected_cov = conditioned_on_homodyne(means, cov, 2 * mode + (quadrature in "pP"), value)
    np.testing.assert_allclose(g.means(), expected_means, atol=1e-12)
    np.testing.assert_allclose(g.cov(), expected_cov, atol=1e-12)
    np.testing.assert_array_equal(g.cov(), g.cov().T)


def test_homodyne_on_a_two_mode_squeezed_vacuum_leaves_a_squeezed_partner():
    r = 0.9
    g = telm.GaussianState(2)
    g.two_mode_squeeze(0, 1, r)
    x = g.measure_homodyne(0, "x", seed=8)
    # The partner: x centred at tanh(2r) x with variance 1 / cosh(2r); p untouched at cosh(2r).
    np.testing.assert_allclose(g.means(), [0, 0, math.tanh(2 * r) * x, 0], atol=1e-12)
    np.testing.assert_allclose(g.cov(), np.diag([1, 1, 1 / math.cosh(2 * r), math.cosh(2 * r)]), atol=1e-12)


def test_homodyne_outcomes_are_normal_with_the_quadratures_moments():
    g = boson_sampler(2, "displaced")
    mean, variance = g.homodyne(1, "p")
    outcomes = []
    for seed in range(2000):
        copy = telm.GaussianState.from_moments(g.means(), g.cov())
        outcomes.append(copy.measure_homodyne(1, "p", seed=seed))
    assert kolmogorov_p_value(outcomes, statistics.NormalDist(mean, math.sqrt(variance))) > 1e-3
    again = telm.GaussianState.from_moments(g.means(), g.cov())
    assert again.measure_homodyne(1, "p", seed=7) == outcomes[7]


def test_measure_photons_conditions_on_the_vacuum_or_refuses_and_leaves_the_state():
    r = 0.6
    g = telm.GaussianState(3)
    g.two_mode_squeeze(0, 2, r)
    g.displace(1, 0.5)
    vacuum, refused = 0, 0
    for seed in range(400):
        copy = telm.GaussianState.from_moments(g.means(), g.cov())
        try:
            counts = copy.measure_photons([2], seed=seed)
        except ValueError as error:
            assert "photons were detected in modes [2]" in str(error)
            np.testing.assert_array_equal(copy.cov(), g.cov())
            refused += 1
            continue
        assert counts.tolist() == [0] and counts.dtype == np.int64
        # No photon in one arm of a twin beam: the other arm is in the vacuum too; mode 1 untouched.
        expected_means = g.means()
        expected_means[[0, 1, 4, 5]] = 0.0
        np.testing.assert_allclose(copy.means(), expected_means, atol=1e-12)
        np.testing.assert_allclose(copy.cov(), np.eye(6), atol=1e-12)
        vacuum += 1
    p_vacuum = 1 / math.cosh(r) ** 2
    assert abs(binomial_z(vacuum, 400, p_vacuum)) < 3.3  # two-sided p about 1e-3


def test_measure_photons_follows_the_vacuum_conditional_formula():
    g = boson_sampler(3, "displaced")
    means, cov = g.means(), g.cov()
    measured, rest = [4, 5, 0, 1], [2, 3]  # modes 2 and 0, in that order
    gain = cov[np.ix_(rest, measured)] @ np.linalg.inv(cov[np.ix_(measured, measured)] + np.eye(4))
    expected_cov = np.eye(6)
    expected_cov[np.ix_(rest, rest)] = cov[np.ix_(rest, rest)] - gain @ cov[np.ix_(measured, rest)]
    expected_means = np.zeros(6)
    expected_means[rest] = means[rest] - gain @ means[measured]
    seed = next(s for s in range(100) if _finds_vacuum(g, [2, 0], s))
    g.measure_photons([2, 0], seed=seed)
    np.testing.assert_allclose(g.means(), expected_means, atol=1e-12)
    np.testing.assert_allclose(g.cov(), expected_cov, atol=1e-12)


def _finds_vacuum(g, modes, seed):
    try:
        telm.GaussianState.from_moments(g.means(), g.cov()).measure_photons(modes, seed=seed)
    except ValueError:
        return False
    return True


def test_reduced_keeps_the_listed_modes_in_order():
    g = boson_sampler(4, "displaced")
    part = g.reduced([3, 1])
    index = [6, 7, 2, 3]
    assert part.n_modes == 2
    np.testing.assert_array_equal(part.means(), g.means()[index])
    np.testing.assert_array_equal(part.cov(), g.cov()[np.ix_(index, index)])
    # The marginal's probabilities are the full state's summed over the traced modes.
    total = sum(g.threshold_prob([a, 0, c, 1]) for a in (0, 1) for c in (0, 1))
    assert math.isclose(part.threshold_prob([1, 0]), total, rel_tol=1e-12)


def eigenstate():
    return telm.GaussianState.from_moments(np.zeros(2), np.diag([0.0, 1.0]))


@pytest.mark.parametrize(
    ("call", "error", "message"),
    [
        (lambda g: g.sample_photons(10, cutoff=0), ValueError, "argument 'cutoff': 0"),
        (lambda g: g.sample_photons(10, threads=0), ValueError, "argument 'threads': 0 is not between 1"),
        (lambda g: g.sample_threshold(-1), ValueError, "argument 'shots': -1 is negative"),
        (lambda g: g.sample_threshold(10, seed="a"), TypeError, "argument 'seed': expected an int, got str"),
        (lambda g: g.measure_homodyne(3, "x"), ValueError, "argument 'mode': mode 3 is out of range for 3 modes"),
        (lambda g: g.measure_homodyne(0, "q"), ValueError, "argument 'quadrature': unknown quadrature 'q'"),
        (lambda g: g.measure_homodyne(0, "x", select=math.nan), ValueError, "argument 'select': nan is not a finite"),
        (lambda g: eigenstate().measure_homodyne(0, "x"), ValueError,
         "argument 'mode': quadrature x of mode 0 has variance 0.0: an exact eigenstate"),
        (lambda g: g.measure_photons([1, 1]), ValueError, "argument 'modes': mode 1 appears twice"),
        (lambda g: g.measure_photons([]), ValueError, "argument 'modes': empty"),
        (lambda g: g.reduced([0, 5]), ValueError, "argument 'modes': mode 5 is out of range for 3 modes"),
        (lambda g: g.reduced("01"), TypeError, "argument 'modes': expected a sequence of ints, got str"),
        (lambda g: g.threshold_prob([1, 2, 0]), ValueError, "argument 'pattern': entry 1 is 2, not 0 (dark) or 1"),
        (lambda g: g.threshold_prob([1, 0]), ValueError, "argument 'pattern': 2 entries for 3 modes"),
        (lambda g: telm.GaussianState(31).threshold_prob([1] * 31), ValueError, "argument 'pattern': 31 clicks"),
    ],
)
def test_errors_name_the_argument_and_value(call, error, message):
    g = boson_sampler(3, "mixed")
    before = g.cov()
    with pytest.raises(error) as raised:
        call(g)
    assert message in str(raised.value)
    np.testing.assert_array_equal(g.cov(), before)


def test_ctrl_c_stops_sampling_within_milliseconds():
    child = textwrap.dedent("""
        import time, telm
        g = telm.GaussianState(24)
        for m in range(24):
            g.squeeze(m, 0.8, 0.0)
            g.loss(m, 0.9, 0.0)
        for m in range(23):
            g.beamsplitter(m, m + 1, 0.7, 0.1)
        print("ready", flush=True)
        start = time.perf_counter()
        try:
            g.sample_photons(100000, cutoff=20, seed=1, threads=2)
            print("finished %.3f" % (time.perf_counter() - start), flush=True)
        except KeyboardInterrupt:
            stopped = time.perf_counter()
            print("interrupted %.3f" % (stopped - start), flush=True)
    """)
    out = interrupt_when_ready(child, wait=0.5, timeout=120)
    assert out.startswith("interrupted"), out
    assert float(out.split()[1]) < 0.5 + 0.25, out


@pytest.mark.parametrize(("sampler", "shots"), [("sample_photons", 300), ("sample_threshold", 3000)])
def test_sampling_releases_the_interpreter_lock_and_refuses_measurements_meanwhile(sampler, shots):
    import threading

    g = boson_sampler(12, "mixed")
    result = []
    worker = threading.Thread(target=lambda: result.append(getattr(g, sampler)(shots, seed=1, threads=1)))
    worker.start()
    spins, refused = 0, 0
    while worker.is_alive():
        spins += 1
        try:
            g.measure_homodyne(0, "x", select=0.0)
        except RuntimeError as error:
            assert "in use" in str(error)
            refused += 1
    worker.join()
    assert result and result[0].shape == (shots, 12)
    assert spins > 100 and refused > 0

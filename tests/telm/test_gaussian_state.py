"""telm.GaussianState against formulas written here with numpy (hbar = 2, interleaved quadratures)."""

import itertools
import math
import pickle
import textwrap
import time

import numpy as np
import pytest

import telm
from interrupted import interrupt_when_ready

# Symplectic blocks in local order (x_a, p_a[, x_b, p_b]), from each gate's action on a and b.


def rotation(phi):
    c, s = math.cos(phi), math.sin(phi)
    return np.array([[c, -s], [s, c]])


def squeezing(r, phi):
    ch, sh, c, s = math.cosh(r), math.sinh(r), math.cos(phi), math.sin(phi)
    return np.array([[ch - c * sh, -s * sh], [-s * sh, ch + c * sh]])


def passive(u):
    """The symplectic matrix of a_i -> sum_j u_ij a_j, interleaved."""
    k = u.shape[0]
    s = np.zeros((2 * k, 2 * k))
    s[0::2, 0::2] = u.real
    s[0::2, 1::2] = -u.imag
    s[1::2, 0::2] = u.imag
    s[1::2, 1::2] = u.real
    return s


def beamsplitter(theta, phi):
    t, r = math.cos(theta), np.exp(1j * phi) * math.sin(theta)
    return passive(np.array([[t, -np.conj(r)], [r, t]]))


def two_mode_squeezing(r, phi):
    # a -> a cosh r + e^(i phi) b^dag sinh r: the x/p of a get e^(i phi) (x_b - i p_b) sinh r.
    ch, sh = math.cosh(r), math.sinh(r)
    c, s = math.cos(phi) * sh, math.sin(phi) * sh
    return np.array([[ch, 0, c, s], [0, ch, s, -c], [c, s, ch, 0], [s, -c, 0, ch]])


def embed(block, modes, n):
    index = [q for m in modes for q in (2 * m, 2 * m + 1)]
    full = np.eye(2 * n)
    full[np.ix_(index, index)] = block
    return full


def random_unitary(k, seed):
    rng = np.random.default_rng(seed)
    q, r = np.linalg.qr(rng.normal(size=(k, k)) + 1j * rng.normal(size=(k, k)))
    return q * (np.diag(r) / abs(np.diag(r)))


@pytest.fixture
def busy():
    """A mixed, displaced, correlated three-mode state."""
    g = telm.GaussianState(3)
    g.squeeze(0, 0.4, 0.3)
    g.squeeze(2, -0.2, 1.1)
    g.displace(1, 0.3 - 0.5j)
    g.beamsplitter(0, 2, 0.6, 0.2)
    g.loss(1, 0.7, 0.4)
    g.two_mode_squeeze(1, 0, 0.3, -0.7)
    return g


GATES = [
    ("rotate", (1, 0.7), rotation(0.7), [1]),
    ("squeeze", (2, 0.45, 0.7), squeezing(0.45, 0.7), [2]),
    ("beamsplitter", (2, 0, 0.8, -0.4), beamsplitter(0.8, -0.4), [2, 0]),
    ("two_mode_squeeze", (0, 1, 0.45, 0.7), two_mode_squeezing(0.45, 0.7), [0, 1]),
]


@pytest.mark.parametrize("name, args, block, modes", GATES, ids=[g[0] for g in GATES])
def test_gate_is_its_symplectic_matrix(busy, name, args, block, modes):
    s = embed(block, modes, 3)
    v, d = busy.cov(), busy.means()
    getattr(busy, name)(*args)
    np.testing.assert_allclose(busy.cov(), s @ v @ s.T, atol=1e-13)
    np.testing.assert_allclose(busy.means(), s @ d, atol=1e-13)


def test_symplectic_blocks_preserve_the_symplectic_form():
    # Guards the matrices written above against sign slips: S Omega S^T = Omega.
    omega = np.kron(np.eye(2), [[0, 1], [-1, 0]])
    for _, _, block, _ in GATES:
        w = omega[: len(block), : len(block)]
        np.testing.assert_allclose(block @ w @ block.T, w, atol=1e-14)


@pytest.mark.parametrize("modes", [None, [2, 0], [1, 2, 0]])
def test_interferometer_is_the_passive_symplectic_matrix(busy, modes):
    k = 3 if modes is None else len(modes)
    u = random_unitary(k, seed=k)
    s = embed(passive(u), list(range(3)) if modes is None else modes, 3)
    v, d = busy.cov(), busy.means()
    busy.interferometer(u, modes)
    np.testing.assert_allclose(busy.cov(), s @ v @ s.T, atol=1e-13)
    np.testing.assert_allclose(busy.means(), s @ d, atol=1e-13)


def test_displacement_and_loss(busy):
    d = busy.means()
    busy.displace(2, 0.25 + 1.5j)
    np.testing.assert_allclose(busy.means() - d, [0, 0, 0, 0, 0.5, 3.0], atol=1e-15)
    v, d = busy.cov(), busy.means()
    t, nbar = 0.3, 0.6
    busy.loss(2, t, nbar)
    x = np.diag([1, 1, 1, 1, math.sqrt(t), math.sqrt(t)])
    y = np.diag([0, 0, 0, 0, 1, 1]) * (1 - t) * (2 * nbar + 1)
    np.testing.assert_allclose(busy.cov(), x @ v @ x.T + y, atol=1e-14)
    np.testing.assert_allclose(busy.means(), x @ d, atol=1e-15)


def test_purity_is_one_until_loss():
    g = telm.GaussianState(2)
    g.squeeze(0, 0.8, 0.2)
    g.two_mode_squeeze(0, 1, 0.5, 1.0)
    g.displace(1, 1 + 2j)
    assert g.purity() == pytest.approx(1.0, abs=1e-12)
    g.loss(0, 0.5)
    assert g.purity() < 0.99
    assert g.purity() == pytest.approx(1 / math.sqrt(np.linalg.det(g.cov())), rel=1e-12)


@pytest.mark.parametrize("r, phi", [(0.3, 0.0), (1.1, 0.8)])
def test_photon_statistics_of_a_squeezed_vacuum(r, phi):
    g = telm.GaussianState(1)
    g.squeeze(0, r, phi)
    assert g.mean_photon(0) == pytest.approx(math.sinh(r) ** 2, rel=1e-13)
    assert g.photon_cov()[0, 0] == pytest.approx(2 * math.sinh(r) ** 2 * math.cosh(r) ** 2, rel=1e-12)


def test_photon_statistics_of_a_coherent_state_and_a_twin_beam():
    g = telm.GaussianState(3)
    alpha = 0.6 - 1.2j
    g.displace(0, alpha)
    g.two_mode_squeeze(1, 2, 0.7)
    n = math.sinh(0.7) ** 2
    np.testing.assert_allclose([g.mean_photon(m) for m in range(3)], [abs(alpha) ** 2, n, n], rtol=1e-13)
    # Poissonian counts in mode 0; perfectly correlated thermal counts in modes 1 and 2.
    expected = np.array([[abs(alpha) ** 2, 0, 0], [0, n * (n + 1), n * (n + 1)], [0, n * (n + 1), n * (n + 1)]])
    np.testing.assert_allclose(g.photon_cov(), expected, rtol=1e-12, atol=1e-15)


def test_fidelity_of_known_pairs():
    a, b = telm.GaussianState(1), telm.GaussianState(1)
    a.displace(0, 0.3 + 0.1j)
    b.displace(0, -0.2 + 0.5j)
    assert a.fidelity(b) == pytest.approx(math.exp(-abs(0.5 - 0.4j) ** 2), rel=1e-13)
    squeezed = telm.GaussianState(1)
    squeezed.squeeze(0, 0.7)
    assert telm.GaussianState(1).fidelity(squeezed) == pytest.approx(1 / math.cosh(0.7), rel=1e-12)
    hot, warm = telm.GaussianState(1), telm.GaussianState(1)
    hot.loss(0, 0.0, 2.0)
    warm.loss(0, 0.0, 0.7)
    expected = 1 / (math.sqrt(1.7 * 3.0) - math.sqrt(0.7 * 2.0)) ** 2
    assert hot.fidelity(warm) == pytest.approx(expected, rel=1e-11)


# Fock probabilities against the textbook formula with a brute-force loop hafnian written here.


def brute_lhaf(a):
    def rec(idx):
        if not idx:
            return 1.0
        first, rest = idx[0], idx[1:]
        total = a[first, first] * rec(rest)
        for k, j in enumerate(rest):
            total += a[first, j] * rec(rest[:k] + rest[k + 1 :])
        return total

    return rec(list(range(a.shape[0])))


def brute_fock_prob(g, pattern):
    n = g.n_modes
    order = [2 * m for m in range(n)] + [2 * m + 1 for m in range(n)]
    v, mu = g.cov()[np.ix_(order, order)], g.means()[order]
    eye = np.eye(n)
    w = 0.5 * np.block([[eye, 1j * eye], [eye, -1j * eye]])
    q = w @ v @ w.conj().T + np.eye(2 * n) / 2
    qi = np.linalg.inv(q)
    a = np.block([[0 * eye, eye], [eye, 0 * eye]]) @ (np.eye(2 * n) - qi)
    beta = w @ mu
    gamma = (qi @ beta).conj()
    rows = [m for m in range(n) for _ in range(pattern[m])]
    index = rows + [m + n for m in rows]
    reduced = a[np.ix_(index, index)]
    np.fill_diagonal(reduced, gamma[index])
    prefactor = np.exp(-0.5 * (beta.conj() @ qi @ beta)).real / math.sqrt(np.linalg.det(q).real)
    return (prefactor * brute_lhaf(reduced)).real / math.prod(math.factorial(s) for s in pattern)


@pytest.mark.parametrize("pattern", [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 2, 1], [1, 1, 1], [2, 0, 1]])
def test_fock_prob_against_brute_force(busy, pattern):
    assert busy.fock_prob(pattern) == pytest.approx(brute_fock_prob(busy, pattern), rel=1e-11, abs=1e-16)


def test_fock_prob_of_a_pure_state_against_brute_force():
    g = telm.GaussianState(3)
    for m, r in enumerate([0.5, 0.3, 0.4]):
        g.squeeze(m, r, 0.2 * m)
    g.interferometer(random_unitary(3, seed=7))
    for pattern in ([1, 1, 0], [2, 1, 1], [1, 0, 1]):
        assert g.fock_prob(pattern) == pytest.approx(brute_fock_prob(g, pattern), rel=1e-11, abs=1e-16)
    g.displace(0, 0.3j)
    assert g.fock_prob([1, 1, 1]) == pytest.approx(brute_fock_prob(g, [1, 1, 1]), rel=1e-11)


@pytest.mark.parametrize("displaced", [False, True])
def test_fock_probabilities_sum_to_one(busy, displaced):
    if not displaced:
        busy = telm.GaussianState.from_moments(np.zeros(6), busy.cov())
    cutoff = 9
    probabilities = {
        s: busy.fock_prob(list(s)) for s in itertools.product(range(cutoff + 1), repeat=3) if sum(s) <= cutoff
    }
    assert min(probabilities.values()) >= -1e-15
    assert sum(probabilities.values()) == pytest.approx(1.0, abs=2e-3)
    mean = sum(p * s[0] for s, p in probabilities.items())
    assert mean == pytest.approx(busy.mean_photon(0), abs=5e-3)


def test_homodyne_and_heterodyne_read_the_moments_and_keep_nan():
    g = telm.GaussianState(2)
    g.displace(0, 0.75 - 1j)
    g.squeeze(1, 14.0)  # Var x = e^-28, below the floor
    assert g.homodyne(0, "x") == (1.5, 1.0)
    assert g.homodyne(0, "P") == (-2.0, 1.0)
    assert g.homodyne(1, "x") == (0.0, 1e-12)
    assert g.heterodyne(0) == (1.5, -2.0, 2.0, 2.0)
    g.squeeze(0, math.nan)
    assert math.isnan(g.homodyne(0, "x")[1])
    assert all(math.isnan(v) for v in g.heterodyne(0)[2:])


def test_pickle_round_trip_keeps_every_bit(busy):
    clone = pickle.loads(pickle.dumps(busy))
    assert type(clone) is telm.GaussianState and clone.n_modes == 3
    assert np.array_equal(clone.cov(), busy.cov()) and np.array_equal(clone.means(), busy.means())
    clone.rotate(0, 1.0)
    assert not np.array_equal(clone.cov(), busy.cov())


def test_readouts_are_copies(busy):
    busy.cov()[0, 0] = 99.0
    busy.means()[0] = 99.0
    assert busy.cov()[0, 0] != 99.0 and busy.means()[0] != 99.0


ERRORS = [
    (lambda g: g.rotate(3, 0.1), ValueError, "argument 'mode': mode 3 is out of range for 3 modes"),
    (lambda g: g.rotate(-1, 0.1), ValueError, "argument 'mode': -1 is negative"),
    (lambda g: g.rotate(1.0, 0.1), TypeError, "argument 'mode': expected an int, got float"),
    (lambda g: g.squeeze(0, "1"), TypeError, "argument 'r': expected a real number, got str"),
    (lambda g: g.displace(0, "1j"), TypeError, "argument 'alpha'"),
    (lambda g: g.beamsplitter(1, 1, 0.3), ValueError, "argument 'mode_b': 1 is also mode_a"),
    (lambda g: g.loss(0, 1.5), ValueError, "argument 'transmissivity': 1.5 is not in [0, 1]"),
    (lambda g: g.loss(0, math.nan), ValueError, "argument 'transmissivity': nan"),
    (lambda g: g.loss(0, 0.5, -1.0), ValueError, "argument 'nbar': -1.0"),
    (lambda g: g.interferometer(np.ones((2, 2)), [0, 1]), ValueError, "argument 'U': not unitary"),
    (lambda g: g.interferometer(np.eye(2)), ValueError, "needs 'modes'"),
    (lambda g: g.interferometer(np.eye(2), [0, 0]), ValueError, "argument 'modes': mode 0 appears twice"),
    (lambda g: g.interferometer(np.eye(3)[:2]), ValueError, "argument 'U': expected a square matrix"),
    (lambda g: g.homodyne(0, "q"), ValueError, "unknown quadrature 'q'"),
    (lambda g: g.fock_prob([1, 1]), ValueError, "argument 'pattern': 2 counts for 3 modes"),
    (lambda g: g.fock_prob([30, 0, 0]), ValueError, "60 x 60 matrix; at most 44 rows"),
    (lambda g: g.fidelity(telm.GaussianState(2)), ValueError, "argument 'other'"),
    (lambda g: g.fidelity(g.cov()), TypeError, "argument 'other'"),
    (lambda g: telm.GaussianState(0), ValueError, "argument 'n_modes'"),
    (lambda g: telm.GaussianState(2**31), MemoryError, "a Gaussian state of 2147483648 modes needs 1.476e+20 bytes"),
    (lambda g: telm.GaussianState(10**5), MemoryError, "needs 3.2e+11 bytes"),
]


@pytest.mark.parametrize("call, error, message", ERRORS)
def test_errors_name_the_argument_and_value(busy, call, error, message):
    before = busy.cov()
    with pytest.raises(error, match=message.replace("(", r"\(").replace("[", r"\[").replace("+", r"\+")):
        call(busy)
    assert np.array_equal(busy.cov(), before)


@pytest.fixture
def lossy_gbs():
    """16 modes of squeezed light through a random interferometer, with loss: 16 photons take ~1 s."""
    g = telm.GaussianState(16)
    for m in range(16):
        g.squeeze(m, 0.6)
    g.interferometer(random_unitary(16, seed=3))
    for m in range(16):
        g.loss(m, 0.9)
    return g


def test_fock_prob_releases_the_interpreter_lock_and_refuses_gates_meanwhile(lossy_gbs):
    import threading

    result = []
    worker = threading.Thread(target=lambda: result.append(lossy_gbs.fock_prob([1] * 16)))
    worker.start()
    spins, refused = 0, 0
    while worker.is_alive():
        spins += 1
        try:
            lossy_gbs.rotate(0, 0.0)
        except RuntimeError as error:
            assert "in use" in str(error)
            refused += 1
    worker.join()
    assert result and result[0] > 0
    assert spins > 100 and refused > 0


def test_ctrl_c_stops_fock_prob(lossy_gbs):
    import _thread
    import threading
    import time

    lossy_gbs.loss(0, 0.9)
    timer = threading.Timer(0.2, _thread.interrupt_main)
    start = time.monotonic()
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        lossy_gbs.fock_prob([2] * 8 + [1] * 4 + [0] * 4)  # a 40 x 40 matrix: minutes if not stopped
    timer.join()
    assert time.monotonic() - start < 30


def test_fock_prob_is_never_negative_where_it_is_exactly_zero():
    # A twin beam loses photons from mode 0 only: mode 0 never holds more than mode 1, so 15 of
    # the 36 patterns have probability exactly 0, which rounding used to leave a few ulps below.
    g = telm.GaussianState(2)
    g.two_mode_squeeze(0, 1, 0.8, 0.0)
    g.loss(0, 0.7, 0.0)
    probabilities = {(a, b): g.fock_prob([a, b]) for a in range(6) for b in range(6)}
    assert all(p >= 0.0 for p in probabilities.values()), min(probabilities.values())
    assert all(p < 1e-15 for (a, b), p in probabilities.items() if a > b)
    assert all(p > 1e-6 for (a, b), p in probabilities.items() if a <= b)


def test_ctrl_c_stops_fock_prob_while_it_prepares_many_modes():
    # On 1000 modes the set-up alone (the inverse of a 2000 x 2000 matrix) takes many seconds
    # before the hafnian starts; SIGINT must end it long before.
    child = textwrap.dedent("""
        import time, telm
        g = telm.GaussianState(1000)
        g.squeeze(0, 0.4, 0.0)
        g.loss(0, 0.8, 0.1)
        print("ready", flush=True)
        start = time.perf_counter()
        try:
            g.fock_prob([1] + [0] * 999)
            print("finished %.3f" % (time.perf_counter() - start), flush=True)
        except KeyboardInterrupt:
            print("interrupted %.3f" % (time.perf_counter() - start), flush=True)
            g.rotate(0, 0.1)  # the state takes gates again
            print("usable", flush=True)
    """)
    out = interrupt_when_ready(child, wait=0.5, timeout=300)
    assert out.startswith("interrupted"), out
    assert float(out.split()[1]) < 4.0, out
    assert out.split()[2] == "usable", out


def fidelity_50_digits(v1, v2, pure):
    """The fidelity of two undisplaced states evaluated with 50 digits, the covariances (hbar = 2)
    taken as exact: for a pure first state 1 / sqrt(det((V1 + V2) / 2)), else the mixed-state
    formula F = sqrt(det(2 (sqrt(I + (V_aux Omega)^-2 / 4) + I) V_aux) / det(W1 + W2)), W = V / 2."""
    mpmath = pytest.importorskip("mpmath")
    mpmath.mp.dps = 50
    n = v1.shape[0] // 2
    w1, w2 = mpmath.matrix(v1.tolist()) / 2, mpmath.matrix(v2.tolist()) / 2
    if pure:
        return float(1 / mpmath.sqrt(mpmath.det(w1 + w2)))
    omega = mpmath.zeros(2 * n)
    for k in range(n):
        omega[2 * k, 2 * k + 1], omega[2 * k + 1, 2 * k] = 1, -1
    total = w1 + w2
    aux = omega.T * mpmath.inverse(total) * (omega / 4 + w2 * omega * w1)
    a_inverse = mpmath.inverse(aux * omega)
    values, vectors = mpmath.eig(mpmath.eye(2 * n) + a_inverse * a_inverse / 4)
    root = vectors * mpmath.diag([mpmath.sqrt(v) for v in values]) * mpmath.inverse(vectors)
    return float(mpmath.re(mpmath.det(2 * (root + mpmath.eye(2 * n)) * aux) / mpmath.det(total)) ** 0.5)


def prepared(*operations):
    g = telm.GaussianState(2)
    for name, *args in operations:
        getattr(g, name)(*args)
    return g


@pytest.mark.parametrize(
    "a, b, pure, accuracy",
    [
        # Mixed against mixed, each with a mode close to pure: about half the digits, as documented.
        (
            prepared(("squeeze", 0, 0.6, 0.3), ("loss", 1, 0.5, 0.4), ("beamsplitter", 0, 1, 0.7, 0.2)),
            prepared(("squeeze", 1, 0.2, 0.0), ("loss", 0, 0.7, 0.1), ("loss", 1, 0.6, 0.3), ("beamsplitter", 0, 1, 0.3, 0.1)),
            False,
            1e-6,
        ),
        (
            prepared(("loss", 0, 0.4, 1.5), ("loss", 1, 0.5, 0.8)),
            prepared(("loss", 0, 0.7, 0.1), ("loss", 1, 0.6, 0.3), ("beamsplitter", 0, 1, 0.3, 0.1)),
            False,
            1e-6,
        ),
        # One of them pure: the closed form keeps every digit.
        (
            prepared(("squeeze", 0, 0.6, 0.3), ("beamsplitter", 0, 1, 0.7, 0.2)),
            prepared(("loss", 0, 0.7, 0.1), ("loss", 1, 0.6, 0.3), ("beamsplitter", 0, 1, 0.3, 0.1)),
            True,
            1e-13,
        ),
    ],
)
def test_fidelity_of_mixed_states_against_50_digits(a, b, pure, accuracy):
    exact = fidelity_50_digits(a.cov(), b.cov(), pure)
    assert a.fidelity(b) == pytest.approx(exact, rel=accuracy)
    assert b.fidelity(a) == pytest.approx(exact, rel=accuracy)

"""The GaussianState class: Gaussian optics on n modes, in phase space.

Conventions (the same as `_telm.GaussianState`): hbar = 2, so the vacuum covariance is the identity
and a = (x + i p) / 2; quadratures interleaved by mode, x0, p0, x1, p1, ...; `means()` has shape
(2n,) and `cov()` shape (2n, 2n). Gates follow Strawberry Fields' definitions, written here in those
units and that order. Every gate changes only the rows and columns of its modes: O(n) per one- or
two-mode gate, O(k^2 n) for an interferometer on k modes.

Measurements: `sample_photons` and `sample_threshold` draw exact samples without changing the state;
`measure_homodyne` and `measure_photons` draw (or post-select) an outcome and condition the state on
it; `reduced` and `threshold_prob` read the state.
"""

from __future__ import annotations

from collections.abc import Sequence
from typing import Any

import numpy as np
import numpy.typing as npt

from telm import _engine
from telm._arguments import complex_number as _complex
from telm._arguments import count as _int
from telm._arguments import real as _real
from telm._arguments import threads as _threads


class GaussianState:
    """A Gaussian state of `n_modes` bosonic modes, starting in the vacuum.

    >>> g = GaussianState(2)
    >>> g.squeeze(0, 0.5); g.beamsplitter(0, 1, np.pi / 4)
    >>> bool(np.isclose(g.mean_photon(1), np.sinh(0.5) ** 2 / 2))
    True
    """

    __slots__ = ("_engine",)

    def __init__(self, n_modes: int) -> None:
        self._engine = _engine.GaussianState(_int(n_modes, "n_modes"))

    @classmethod
    def from_moments(cls, means: npt.ArrayLike, cov: npt.ArrayLike) -> GaussianState:
        """A state with the given means (2n,) and covariance (2n, 2n), interleaved, hbar = 2. Not checked
        for being physical."""
        state = cls.__new__(cls)
        state._engine = _engine.GaussianState.from_moments(
            np.ascontiguousarray(means, dtype=np.float64), np.ascontiguousarray(cov, dtype=np.float64)
        )
        return state

    @property
    def n_modes(self) -> int:
        return self._engine.n_modes

    def __repr__(self) -> str:
        return repr(self._engine)

    def __reduce__(self) -> tuple[Any, ...]:
        return (GaussianState.from_moments, (self.means(), self.cov()))

    def __copy__(self) -> GaussianState:
        return GaussianState.from_moments(self.means(), self.cov())

    def __deepcopy__(self, memo: dict[int, Any]) -> GaussianState:
        return self.__copy__()

    # Gates

    def rotate(self, mode: int, phi: float) -> None:
        """Phase rotation R(phi) = exp(i phi a^dag a): a -> e^(i phi) a, so
        x -> x cos(phi) - p sin(phi) and p -> x sin(phi) + p cos(phi)."""
        self._engine.rotate(_int(mode, "mode"), _real(phi, "phi"))

    def squeeze(self, mode: int, r: float, phi: float = 0.0) -> None:
        """Squeezing S(r, phi) = exp(r (e^(-i phi) a^2 - e^(i phi) a^dag^2) / 2):
        a -> a cosh(r) - e^(i phi) a^dag sinh(r). With phi = 0, x is scaled by e^(-r) and p by e^(r)
        (as `_telm.GaussianState.squeeze`)."""
        self._engine.squeeze(_int(mode, "mode"), _real(r, "r"), _real(phi, "phi"))

    def displace(self, mode: int, alpha: complex) -> None:
        """Displacement D(alpha): a -> a + alpha, so x += 2 Re(alpha) and p += 2 Im(alpha)
        (hbar = 2); a coherent state |alpha> has mean photon number |alpha|^2."""
        self._engine.displace(_int(mode, "mode"), _complex(alpha, "alpha"))

    def beamsplitter(self, mode_a: int, mode_b: int, theta: float, phi: float = 0.0) -> None:
        """Beam splitter BS(theta, phi) = exp(theta (e^(i phi) a b^dag - e^(-i phi) a^dag b)):
        a -> a cos(theta) - e^(-i phi) b sin(theta), b -> e^(i phi) a sin(theta) + b cos(theta).
        theta = pi/4 is balanced; with phi = 0 it is `_telm.GaussianState.beamsplitter`."""
        self._engine.beamsplitter(_int(mode_a, "mode_a"), _int(mode_b, "mode_b"), _real(theta, "theta"), _real(phi, "phi"))

    def two_mode_squeeze(self, mode_a: int, mode_b: int, r: float, phi: float = 0.0) -> None:
        """Two-mode squeezing S2(r, phi) = exp(r (e^(i phi) a^dag b^dag - e^(-i phi) a b)):
        a -> a cosh(r) + e^(i phi) b^dag sinh(r) and b -> b cosh(r) + e^(i phi) a^dag sinh(r).
        From the vacuum each mode holds sinh(r)^2 photons on average."""
        self._engine.two_mode_squeeze(_int(mode_a, "mode_a"), _int(mode_b, "mode_b"), _real(r, "r"), _real(phi, "phi"))

    def interferometer(self, U: npt.ArrayLike, modes: Sequence[int] | None = None) -> None:
        """Passive linear optics: a_i -> sum_j U[i, j] a_j. U is n x n, or k x k acting on the k
        distinct `modes` (in the order listed). U must be unitary within 1e-9. O(k^2 n)."""
        matrix = np.ascontiguousarray(U, dtype=np.complex128)
        if matrix.ndim != 2:
            raise ValueError(f"argument 'U': expected a 2-d array, got {matrix.ndim} dimensions")
        targets = None if modes is None else [_int(m, "modes") for m in modes]
        self._engine.interferometer(matrix, targets)

    def loss(self, mode: int, transmissivity: float, nbar: float = 0.0) -> None:
        """Loss channel: the mode meets a bath of mean photon number `nbar` (0: pure loss) on a beam
        splitter of the given transmissivity T in [0, 1]: V -> X V X^T + Y with X = sqrt(T) and
        Y = (1 - T)(2 nbar + 1) on the mode's quadratures; the means shrink by sqrt(T)."""
        self._engine.loss(_int(mode, "mode"), _real(transmissivity, "transmissivity"), _real(nbar, "nbar"))

    # Read-outs: none of them changes the state or draws a sample.

    def means(self) -> npt.NDArray[np.float64]:
        """A copy of the means, shape (2n,), interleaved x0, p0, x1, p1, ..."""
        return self._engine.means()

    def cov(self) -> npt.NDArray[np.float64]:
        """A copy of the covariance matrix, shape (2n, 2n), interleaved; the vacuum's is the identity."""
        return self._engine.cov()

    def homodyne(self, mode: int, quadrature: str = "x") -> tuple[float, float]:
        """(mean, variance) of quadrature "x" or "p" of a mode. The variance is floored at 1e-12 as in
        `_telm`, except that not-a-number stays not-a-number."""
        if not isinstance(quadrature, str):
            raise TypeError(f"argument 'quadrature': expected a str, got {type(quadrature).__name__}")
        return self._engine.homodyne(_int(mode, "mode"), quadrature)

    def heterodyne(self, mode: int) -> tuple[float, float, float, float]:
        """(mean x, mean p, variance x, variance p) of a heterodyne read-out: one unit of vacuum noise
        added to each variance, floored at 1e-12, not-a-number kept."""
        return self._engine.heterodyne(_int(mode, "mode"))

    def mean_photon(self, mode: int) -> float:
        """Mean photon number of a mode: (V_xx + V_pp + x^2 + p^2) / 4 - 1/2."""
        return self._engine.mean_photon(_int(mode, "mode"))

    def photon_cov(self) -> npt.NDArray[np.float64]:
        """The n x n covariance matrix of the modes' photon numbers."""
        return self._engine.photon_cov()

    def purity(self) -> float:
        """Tr(rho^2) = 1 / sqrt(det V): 1 for pure states. O(n^3)."""
        return self._engine.purity()

    def fidelity(self, other: GaussianState) -> float:
        """Uhlmann fidelity (Tr sqrt(sqrt(rho) sigma sqrt(rho)))^2 with a state of as many modes;
        |<psi|phi>|^2 for pure states. O(n^3).

        Accuracy: when either state is pure the closed form <psi|sigma|psi> is used, within about
        1e-15 relative. Two mixed states go through the formula of Banchi, Braunstein and
        Pirandola, whose square root acts on a quantity that vanishes where a mode is pure; near
        such a mode about half the digits are lost (1e-9 to 1e-7 relative against a 50-digit
        evaluation of the same covariances). That is the conditioning of the fidelity itself: it
        depends on the square root of a mode's impurity, so a change of one rounding error
        (1e-16) in the covariance can move the exact value by about 1e-8."""
        if not isinstance(other, GaussianState):
            raise TypeError(f"argument 'other': expected a telm.GaussianState, got {type(other).__name__}")
        return self._engine.fidelity(other._engine)

    def fock_prob(self, pattern: Sequence[int]) -> float:
        """Probability of detecting pattern[i] photons in mode i (photon-number-resolving detectors on
        every mode).

        Computed in double precision without approximation as a hafnian (the loop hafnian when the
        state is displaced) of the reduced matrix of the state, by Bjorklund's recursion over index
        pairs in C++: an N x N matrix for a pure state with N photons, 2N x 2N for a mixed one, costing
        about (size/2)^2 2^(size/2) operations (16 photons: about a millisecond pure, a second mixed).
        Before it, the state's 2n x 2n matrix Q is inverted: O(n^3), about 5 s at 600 modes.
        Matrices beyond 44 rows (22 photons mixed, 44 pure; a few minutes) are refused with ValueError
        before any work. Results agree with independent hafnian algorithms to about 1e-14 relative.
        A probability that is exactly 0 may come out of the sum a few ulps below 0; it is returned
        as 0.0, so the result is never negative. The interpreter lock is released meanwhile, and
        Ctrl-C stops the computation (the inversion as well as the hafnian) within milliseconds."""
        if isinstance(pattern, (str, bytes)):
            raise TypeError("argument 'pattern': expected a sequence of ints, got str")
        counts = [_int(s, "pattern") for s in pattern]
        return self._engine.fock_prob(counts)

    def threshold_prob(self, pattern: Sequence[int]) -> float:
        """Probability of a click pattern of threshold detectors on every mode: pattern[i] is 1 when the
        detector of mode i clicks (sees at least one photon) and 0 when it stays dark.

        Exact (the Torontonian, displaced states included), as the inclusion-exclusion sum over the
        clicking modes C of the vacuum probabilities of reduced states: 2^|C| Cholesky
        factorisations of at most 2n x 2n. At most 30 clicks are computed; more are refused with
        ValueError before any work. The interpreter lock is released and Ctrl-C stops the sum."""
        if isinstance(pattern, (str, bytes)):
            raise TypeError("argument 'pattern': expected a sequence of ints, got str")
        return self._engine.threshold_prob([_int(s, "pattern") for s in pattern])

    def reduced(self, modes: Sequence[int]) -> GaussianState:
        """A new state of the listed modes (distinct, in the order listed), the others traced out:
        the means and covariance blocks of their quadratures."""
        state = GaussianState.__new__(GaussianState)
        state._engine = self._engine.reduced(_modes(modes))
        return state

    def sample_photons(
        self, shots: int = 1000, cutoff: int = 12, seed: int | None = None, threads: int | None = None
    ) -> npt.NDArray[np.int64]:
        """Exact samples of photon-number-resolving detectors on every mode; the state does not change.

        Returns an int64 array of shape (shots, n_modes): row s holds the photons counted in each mode
        at shot s. Each shot follows the chain rule over the modes: the count of mode k is drawn from
        its distribution given the counts of modes 0 .. k-1, computed from the Fock probabilities of
        the reduced state of modes 0 .. k (hafnians; loop hafnians for displaced states; the same
        code as `fock_prob`). Pure, mixed and displaced states are all exact.

        `cutoff` (>= 1) is the number of counts tried per mode, 0 .. cutoff - 1, like a Fock space of
        that dimension. Remainder policy: a shot in which some mode would hold `cutoff` photons or more
        is reported, not folded into a count: its whole row is -1. Such rows occur with probability
        1 - (sum of `fock_prob` over all patterns below the cutoff); the other rows keep the exact
        distribution. A shot reaching more photons than the hafnian computation takes (22 in a mixed
        marginal, 44 in a pure one) raises ValueError naming the shot: lower the cutoff.

        The same `seed` gives the same samples for any number of `threads` (each shot draws from its
        own counter-based stream); without a seed they differ from call to call. Shots run one per
        thread (`threads` as for circuits, default `telm.get_num_threads()`), with the interpreter lock
        released; Ctrl-C stops the call within milliseconds. Raises ValueError for cutoff 0 and
        MemoryError when the samples or the statistics of the n marginals (about 21 n^3 bytes) do not
        fit in memory."""
        return self._engine.sample_photons(
            _int(shots, "shots"), _int(cutoff, "cutoff"), _seed(seed), _threads(threads)
        )

    def sample_threshold(
        self, shots: int = 1000, seed: int | None = None, threads: int | None = None
    ) -> npt.NDArray[np.uint8]:
        """Exact samples of threshold (click) detectors on every mode; the state does not change.

        Returns a uint8 array of shape (shots, n_modes): 1 where the mode's detector clicked (at least
        one photon), 0 where it stayed dark. No cutoff: each step of the chain rule over the modes
        needs the probability that mode k stays dark given the clicks so far, an inclusion-exclusion
        sum of 2^c vacuum probabilities for c earlier clicks (see `threshold_prob`); a shot with more
        than 30 clicks raises ValueError. Seeds, threads, the interpreter lock and Ctrl-C as in
        `sample_photons`."""
        return self._engine.sample_threshold(_int(shots, "shots"), _seed(seed), _threads(threads))

    def measure_homodyne(
        self, mode: int, quadrature: str = "x", seed: int | None = None, select: float | None = None
    ) -> float:
        """Homodyne detection of quadrature "x" or "p" of a mode: draws an outcome (or takes `select`,
        post-selection), conditions the state on it and returns it (a float, hbar = 2: the vacuum's
        outcomes have variance 1).

        The other modes follow the Gaussian conditional formula for an ideal (infinitely squeezed)
        homodyne measurement, V' = V - V_q V_q^T / V_qq and means' = means + V_q (value - mean_q) / V_qq,
        its exact limit: no finite-squeezing parameter. The measured mode is left in the vacuum, as
        after a detector that absorbs the light. A quadrature with variance 0 (an exact eigenstate:
        its outcome has no probability density) is refused with ValueError and the state is left
        unchanged; so is a `select` that is not finite. The same `seed` gives the same outcome."""
        if not isinstance(quadrature, str):
            raise TypeError(f"argument 'quadrature': expected a str, got {type(quadrature).__name__}")
        chosen = None if select is None else _real(select, "select")
        return self._engine.measure_homodyne(_int(mode, "mode"), quadrature, _seed(seed), chosen)

    def measure_photons(self, modes: Sequence[int], seed: int | None = None) -> npt.NDArray[np.int64]:
        """Photon counting on the listed modes with conditioning: draws whether they hold any photon.

        A Gaussian state stays Gaussian only when no photon is found. Then the state is conditioned on
        the vacuum of those modes (V' = V - V_M (V_MM + I)^-1 V_M^T on the others, which may change
        them when they are entangled with the measured modes), the measured modes are left in the vacuum,
        and an int64 array of zeros, one per listed mode, is returned. When photons are found
        (probability 1 - P(vacuum)), ValueError says so and the state is left unchanged: use
        `sample_photons` for counts. Modes must be distinct. The same `seed` gives the same outcome."""
        return self._engine.measure_photons(_modes(modes), _seed(seed))


def _seed(seed: int | None) -> int | None:
    return None if seed is None else _int(seed, "seed")


def _modes(modes: Sequence[int]) -> list[int]:
    if isinstance(modes, (str, bytes)) or not isinstance(modes, Sequence):
        raise TypeError(f"argument 'modes': expected a sequence of ints, got {type(modes).__name__}")
    return [_int(m, "modes") for m in modes]

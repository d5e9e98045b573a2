"""Gaussian boson sampling on 8 modes with telm.GaussianState: squeezed light through a random
interferometer and a little loss, then the probabilities of detector patterns, their photon statistics,
and how far the lossy state is from the ideal one."""

import itertools

import numpy as np
import numpy.typing as npt

import telm


def random_unitary(k: int, seed: int) -> npt.NDArray[np.complex128]:
    rng = np.random.default_rng(seed)
    q, r = np.linalg.qr(rng.normal(size=(k, k)) + 1j * rng.normal(size=(k, k)))
    return np.asarray(q * (np.diag(r) / abs(np.diag(r))), dtype=np.complex128)


def main() -> None:
    n = 8
    ideal = telm.GaussianState(n)
    for mode in range(4):
        ideal.squeeze(mode, 0.6)
    ideal.interferometer(random_unitary(n, seed=1))

    lossy = telm.GaussianState.from_moments(ideal.means(), ideal.cov())
    for mode in range(n):
        lossy.loss(mode, 0.9)
    print(f"purity {ideal.purity():.3f} -> {lossy.purity():.3f}, fidelity {ideal.fidelity(lossy):.4f}")
    print("mean photons per mode:", np.round([lossy.mean_photon(m) for m in range(n)], 3))

    # The most likely collision-free patterns with 4 photons.
    patterns = [[1 if m in chosen else 0 for m in range(n)] for chosen in itertools.combinations(range(n), 4)]
    ranked = sorted(((lossy.fock_prob(p), p) for p in patterns), reverse=True)
    for probability, pattern in ranked[:3]:
        print("".join(map(str, pattern)), f"{probability:.3e}")


if __name__ == "__main__":
    main()

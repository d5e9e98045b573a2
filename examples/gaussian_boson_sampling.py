"""Gaussian boson sampling on 8 modes with telm.GaussianState: squeezed light through a random
interferometer and a little loss, then the probabilities of detector patterns, their photon statistics,
how far the lossy state is from the ideal one, and exact samples of photon-number-resolving and threshold
detectors. The distribution of the total photon number in the samples is plotted against the exact one
(summed Fock probabilities) into a PNG when matplotlib is installed.

  python examples/gaussian_boson_sampling.py [--png gaussian_boson_sampling.png] [--shots 2000]
"""

import argparse
import itertools
import math

import numpy as np
import numpy.typing as npt

import telm


def random_unitary(k: int, seed: int) -> npt.NDArray[np.complex128]:
    rng = np.random.default_rng(seed)
    q, r = np.linalg.qr(rng.normal(size=(k, k)) + 1j * rng.normal(size=(k, k)))
    return np.asarray(q * (np.diag(r) / abs(np.diag(r))), dtype=np.complex128)


def patterns_with(total: int, n: int) -> list[list[int]]:
    """Every way of placing `total` photons in n modes."""
    out = []
    for bars in itertools.combinations(range(total + n - 1), n - 1):
        edges = (-1, *bars, total + n - 1)
        out.append([edges[i + 1] - edges[i] - 1 for i in range(n)])
    return out


def total_photon_distribution(state: telm.GaussianState, largest: int) -> list[float]:
    """P(N photons in all) for N = 0 .. largest, summed over every pattern."""
    return [sum(state.fock_prob(p) for p in patterns_with(total, state.n_modes)) for total in range(largest + 1)]


def plot(exact: list[float], sampled: npt.NDArray[np.float64], shots: int, path: str) -> None:
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib is not installed: no plot")
        return
    totals = np.arange(len(exact))
    figure, axes = plt.subplots(figsize=(6, 4))
    axes.bar(totals - 0.2, exact, width=0.4, label="exact (fock_prob)")
    errors = np.sqrt(sampled * (1 - sampled) / shots)
    axes.bar(totals + 0.2, sampled, width=0.4, yerr=errors, label=f"{shots} samples")
    axes.set_xlabel("photons detected in all")
    axes.set_ylabel("probability")
    axes.set_title("Gaussian boson sampling, 8 modes")
    axes.legend()
    figure.tight_layout()
    figure.savefig(path, dpi=100)
    print(f"plot saved to {path}")


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--png", default="gaussian_boson_sampling.png")
    parser.add_argument("--shots", type=int, default=2000)
    args = parser.parse_args()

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

    # Exact samples. Counts of 6 or more in a mode would come back as rows of -1 (the cutoff's
    # remainder); the threshold detectors need no cutoff.
    samples = lossy.sample_photons(args.shots, cutoff=6, seed=7)
    clicks = lossy.sample_threshold(args.shots, seed=7)
    kept = samples[np.all(samples >= 0, axis=1)]
    print(f"{args.shots} samples, {args.shots - len(kept)} beyond the cutoff; first: {samples[0].tolist()}")
    exact_clicks = [1.0 - lossy.reduced([m]).threshold_prob([0]) for m in range(n)]
    print(f"click rate per mode: sampled {np.round(clicks.mean(axis=0), 3)}, exact {np.round(exact_clicks, 3)}")

    largest = 6
    exact = total_photon_distribution(lossy, largest)
    totals = kept.sum(axis=1)
    sampled = np.array([np.mean(totals == t) for t in range(largest + 1)]) * len(kept) / args.shots
    for total, (p, f) in enumerate(zip(exact, sampled)):
        print(f"  {total} photons: exact {p:.4f}  sampled {f:.4f}")
    spread = max(abs(p - f) / math.sqrt(max(p * (1 - p), 1e-12) / args.shots) for p, f in zip(exact, sampled))
    print(f"largest deviation: {spread:.1f} standard errors")
    plot(exact, sampled, args.shots, args.png)


if __name__ == "__main__":
    main()

"""Exact Gaussian boson sampling against The Walrus (and Strawberry Fields, which samples through it).

1. Photon-number samples: 8 modes, squeezing r = 0.5 on every mode, a random interferometer, pure and
   with loss (transmissivity 0.8 on every mode); telm.GaussianState.sample_photons against
   thewalrus.samples.hafnian_sample_state with the same cutoff (counts 0 .. cutoff - 1 per mode).
2. Threshold samples: the same on 12 modes, sample_threshold against torontonian_sample_state.
3. Strawberry Fields' Gaussian backend drawing MeasureFock / MeasureThreshold samples (one run of
   several shots), when it is installed.

Times are per sample and the ratio telm / peer, at 1 and at 2 threads (the same for everyone: telm's
`threads=`, and for The Walrus its `parallel=True` dask scheduler with two workers and numba on two
threads). The peers are far slower per sample, so they draw fewer samples; the mean photon numbers
of every sampler are printed next to the exact ones as a check. telm's time is the best of three calls; The Walrus is
warmed up (numba compiles at the first call) and timed once. Both sides use hbar = 2; The Walrus
orders quadratures x0..x(n-1), p0..p(n-1), telm interleaves them.

  bash scripts/bench.sh gaussian_sampling_peers [--quick]
"""

import argparse
import math
import os
import sys
import time

THREADS = os.environ.get("TELM_BENCH_THREADS", "")
# numba reads its thread count when first imported: fixed here from --threads via a re-executed child.
for variable in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "NUMBA_NUM_THREADS"):
    os.environ.setdefault(variable, THREADS or "1")

import numpy as np  # noqa: E402

import telm  # noqa: E402


def random_unitary(k, seed):
    rng = np.random.default_rng(seed)
    q, r = np.linalg.qr(rng.normal(size=(k, k)) + 1j * rng.normal(size=(k, k)))
    return q * (np.diag(r) / abs(np.diag(r)))


def boson_sampler(n, lossy):
    g = telm.GaussianState(n)
    for m in range(n):
        g.squeeze(m, 0.5)
    g.interferometer(random_unitary(n, seed=n))
    if lossy:
        for m in range(n):
            g.loss(m, 0.8)
    return g


def xxpp(g):
    n = g.n_modes
    order = [2 * m for m in range(n)] + [2 * m + 1 for m in range(n)]
    return g.cov()[np.ix_(order, order)], g.means()[order]


def timed(function, repeats=1):
    """The best time of `repeats` calls, and the last call's result."""
    best = math.inf
    for _ in range(repeats):
        start = time.perf_counter()
        result = function()
        best = min(best, time.perf_counter() - start)
    return best, result


def walrus_photons(g, shots, cutoff, threads):
    from thewalrus.samples import hafnian_sample_state

    cov, mean = xxpp(g)
    return hafnian_sample_state(cov, shots, mean=mean, hbar=2, cutoff=cutoff, parallel=threads > 1)


def walrus_clicks(g, shots, threads):
    from thewalrus.samples import torontonian_sample_state

    cov, mean = xxpp(g)
    return torontonian_sample_state(cov, shots, mu=mean, hbar=2, parallel=threads > 1)


def sf_samples(g, shots, kind, cutoff):
    import strawberryfields as sf

    n = g.n_modes
    program = sf.Program(n)
    with program.context as q:
        cov, mean = xxpp(g)
        sf.ops.Gaussian(cov, mean) | q
        (sf.ops.MeasureFock() if kind == "photons" else sf.ops.MeasureThreshold()) | q
    engine = sf.Engine("gaussian", backend_options={"cutoff_dim": cutoff})
    return np.asarray(engine.run(program, shots=shots).samples)


def mean_photons(samples):
    kept = samples[np.all(samples >= 0, axis=1)]
    return kept.mean(axis=0)


def row(label, telm_time, telm_shots, peer_time, peer_shots):
    mine, theirs = telm_time / telm_shots, peer_time / peer_shots
    print(f"  {label:<38} telm {mine * 1e3:9.3f} ms   peer {theirs * 1e3:9.3f} ms   ratio {mine / theirs:7.4f}")


def run(threads, quick):
    import dask

    dask.config.set(num_workers=threads, scheduler="threads")
    telm_shots = 200 if quick else 1000
    peer_shots = 10 if quick else 50
    cutoff = 12
    print(f"threads = {threads}")
    # The Walrus compiles its kernels (numba) at the first call: not timed.
    warm = boson_sampler(4, True)
    walrus_photons(warm, 2, 4, threads)
    walrus_clicks(warm, 2, threads)
    for lossy in (False, True):
        g = boson_sampler(8, lossy)
        name = "lossy" if lossy else "pure"
        t_telm, mine = timed(lambda: g.sample_photons(telm_shots, cutoff=cutoff, seed=1, threads=threads), 3)
        t_peer, theirs = timed(lambda: walrus_photons(g, peer_shots, cutoff, threads))
        row(f"photons, 8 modes, {name}, cutoff {cutoff}", t_telm, telm_shots, t_peer, peer_shots)
        exact = [g.mean_photon(m) for m in range(8)]
        print(f"    mean photons: exact {np.mean(exact):.3f}  telm {mean_photons(mine).mean():.3f}  "
              f"walrus {mean_photons(np.asarray(theirs)).mean():.3f}")
        if sf_available() and threads == 1:
            t_sf, _ = timed(lambda: sf_samples(g, peer_shots, "photons", cutoff))
            row(f"photons, 8 modes, {name}, vs SF MeasureFock", t_telm, telm_shots, t_sf, peer_shots)
    for lossy in (False, True):
        g = boson_sampler(12, lossy)
        name = "lossy" if lossy else "pure"
        t_telm, mine = timed(lambda: g.sample_threshold(telm_shots, seed=1, threads=threads), 3)
        t_peer, theirs = timed(lambda: walrus_clicks(g, peer_shots * 4, threads))
        row(f"threshold, 12 modes, {name}", t_telm, telm_shots, t_peer, peer_shots * 4)
        exact = 1 - np.mean([g.reduced([m]).threshold_prob([0]) for m in range(12)])
        print(f"    click rate: exact {exact:.3f}  telm {mine.mean():.3f}  walrus {np.asarray(theirs).mean():.3f}")
        if sf_available() and threads == 1:
            t_sf, _ = timed(lambda: sf_samples(g, peer_shots * 4, "threshold", cutoff))
            row(f"threshold, 12 modes, {name}, vs SF", t_telm, telm_shots, t_sf, peer_shots * 4)


def sf_available():
    try:
        import strawberryfields  # noqa: F401
    except ImportError:
        return False
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--threads", type=int, default=0, help="one thread count (default: 1 then 2)")
    args = parser.parse_args()
    if args.threads == 0:
        # Each thread count in its own interpreter: numba's pool is sized at import.
        import subprocess

        for threads in (1, 2):
            command = [sys.executable, __file__, "--threads", str(threads)] + (["--quick"] if args.quick else [])
            subprocess.run(command, check=True, env={**os.environ, "TELM_BENCH_THREADS": str(threads)})
        return 0
    import thewalrus

    from importlib.metadata import version

    versions = f"telm {version('telm')}, thewalrus {thewalrus.__version__}"
    if sf_available():
        import strawberryfields

        versions += f", strawberryfields {strawberryfields.__version__}"
    print(versions + f", numpy {np.__version__}")
    run(args.threads, args.quick)
    return 0


if __name__ == "__main__":
    sys.exit(main())

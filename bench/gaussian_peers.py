"""Gaussian states against Strawberry Fields and The Walrus, one thread each.

1. _telm.GaussianState: random networks of squeezers and beam splitters on 10, 100 and 1,000 modes: time
   per gate in telm and in Gaussian peers, the ratio telm/peer, and a check that the covariances agree.
2. telm.GaussianState (the package): time per gate of each kind (squeezer with phase, rotation, beam
   splitter with phase, two-mode squeezer, loss) on 10, 100 and 1,000 modes, against Strawberry Fields'
   Gaussian backend and The Walrus's matrices applied to the touched rows and columns with numpy.
3. telm.GaussianState.fock_prob of 8, 12 and 16 photons in 16 modes (squeezed light through a random
   interferometer, pure and with loss) against The Walrus's density_matrix_element (and, for the pure
   state, |pure_state_amplitude|^2), with the relative difference of the probabilities.

Peers (pip-installed; see bench_python_packages in scripts/deps.sh):
  sf-gaussian      Strawberry Fields' Gaussian backend, gate by gate
  walrus-dense     The Walrus gate matrices expanded to 2n x 2n, V <- S V S^T with numpy
  walrus-block     The Walrus gate matrices applied to the touched rows and columns only (numpy indexing)

Every figure is the best of three runs. Both peers use hbar = 2 (vacuum covariance = identity, as in telm) and order quadratures x0..x(n-1),
p0..p(n-1); telm interleaves them (x0, p0, x1, p1, ...), so telm's matrices are permuted before comparing.

  PYTHONPATH=<dir holding _telm> python bench/gaussian_peers.py [--quick]
"""

import argparse
import math
import os
import sys
import time

# One thread for everyone: numpy's BLAS and numba as well as telm (which starts none).
for variable in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "NUMBA_NUM_THREADS"):
    os.environ.setdefault(variable, "1")

import numpy as np  # noqa: E402

import _telm  # noqa: E402
import telm  # noqa: E402

SIZES = (10, 100, 1000)
# Gates timed per size: telm, and per peer (the O(n^3) dense update is capped hard at 1,000 modes).
TELM_GATES = {10: 20000, 100: 10000, 1000: 4000}
PEER_GATES = {
    "sf-gaussian": {10: 2000, 100: 500, 1000: 40},
    "walrus-dense": {10: 2000, 100: 200, 1000: 3},
    "walrus-block": {10: 2000, 100: 1000, 1000: 400},
}


def random_network(n_modes, count, seed):
    rng = np.random.default_rng(seed)
    gates = []
    for _ in range(count):
        if rng.random() < 0.3:
            gates.append(("s", int(rng.integers(n_modes)), 0, float(0.2 * (rng.random() - 0.5))))
        else:
            a, b = (int(m) for m in rng.choice(n_modes, size=2, replace=False))
            gates.append(("b", a, b, float(2 * math.pi * rng.random())))
    return gates


def run_telm(n_modes, gates):
    state = _telm.GaussianState.vacuum(n_modes)
    squeeze, beamsplitter = state.squeeze, state.beamsplitter
    start = time.perf_counter()
    for kind, a, b, value in gates:
        if kind == "s":
            squeeze(a, value)
        else:
            beamsplitter(a, b, value)
    elapsed = time.perf_counter() - start
    return elapsed, state


def telm_covariance_xxpp(state):
    n = state.n_modes()
    v = np.array(state.covariance()).reshape(2 * n, 2 * n)
    order = [2 * m for m in range(n)] + [2 * m + 1 for m in range(n)]
    return v[np.ix_(order, order)]


def run_sf(n_modes, gates):
    from strawberryfields.backends.gaussianbackend import GaussianBackend

    backend = GaussianBackend()
    backend.begin_circuit(n_modes)
    start = time.perf_counter()
    for kind, a, b, value in gates:
        if kind == "s":
            backend.squeeze(value, 0.0, a)
        else:
            backend.beamsplitter(value, 0.0, a, b)
    elapsed = time.perf_counter() - start
    return elapsed, np.asarray(backend.state().cov())


def run_walrus_dense(n_modes, gates):
    from thewalrus.symplectic import beam_splitter, expand, squeezing

    cov = np.identity(2 * n_modes)
    mean = np.zeros(2 * n_modes)
    start = time.perf_counter()
    for kind, a, b, value in gates:
        if kind == "s":
            s = expand(squeezing(value, 0.0), [a], n_modes)
        else:
            s = expand(beam_splitter(value, 0.0), [a, b], n_modes)
        cov = s @ cov @ s.T
        mean = s @ mean
    elapsed = time.perf_counter() - start
    return elapsed, cov


def run_walrus_block(n_modes, gates):
    from thewalrus.symplectic import beam_splitter, squeezing

    cov = np.identity(2 * n_modes)
    mean = np.zeros(2 * n_modes)
    start = time.perf_counter()
    for kind, a, b, value in gates:
        if kind == "s":
            s = squeezing(value, 0.0)
            index = [a, a + n_modes]
        else:
            s = beam_splitter(value, 0.0)
            index = [a, b, a + n_modes, b + n_modes]
        cov[index, :] = s @ cov[index, :]
        cov[:, index] = cov[:, index] @ s.T
        mean[index] = s @ mean[index]
    elapsed = time.perf_counter() - start
    return elapsed, cov


PEERS = {"sf-gaussian": run_sf, "walrus-dense": run_walrus_dense, "walrus-block": run_walrus_block}


PACKAGE_GATES = ("squeeze", "rotate", "beamsplitter", "two_mode_squeeze", "loss")
PACKAGE_COUNTS = {"telm": {10: 20000, 100: 10000, 1000: 2000}, "sf": {10: 2000, 100: 500, 1000: 40},
                  "walrus": {10: 2000, 100: 1000, 1000: 400}}


def package_network(kind, n_modes, count, seed):
    rng = np.random.default_rng(seed)
    out = []
    for _ in range(count):
        a, b = (int(m) for m in rng.choice(n_modes, size=2, replace=False))
        x, y = float(rng.random()), float(rng.random())
        if kind == "squeeze":
            out.append((a, 0.2 * (x - 0.5), 2 * math.pi * y))
        elif kind == "rotate":
            out.append((a, 2 * math.pi * x))
        elif kind == "loss":
            out.append((a, 0.9 + 0.1 * x))
        else:
            out.append((a, b, (2 * math.pi if kind == "beamsplitter" else 0.2) * x, 2 * math.pi * y))
    return out


def telm_package_gates(kind, n_modes, gates):
    state = telm.GaussianState(n_modes)
    apply = getattr(state, kind)
    start = time.perf_counter()
    for args in gates:
        apply(*args)
    elapsed = time.perf_counter() - start
    n = n_modes
    order = [2 * m for m in range(n)] + [2 * m + 1 for m in range(n)]
    return elapsed, state.cov()[np.ix_(order, order)]


def sf_package_gates(kind, n_modes, gates):
    from strawberryfields.backends.gaussianbackend import GaussianBackend

    backend = GaussianBackend()
    backend.begin_circuit(n_modes)
    calls = {
        "squeeze": lambda a, r, phi: backend.squeeze(r, phi, a),
        "rotate": lambda a, phi: backend.rotation(phi, a),
        "beamsplitter": lambda a, b, theta, phi: backend.beamsplitter(theta, phi, a, b),
        "loss": lambda a, t: backend.loss(t, a),
    }
    if kind not in calls:  # the Gaussian backend has no two-mode squeezer of its own
        return math.nan, None
    apply = calls[kind]
    start = time.perf_counter()
    for args in gates:
        apply(*args)
    elapsed = time.perf_counter() - start
    return elapsed, np.asarray(backend.state().cov())


def walrus_package_gates(kind, n_modes, gates):
    from thewalrus import symplectic

    cov = np.identity(2 * n_modes)
    mean = np.zeros(2 * n_modes)
    n = n_modes
    start = time.perf_counter()
    for args in gates:
        if kind == "loss":
            a, t = args
            index = [a, a + n]
            cov[index, :] *= math.sqrt(t)
            cov[:, index] *= math.sqrt(t)
            cov[index, index] += 1 - t
            mean[index] *= math.sqrt(t)
            continue
        if kind == "squeeze":
            s, index = symplectic.squeezing(args[1], args[2]), [args[0], args[0] + n]
        elif kind == "rotate":
            s, index = symplectic.rotation(args[1]), [args[0], args[0] + n]
        else:
            a, b = args[0], args[1]
            make = symplectic.beam_splitter if kind == "beamsplitter" else symplectic.two_mode_squeezing
            s, index = make(args[2], args[3]), [a, b, a + n, b + n]
        cov[index, :] = s @ cov[index, :]
        cov[:, index] = cov[:, index] @ s.T
        mean[index] = s @ mean[index]
    elapsed = time.perf_counter() - start
    return elapsed, cov


def package_gate_table(scale):
    print()
    print("telm.GaussianState, time per gate (us), best of three; max |dV| against telm")
    print(f"{'modes':>6} {'gate':>17} {'telm':>9} {'sf-gaussian':>12} {'walrus-block':>13} {'telm/fastest':>13} "
          f"{'max |dV|':>9}")
    runners = {"telm": telm_package_gates, "sf": sf_package_gates, "walrus": walrus_package_gates}
    for n in SIZES:
        for kind in PACKAGE_GATES:
            times, covs = {}, {}
            for name, run in runners.items():
                count = max(5, int(PACKAGE_COUNTS[name][n] * scale))
                gates = package_network(kind, n, count, seed=n)
                runs = [run(kind, n, gates) for _ in range(3)]
                times[name] = 1e6 * min(r[0] for r in runs) / count
                covs[name] = runs[0][1]
                if name != "telm" and covs[name] is None:
                    covs[name] = 0.0
                elif name != "telm":
                    reference = telm_package_gates(kind, n, gates)[1]
                    error = float(np.max(np.abs(reference - covs[name]))) / max(1.0, float(np.max(np.abs(reference))))
                    covs[name] = error
            error = max(covs["sf"], covs["walrus"])
            fastest = min(t for t in (times["sf"], times["walrus"]) if not math.isnan(t))
            print(f"{n:>6} {kind:>17} {times['telm']:>9.2f} {times['sf']:>12.2f} {times['walrus']:>13.2f} "
                  f"{times['telm'] / fastest:>13.3f} {error:>9.1e}")
            if not error < 1e-9:
                print(f"covariances disagree for {kind} at {n} modes", file=sys.stderr)
                return 1
    return 0


def random_unitary(k, seed):
    rng = np.random.default_rng(seed)
    q, r = np.linalg.qr(rng.normal(size=(k, k)) + 1j * rng.normal(size=(k, k)))
    return q * (np.diag(r) / abs(np.diag(r)))


def fock_table():
    from thewalrus.quantum import density_matrix_element, pure_state_amplitude

    n = 16
    print()
    print("fock_prob in 16 modes (squeezed r = 0.6 in every mode, random interferometer; 'mixed': then loss 0.9 "
          "on every mode); best of three, seconds")
    print(f"{'state':>6} {'photons':>8} {'telm':>10} {'walrus dme':>11} {'walrus amp':>11} {'telm/walrus':>12} "
          f"{'rel diff':>9} {'probability':>12}")
    u = random_unitary(n, seed=3)
    order = [2 * m for m in range(n)] + [2 * m + 1 for m in range(n)]
    # numba compiles on first use: warm The Walrus up outside the timings.
    warm = telm.GaussianState(2)
    warm.squeeze(0, 0.3)
    warm.loss(0, 0.9)
    density_matrix_element(np.zeros(4), warm.cov()[np.ix_([0, 2, 1, 3], [0, 2, 1, 3])], [1, 1], [1, 1])
    for mixed in (False, True):
        g = telm.GaussianState(n)
        for m in range(n):
            g.squeeze(m, 0.6)
        g.interferometer(u)
        if mixed:
            for m in range(n):
                g.loss(m, 0.9)
        cov, mu = g.cov()[np.ix_(order, order)], g.means()[order]
        if not mixed:
            pure_state_amplitude(mu, cov, [1, 1] + [0] * (n - 2))
        for photons in (8, 12, 16):
            pattern = [1] * photons + [0] * (n - photons)
            t_telm, p_telm = best_of_three(lambda: g.fock_prob(pattern))
            t_dme, p_dme = best_of_three(lambda: density_matrix_element(mu, cov, pattern, pattern).real)
            amp = "-"
            if not mixed:
                t_amp, p_amp = best_of_three(lambda: abs(pure_state_amplitude(mu, cov, pattern)) ** 2)
                amp = f"{t_amp:.4f}"
            walrus = min(t_dme, t_amp) if not mixed else t_dme
            diff = abs(p_telm - p_dme) / abs(p_dme)
            print(f"{'mixed' if mixed else 'pure':>6} {photons:>8} {t_telm:>10.4f} {t_dme:>11.4f} {amp:>11} "
                  f"{t_telm / walrus:>12.4f} {diff:>9.1e} {p_telm:>12.4e}")
            if not diff < 1e-10:
                print(f"probabilities disagree: telm {p_telm!r}, The Walrus {p_dme!r}", file=sys.stderr)
                return 1
    return 0


def best_of_three(call):
    best, value = math.inf, None
    for _ in range(3):
        start = time.perf_counter()
        value = call()
        best = min(best, time.perf_counter() - start)
    return best, value


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true", help="a tenth of the gates")
    parser.add_argument("--only", choices=["legacy", "gates", "fock"], help="run one part")
    args = parser.parse_args()
    scale = 0.1 if args.quick else 1.0
    import strawberryfields
    import thewalrus

    print(f"peers: Strawberry Fields {strawberryfields.__version__}, The Walrus {thewalrus.__version__}, "
          f"numpy {np.__version__}")
    if args.only == "gates":
        return package_gate_table(scale)
    if args.only == "fock":
        return fock_table()

    print(f"{'modes':>6} {'peer':>13} {'gates':>6} {'peer us/gate':>13} {'telm us/gate':>13} {'telm/peer':>10} "
          f"{'max |dV|':>10}")
    worst = {}
    for n in SIZES:
        telm_count = max(10, int(TELM_GATES[n] * scale))
        network = random_network(n, telm_count, seed=n)
        telm_runs = [run_telm(n, network)[0] for _ in range(3)]
        telm_us = 1e6 * min(telm_runs) / telm_count
        for name, run in PEERS.items():
            count = min(telm_count, max(1, int(PEER_GATES[name][n] * scale)))
            prefix = network[:count]
            # Best of three, like telm: the machine may be shared.
            runs = [run(n, prefix) for _ in range(3)]
            peer_seconds, peer_cov = min(runs, key=lambda r: r[0])
            peer_us = 1e6 * peer_seconds / count
            reference = telm_covariance_xxpp(run_telm(n, prefix)[1])
            error = float(np.max(np.abs(reference - peer_cov))) / max(1.0, float(np.max(np.abs(reference))))
            ratio = telm_us / peer_us
            worst[n] = min(worst.get(n, math.inf), peer_us)
            print(f"{n:>6} {name:>13} {count:>6} {peer_us:>13.2f} {telm_us:>13.3f} {ratio:>9.4f}x {error:>10.2e}")
            if not error < 1e-9:
                print(f"covariances disagree for {name} at {n} modes", file=sys.stderr)
                return 1
    print()
    for n in SIZES:
        print(f"{n:>6} modes: fastest peer {worst[n]:.2f} us/gate")
    if args.only == "legacy":
        return 0
    return package_gate_table(scale) or fock_table()


if __name__ == "__main__":
    sys.exit(main())

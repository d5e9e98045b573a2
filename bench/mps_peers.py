"""telm.MPS against quimb's CircuitMPS / MatrixProductState, one thread each.

1. Random brickwork on 50 qubits, depth 20 (RY on every qubit, then CNOTs on the even bonds in
   even layers and the odd bonds in odd layers, the same angles for everyone), chi 32/64/128,
   exact SVD on both sides with the same truncation (absolute cutoff on singular values and
   chi): time per two-site gate and kept squared norm. The native module's MpsSimulator
   (randomized decomposition) is shown beside them.
2. A 100-qubit chi-64 chain from the same brickwork: the sum of <Z_q> over every qubit, and the
   connected ZZ correlators <Z_i Z_i+d> - <Z_i><Z_i+d> for d = 1..10 at i = 45 (quimb:
   local_expectation_canonical with its canonical-form cache, and correlation).
3. 10,000 perfect samples of every qubit from the 50-qubit chi-64 state.
4. Time per gate of one brickwork layer (RY everywhere, CNOT on even bonds) at 10^3, 10^4 and
   10^5 sites: flat when a gate costs the same however long the chain is.

Usage: bash scripts/bench.sh mps_peers [repeats]
"""

import os

for variable in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS", "NUMBA_NUM_THREADS"):
    os.environ.setdefault(variable, "1")

import sys  # noqa: E402
import time  # noqa: E402

import numpy as np  # noqa: E402
import quimb  # noqa: E402
import quimb.tensor as qtn  # noqa: E402

import telm  # noqa: E402
from workloads import brickwork  # noqa: E402
from _telm import MpsSimulator  # noqa: E402

CUTOFF = 1e-12
Z = np.diag([1.0, -1.0]).astype(complex)


def best(repeats, run):
    return min((run() for _ in range(repeats)), key=lambda r: r[0])


def play(ops, ry, two_site):
    """Seconds to apply `ops` through the two callbacks."""
    start = time.perf_counter()
    for kind, q, theta in ops:
        if kind == "ry":
            ry(q, theta)
        else:
            two_site(q, q + 1)
    return time.perf_counter() - start


def telm_chain(n, chi, ops):
    m = telm.MPS(n, chi_max=chi, cutoff=CUTOFF)
    return play(ops, m.ry, m.cx), m


def native_chain(n, chi, ops):
    sim = MpsSimulator.from_qubits(n, chi_max=chi, singular_value_eps=CUTOFF)
    return play(ops, sim.ry, sim.cnot), sim


def quimb_chain(n, chi, ops):
    circ = qtn.CircuitMPS(n, max_bond=chi, cutoff=CUTOFF, gate_opts={"cutoff_mode": "abs"})
    elapsed = play(ops, lambda q, theta: circ.apply_gate("RY", theta, q), lambda a, b: circ.apply_gate("CNOT", a, b))
    return elapsed, circ


def gates_table(repeats):
    n, depth = 50, 20
    ops = brickwork(n, depth)
    two_site = sum(1 for op in ops if op[0] == "cx")
    print(f"\n1. brickwork n={n} depth={depth}: {two_site} two-site gates, exact SVD, cutoff {CUTOFF} (abs), best of {repeats}")
    print(f"{'chi':>4} {'telm us/2q':>11} {'quimb us/2q':>12} {'ratio':>6} {'telm norm_sq':>15} {'quimb norm_sq':>15}"
          f" {'|diff|':>8} {'discarded':>10} {'_telm(rand) us/2q':>18} {'_telm norm_sq':>14}")
    for chi in (32, 64, 128):
        t_time, m = best(repeats, lambda: telm_chain(n, chi, ops))
        q_time, circ = best(repeats, lambda: quimb_chain(n, chi, ops))
        r_time, sim = best(repeats, lambda: native_chain(n, chi, ops))
        psi = circ.psi
        q_norm = float(abs(psi.H @ psi))
        t_us, q_us, r_us = (x / two_site * 1e6 for x in (t_time, q_time, r_time))
        print(f"{chi:>4} {t_us:>11.1f} {q_us:>12.1f} {t_us / q_us:>6.2f} {m.norm_sq():>15.12f} {q_norm:>15.12f}"
              f" {abs(m.norm_sq() - q_norm):>8.1e} {m.discarded_weight():>10.3e} {r_us:>18.1f} {sim.norm_sq():>14.10f}",
              flush=True)


def measurements_table(repeats):
    n, chi = 100, 64
    ops = brickwork(n, 12)
    _, m = telm_chain(n, chi, ops)
    _, circ = quimb_chain(n, chi, ops)
    psi = circ.psi

    def telm_z_sum():
        start = time.perf_counter()
        total = sum(m.expval("Z", [q]) for q in range(n))
        return time.perf_counter() - start, total

    def quimb_z_sum():
        info = {}
        start = time.perf_counter()
        total = sum(float(np.real(psi.local_expectation_canonical(Z, q, info=info))) for q in range(n))
        return time.perf_counter() - start, total

    def telm_zz():
        # quimb's correlation is the connected <Z_i Z_j> - <Z_i><Z_j> of the stored (unnormalised)
        # state: the same three expectation values here, scaled by the kept norm for comparison.
        start = time.perf_counter()
        values = []
        for d in range(1, 11):
            zz, zi, zj = m.expval("ZZ", [45, 45 + d]), m.expval("Z", [45]), m.expval("Z", [45 + d])
            values.append((zz, zi, zj))
        elapsed = time.perf_counter() - start
        kept = m.norm_sq()
        return elapsed, [kept * zz - kept * zi * kept * zj for zz, zi, zj in values]

    def quimb_zz():
        start = time.perf_counter()
        values = [float(np.real(psi.correlation(Z, 45, 45 + d))) for d in range(1, 11)]
        return time.perf_counter() - start, values

    tz, vz = best(repeats, telm_z_sum)
    qz, wz = best(repeats, quimb_z_sum)
    tc, vc = best(repeats, telm_zz)
    qc, wc = best(repeats, quimb_zz)
    print(f"\n2. n={n} chi={chi} (bonds {max(m.bond_dims())}), brickwork depth 12, best of {repeats}")
    print(f"{'measurement':>26} {'telm ms':>9} {'quimb ms':>9} {'ratio':>6} {'max |diff| of values':>21}")
    print(f"{'sum of 100 <Z_q>':>26} {tz * 1e3:>9.2f} {qz * 1e3:>9.2f} {tz / qz:>6.3f} {abs(vz - wz):>21.2e}")
    diff = max(abs(a - b) for a, b in zip(vc, wc))
    print(f"{'connected ZZ(45, 45+d) x10':>26} {tc * 1e3:>9.2f} {qc * 1e3:>9.2f} {tc / qc:>6.3f} {diff:>21.2e}", flush=True)


def sampling_table(repeats, shots=10_000):
    n, chi = 50, 64
    ops = brickwork(n, 20)
    _, m = telm_chain(n, chi, ops)
    _, circ = quimb_chain(n, chi, ops)
    psi = circ.psi

    def telm_sample():
        start = time.perf_counter()
        rows = m.sample(shots, seed=1)
        return time.perf_counter() - start, rows

    def quimb_sample():
        start = time.perf_counter()
        rows = np.array([config for config, _ in psi.sample(shots, seed=1)], dtype=np.uint8)
        return time.perf_counter() - start, rows

    ts, rows = best(repeats, telm_sample)
    qs, qrows = best(repeats, quimb_sample)
    # Both sample the same distribution: compare the mean of each qubit with <Z>.
    z = np.array([m.expval("Z", [q]) for q in range(n)])
    t_dev = np.max(np.abs((1 - 2 * rows.mean(axis=0)) - z))
    q_dev = np.max(np.abs((1 - 2 * qrows.mean(axis=0)) - z))
    print(f"\n3. {shots} samples, n={n}, chi={chi} (bonds {max(m.bond_dims())}), best of {repeats}")
    print(f"{'telm s':>8} {'quimb s':>8} {'ratio':>6} {'telm max|mean-<Z>|':>19} {'quimb max|mean-<Z>|':>20}")
    print(f"{ts:>8.3f} {qs:>8.3f} {ts / qs:>6.3f} {t_dev:>19.3f} {q_dev:>20.3f}", flush=True)


def length_table(repeats, sizes=(1_000, 10_000, 100_000)):
    print(f"\n4. one brickwork layer (RY on every qubit, CNOT on even bonds), chi 16, best of {repeats}")
    print(f"{'sites':>7} {'gates':>7} {'telm us/gate':>13} {'quimb us/gate':>14}")
    rng = np.random.default_rng(7)
    for n in sizes:
        ops = [("ry", q, float(t)) for q, t in enumerate(rng.uniform(0, 2 * np.pi, n))]
        ops += [("cx", q, None) for q in range(0, n - 1, 2)]
        t_time, _ = best(repeats, lambda: telm_chain(n, 16, ops))
        q_cell = "-"
        if n <= 10_000:
            q_time, _ = best(1, lambda: quimb_chain(n, 16, ops))
            q_cell = f"{q_time / len(ops) * 1e6:.1f}"
        print(f"{n:>7} {len(ops):>7} {t_time / len(ops) * 1e6:>13.2f} {q_cell:>14}", flush=True)


def main():
    repeats = int(sys.argv[1]) if len(sys.argv) > 1 else 1
    quimb_chain(6, 4, brickwork(6, 4))  # warm-up: imports and any just-in-time compilation
    print(f"telm.MPS against quimb {quimb.__version__}, numpy {np.__version__}, one thread each")
    gates_table(repeats)
    measurements_table(repeats)
    sampling_table(repeats)
    length_table(repeats)


if __name__ == "__main__":
    main()

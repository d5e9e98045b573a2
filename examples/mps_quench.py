"""A quench on a 60-qubit Ising chain, measured on its matrix product state.

Trotter steps of exp(-i dt J Z Z) on every bond and exp(-i dt g X) on every qubit, started from
|0...0>, entangle the chain: the entropy across the middle bond grows step by step while chi_max
caps the bonds. At the end the script prints the magnetisation profile, a few ZZ correlators,
the weight that truncation discarded, and a handful of perfect samples.
"""

import telm

N, J, G, DT, STEPS, CHI = 60, 1.0, 1.2, 0.1, 18, 12

chain = telm.MPS(N, chi_max=CHI)
print(f"{'step':>4} {'S(middle)':>10} {'max bond':>9} {'discarded':>10}")
for step in range(1, STEPS + 1):
    for first in (0, 1):  # even bonds, then odd bonds
        for q in range(first, N - 1, 2):
            chain.rzz(q, q + 1, 2 * J * DT)
    for q in range(N):
        chain.rx(q, 2 * G * DT)
    if step % 6 == 0:
        bonds = chain.bond_dims()
        print(f"{step:>4} {chain.entropy(N // 2 - 1):>10.6f} {max(bonds):>9} {chain.discarded_weight():>10.2e}")

profile = [chain.expval("Z", [q]) for q in range(N)]
print(f"<Z> at the ends {profile[0]:.6f}, in the middle {profile[N // 2]:.6f}")
for d in (1, 2, 4, 8):
    print(f"<Z_30 Z_{30 + d}> = {chain.expval('ZZ', [30, 30 + d]):.6f}")
print(f"norm_sq {chain.norm_sq():.9f} + discarded {chain.discarded_weight():.3e} = "
      f"{chain.norm_sq() + chain.discarded_weight():.9f}")
for row in chain.sample(shots=3, seed=1):
    print("".join(map(str, row)))

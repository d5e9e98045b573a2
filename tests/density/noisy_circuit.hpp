#pragma once

// A small dense reference for the density-matrix tests: a circuit built for the library and, step
// by step, rho as a dense matrix (Kraus sums on rho), with random circuits of every kind of step.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "circuit/builder.hpp"
#include "density/density_readout.hpp"
#include "density/density_run.hpp"
#include "gates/catalogue_gates.hpp"
#include "noise/channel.hpp"
#include "statevector/unitary_gate.hpp"

namespace telm::density_test {

using C = std::complex<double>;
using Dense = std::vector<C>;  // row-major 2**n x 2**n

// The k-qubit matrix `m` (first target most significant) on `targets` of n qubits, as a full matrix.
inline Dense embed(const std::vector<C>& m, const std::vector<std::uint64_t>& targets, std::uint64_t n) {
  const std::uint64_t dim = std::uint64_t{1} << n, k = targets.size();
  Dense full(dim * dim);
  for (std::uint64_t r = 0; r < dim; ++r) {
    for (std::uint64_t c = 0; c < dim; ++c) {
      std::uint64_t rl = 0, cl = 0, rest_r = r, rest_c = c;
      for (std::uint64_t t = 0; t < k; ++t) {
        const std::uint64_t bit = n - 1 - targets[t];
        rl |= ((r >> bit) & 1) << (k - 1 - t);
        cl |= ((c >> bit) & 1) << (k - 1 - t);
        rest_r &= ~(std::uint64_t{1} << bit);
        rest_c &= ~(std::uint64_t{1} << bit);
      }
      if (rest_r == rest_c) full[r * dim + c] = m[rl * (std::uint64_t{1} << k) + cl];
    }
  }
  return full;
}

inline Dense multiply(const Dense& a, const Dense& b, std::uint64_t dim, bool dagger_b = false) {
  Dense out(dim * dim);
  for (std::uint64_t i = 0; i < dim; ++i)
    for (std::uint64_t l = 0; l < dim; ++l)
      for (std::uint64_t j = 0; j < dim; ++j)
        out[i * dim + j] += a[i * dim + l] * (dagger_b ? std::conj(b[j * dim + l]) : b[l * dim + j]);
  return out;
}

// rho -> sum_i K_i rho K_i^dagger with the operators on `targets`.
inline Dense apply_kraus(const Dense& rho, const std::vector<std::vector<C>>& kraus, const std::vector<std::uint64_t>& targets,
                  std::uint64_t n) {
  const std::uint64_t dim = std::uint64_t{1} << n;
  Dense out(dim * dim);
  for (const std::vector<C>& k : kraus) {
    const Dense full = embed(k, targets, n);
    const Dense term = multiply(multiply(full, rho, dim), full, dim, true);
    for (std::uint64_t i = 0; i < dim * dim; ++i) out[i] += term[i];
  }
  return out;
}

inline std::vector<C> to_std_matrix(std::span<const Complex> m) {
  std::vector<C> out;
  for (Complex z : m) out.push_back(to_std(z));
  return out;
}

// The dense side of a circuit: rho after its steps, the measured values, the parameters.
struct Reference {
  Dense rho;
  std::vector<double> expected;
  std::vector<double> params;
};

// A circuit built for the library and, step by step, its dense reference (kept up to 6 qubits,
// where the dense products stay quick).
class NoisyCircuit {
 public:
  explicit NoisyCircuit(std::uint64_t n)
      : n_(n), dense_(n <= 6), builder_(*SystemDescription::from_qubits(n), false, AngleMerge::kExact) {
    const std::uint64_t dim = std::uint64_t{1} << n;
    if (dense_) ref.rho.assign(dim * dim, 0.0);
    if (dense_) ref.rho[0] = 1.0;
  }

  // A catalogue gate whose angle k is params[first_param + k].
  void gate(std::string_view name, std::vector<std::uint64_t> targets, std::uint64_t first_param = 0) {
    const gates::GateRow& row = *gates::find_gate(name, gates::kPackage);
    std::vector<std::uint64_t> indices;
    std::vector<double> angles;
    for (std::uint64_t k = 0; k < row.n_angles; ++k) {
      indices.push_back(first_param + k);
      angles.push_back(ref.params[first_param + k]);
    }
    std::vector<Complex> m(std::size_t{1} << (2 * row.n_targets));
    row.matrix(angles, m);
    ASSERT_TRUE(builder_.apply_operator(std::make_unique<CatalogueGate>(row, indices), targets));
    if (dense_) ref.rho = apply_kraus(ref.rho, {to_std_matrix(m)}, targets, n_);
  }

  void unitary(const ComplexMatrix& u, std::vector<std::uint64_t> targets) {
    ASSERT_TRUE(builder_.apply_operator(std::make_unique<UnitaryGate>(u), targets));
    if (dense_) ref.rho = apply_kraus(ref.rho, {to_std_matrix(u.data)}, targets, n_);
  }

  void channel(const ChannelResult& made, std::vector<std::uint64_t> targets) {
    ASSERT_TRUE(made.has_value()) << made.error().detail;
    auto shared = std::make_shared<const QuantumChannel>(*made);
    ASSERT_TRUE(builder_.apply_operator(std::make_unique<ChannelOperator>(shared), targets));
    std::vector<std::vector<C>> kraus;
    for (const ComplexMatrix& k : made->kraus) kraus.push_back(to_std_matrix(k.data));
    if (dense_) ref.rho = apply_kraus(ref.rho, kraus, targets, n_);
  }

  // Measures a Pauli sum on every qubit; its expected value Tr(P rho) from the dense rho.
  void measure(const std::vector<PauliTerm>& terms) {
    ASSERT_TRUE(builder_.measure_expectation("m" + std::to_string(measured_++), std::make_unique<PauliSum>(n_, terms),
                                             all_qubits()));
    if (!dense_) return;
    const std::uint64_t dim = std::uint64_t{1} << n_;
    double value = 0.0;
    for (const PauliTerm& term : terms) {
      // <j|P|j ^ flip> = (-i)**y (-1)**popcount(j & sign), written from the letters.
      C trace = 0.0;
      for (std::uint64_t j = 0; j < dim; ++j) {
        C entry = 1.0;
        for (std::uint64_t q = 0; q < n_; ++q) {
          const std::uint64_t bit = std::uint64_t{1} << (n_ - 1 - q);
          const bool x = term.flip & bit, z = term.sign & bit, one = j & bit;
          if (x && z) entry *= one ? C(0, 1) : C(0, -1);  // Y
          else if (z && one) entry *= -1.0;                 // Z
        }
        trace += entry * ref.rho[(j ^ term.flip) * dim + j];
      }
      value += term.coefficient * trace.real();
    }
    ref.expected.push_back(value);
  }

  std::vector<std::uint64_t> all_qubits() const {
    std::vector<std::uint64_t> all(n_);
    for (std::uint64_t q = 0; q < n_; ++q) all[q] = q;
    return all;
  }

  Circuit build() && { return std::move(builder_).build(); }

  Reference ref;

 private:
  std::uint64_t n_;
  bool dense_;
  CircuitBuilder builder_;
  int measured_ = 0;
};

inline std::vector<PauliTerm> random_terms(std::mt19937_64& rng, std::uint64_t n, int count) {
  std::vector<PauliTerm> terms;
  for (int t = 0; t < count; ++t) {
    const std::uint64_t mask = (std::uint64_t{1} << n) - 1;
    terms.push_back({rng() & mask, rng() & mask, std::uniform_real_distribution<double>(-1.0, 1.0)(rng)});
  }
  return terms;
}

// A random unitary from the Gram-Schmidt orthonormalisation of a random complex matrix.
inline ComplexMatrix random_unitary(std::mt19937_64& rng, std::uint64_t k) {
  const std::uint64_t dim = std::uint64_t{1} << k;
  std::normal_distribution<double> normal;
  std::vector<std::vector<C>> rows(dim, std::vector<C>(dim));
  for (auto& row : rows) {
    for (C& z : row) z = C(normal(rng), normal(rng));
  }
  for (std::uint64_t i = 0; i < dim; ++i) {
    for (std::uint64_t j = 0; j < i; ++j) {
      C dot = 0.0;
      for (std::uint64_t l = 0; l < dim; ++l) dot += std::conj(rows[j][l]) * rows[i][l];
      for (std::uint64_t l = 0; l < dim; ++l) rows[i][l] -= dot * rows[j][l];
    }
    double norm = 0.0;
    for (C z : rows[i]) norm += std::norm(z);
    for (C& z : rows[i]) z /= std::sqrt(norm);
  }
  ComplexMatrix u = ComplexMatrix::zeros(dim);
  for (std::uint64_t i = 0; i < dim; ++i)
    for (std::uint64_t j = 0; j < dim; ++j) u.data[i * dim + j] = from_std(rows[i][j]);
  return u;
}

// Random circuits of every kind of step: fixed and angle gates on 1 to 3 qubits in any target
// order (permuted matrices), a unitary wider than a step, channels, measurements between gates.
inline NoisyCircuit random_circuit(std::uint64_t n, std::uint64_t seed, bool noisy) {
  std::mt19937_64 rng(seed);
  NoisyCircuit c(n);
  std::uniform_real_distribution<double> angle(-3.0, 3.0);
  for (int i = 0; i < 12; ++i) c.ref.params.push_back(angle(rng));
  std::vector<std::uint64_t> qubits = c.all_qubits();
  const auto pick = [&](std::uint64_t k) {
    std::shuffle(qubits.begin(), qubits.end(), rng);
    return std::vector<std::uint64_t>(qubits.begin(), qubits.begin() + k);
  };
  const std::vector<std::pair<std::string, std::uint64_t>> gates = {
      {"h", 1}, {"rx", 1}, {"ry", 1}, {"u3", 1}, {"s", 1}, {"cx", 2}, {"crx", 2}, {"iswap", 2}, {"rzz", 2}, {"ccx", 3}};
  for (int step = 0; step < 30; ++step) {
    const std::uint64_t kind = rng() % 16;
    if (kind < 10) {
      const auto& [name, k] = gates[kind];
      if (k <= n) c.gate(name, pick(k), rng() % 9);
    } else if (kind == 10 && n >= 4) {
      c.unitary(random_unitary(rng, 4), pick(4));
    } else if (kind == 11) {
      c.measure(random_terms(rng, n, 3));
    } else if (noisy && kind == 12) {
      c.channel(amplitude_damping(0.2), pick(1));
    } else if (noisy && kind == 13 && n >= 2) {
      c.channel(depolarizing(2, 0.15), pick(2));
    } else if (noisy && kind == 14) {
      c.channel(pauli_channel(0.05, 0.1, 0.15), pick(1));
    } else if (noisy) {
      c.channel(thermal_relaxation(30e-6, 40e-6, 10e-6), pick(1));
    }
  }
  c.measure(random_terms(rng, n, 4));
  return c;
}

}  // namespace telm::density_test

#pragma once

// A dense density-matrix simulator of a few qubits, written plainly for the tests: the exact
// values the trajectories' means must approach. Matrices number their targets' basis states with
// the first target as the most significant bit; qubit 0 is the most significant bit of the state.
#include <bit>
#include <complex>
#include <cstdint>
#include <span>
#include <vector>

#include "core/complex.hpp"

namespace telm::testing {

using Dense = std::vector<std::complex<double>>;

// The 2**n x 2**n matrix of `m` (2**k x 2**k) on `targets`.
inline Dense embed(std::uint64_t n, std::span<const Complex> m, std::span<const std::uint64_t> targets) {
  const std::uint64_t dim = std::uint64_t{1} << n, k = targets.size();
  const std::uint64_t sub = std::uint64_t{1} << k;
  std::uint64_t target_mask = 0;
  for (std::uint64_t t : targets) target_mask |= std::uint64_t{1} << (n - 1 - t);
  const auto local = [&](std::uint64_t x) {
    std::uint64_t index = 0;
    for (std::uint64_t j = 0; j < k; ++j) index = (index << 1) | ((x >> (n - 1 - targets[j])) & 1);
    return index;
  };
  Dense full(dim * dim);
  for (std::uint64_t r = 0; r < dim; ++r) {
    for (std::uint64_t c = 0; c < dim; ++c) {
      if ((r & ~target_mask) != (c & ~target_mask)) continue;
      full[r * dim + c] = to_std(m[local(r) * sub + local(c)]);
    }
  }
  return full;
}

inline Dense multiply(const Dense& a, const Dense& b, std::uint64_t dim) {
  Dense out(dim * dim);
  for (std::uint64_t r = 0; r < dim; ++r) {
    for (std::uint64_t j = 0; j < dim; ++j) {
      for (std::uint64_t c = 0; c < dim; ++c) out[r * dim + c] += a[r * dim + j] * b[j * dim + c];
    }
  }
  return out;
}

inline Dense adjoint(const Dense& a, std::uint64_t dim) {
  Dense out(dim * dim);
  for (std::uint64_t r = 0; r < dim; ++r) {
    for (std::uint64_t c = 0; c < dim; ++c) out[c * dim + r] = std::conj(a[r * dim + c]);
  }
  return out;
}

class DenseDensity {
 public:
  explicit DenseDensity(std::uint64_t n) : n_(n), dim_(std::uint64_t{1} << n), rho_(dim_ * dim_) { rho_[0] = 1.0; }

  // rho -> sum_i K_i rho K_i^dagger (one operator: a gate).
  void apply(const std::vector<std::vector<Complex>>& kraus, std::span<const std::uint64_t> targets) {
    Dense next(dim_ * dim_);
    for (const std::vector<Complex>& k : kraus) {
      const Dense full = embed(n_, k, targets);
      const Dense term = multiply(multiply(full, rho_, dim_), adjoint(full, dim_), dim_);
      for (std::uint64_t e = 0; e < next.size(); ++e) next[e] += term[e];
    }
    rho_ = std::move(next);
  }

  // Tr(rho P) for the Pauli string of the masks (qubit q is bit n-1-q): X on flip bits, Z on sign bits.
  [[nodiscard]] double pauli(std::uint64_t flip, std::uint64_t sign) const {
    std::complex<double> sum = 0.0;
    for (std::uint64_t c = 0; c < dim_; ++c) {
      // P|c> = phase |c ^ flip>, with Y = i X Z on bits in both masks.
      std::complex<double> phase = (std::popcount(c & sign) % 2 == 0) ? 1.0 : -1.0;
      const int ys = std::popcount(flip & sign);
      for (int y = 0; y < ys; ++y) phase *= std::complex<double>(0.0, 1.0);
      sum += rho_[c * dim_ + (c ^ flip)] * phase;
    }
    return sum.real();
  }

  [[nodiscard]] double probability(std::uint64_t basis_state) const { return rho_[basis_state * dim_ + basis_state].real(); }

 private:
  std::uint64_t n_, dim_;
  Dense rho_;
};

}  // namespace telm::testing

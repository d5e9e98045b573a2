#pragma once

#include <complex>
#include <cstdint>
#include <span>
#include <vector>

#include <Eigen/Core>

#include "core/pauli_letters.hpp"
#include "core/thread_pool.hpp"
#include "mps/chain.hpp"

// What can be read from a chain of qubits without forming its state vector. Functions taking a
// mutable chain move its orthogonality centre (a change of gauge: the state stays the same up to
// rounding). The chain is not renormalised after truncation: amplitudes and the state vector are
// those of the stored state, expectation values and samples those of the normalised state.
// Arguments are checked by the caller: sites in range, distinct where it says so.
namespace telm {

// One factor of a Pauli string.
struct PauliFactor {
  std::uint64_t site;
  PauliLetter letter;
};

// <psi|P|psi> / <psi|psi> for the product P of the factors (distinct sites, any order), by
// contracting only the sites between the first and the last factor after moving the centre
// among them. NaN for a state of norm 0.
[[nodiscard]] std::complex<double> pauli_expectation(Mps& mps, std::span<const PauliFactor> factors);

// The amplitude of one basis state, site 0 first; `bits` has one entry (0 or 1) per site.
[[nodiscard]] std::complex<double> amplitude(const Mps& mps, std::span<const std::uint8_t> bits);

// Writes the 2^n amplitudes (site 0 most significant) into `out`; `scratch` holds as many. Both
// are the caller's, who has checked that they fit.
void write_statevector(const Mps& mps, std::complex<double>* out, std::complex<double>* scratch);

// The Schmidt coefficients across the bond between `bond` and bond + 1 (bond + 1 < n_sites), in
// non-increasing order: the singular values of the centre tensor once the centre sits at `bond`.
[[nodiscard]] Eigen::VectorXd schmidt_values(Mps& mps, std::uint64_t bond);

// -sum p log p over p = s^2 / sum s^2 of the Schmidt values (natural logarithm).
[[nodiscard]] double entanglement_entropy(const Eigen::VectorXd& schmidt);

// How sampling ended: every shot written, stopped by a cancellation, or refused because the
// state has no weight to sample from (norm 0, NaN or infinite). Only a complete run writes every
// row; the others may leave some rows unwritten or partly written.
struct SamplingEnd {
  enum Kind : std::uint8_t { kComplete, kStopped, kNoWeight };
  Kind kind = kComplete;
  double norm_sq = 0.0;  // for kNoWeight, <psi|psi> of the stored state (0, NaN or infinite)
};

// `shots` independent samples of every qubit from |psi|^2 / <psi|psi>, row-major (shots, n) into
// `out`. Each shot draws from its own ChaCha stream of the seed, so the result depends on the
// seed alone. The centre is moved to site 0 first. `cancel` is checked between sites, every few
// ms on any chain.
SamplingEnd sample_bits(Mps& mps, std::uint64_t shots, std::uint64_t seed, std::uint8_t* out,
                        Cancellation* cancel = nullptr);

}  // namespace telm

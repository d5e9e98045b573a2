#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include <Eigen/Core>

#include "cv/phase_space_state.hpp"

namespace telm {

// Probability of detecting pattern[i] photons in mode i of a Gaussian state (one count per mode):
//   P(s) = exp(-beta^dag Q^-1 beta / 2) / (sqrt(det Q) prod_i s_i!) lhaf(A_s),
// with Q = sigma + I/2 the covariance of (a, a^dag) plus half the identity, A = X (I - Q^-1),
// beta = (alpha, conj(alpha)) the complex means, and A_s the rows and columns of A repeated s_i times
// with diagonal gamma = conj(Q^-1 beta) (the loop hafnian; the hafnian when every mean is zero).
// A pure state has A = B (+) conj(B): then lhaf(A_s) = |lhaf(B_s)|^2 on a matrix half the size, which
// squares the reach of the computation. A state counts as pure when the cross block of A is below
// 1e-12 of its largest entry.
struct FockPlan {
  std::size_t photons = 0;       // N, the sum of the pattern
  std::size_t reduced_size = 0;  // the side of the matrix whose (loop) hafnian is taken: N (pure) or 2N
  bool pure = false;
};

// The largest reduced matrix computed: 2^22 leaves of the pair recursion, a few minutes on one core
// (16 photons of a mixed state, a 32 x 32 matrix, take about a second). Larger patterns are refused
// before any work.
inline constexpr std::size_t max_fock_reduced_size = 44;

// What every pattern's probability reads from the state: A, gamma and the prefactor
// exp(-beta^dag Q^-1 beta / 2) / sqrt(det Q) of the formula above, and whether the state counts as
// pure and as displaced.
struct PhotonStatistics {
  Eigen::MatrixXcd a;
  Eigen::VectorXcd gamma;
  double prefactor = 0.0;
  bool displaced = false;
  bool pure = false;
};

// The statistics of a state of n modes: the inverse of the 2n x 2n matrix Q, O(n^3) (seconds at a
// few hundred modes, minutes at thousands), computed in tiles of a few ms with a call of
// `interrupted` (may be empty) between them. Nothing when it answered true.
[[nodiscard]] std::optional<PhotonStatistics> photon_statistics(const PhaseSpaceState& state,
                                                                const std::function<bool()>& interrupted);

// The plan for a pattern of the statistics' length: what lhaf would have to be computed.
[[nodiscard]] FockPlan plan_fock_probability(const PhotonStatistics& stats, std::span<const std::uint64_t> pattern);
// The same from the state (its statistics computed first, O(n^3)).
[[nodiscard]] FockPlan plan_fock_probability(const PhaseSpaceState& state, std::span<const std::uint64_t> pattern);

// The probability, or nothing when `interrupted` answered true. The plan's reduced size must not exceed
// max_fock_reduced_size and the pattern must have one entry per mode (checked by the caller). Never
// negative: where the exact value is 0 and rounding leaves it a few ulps below, it is 0.
[[nodiscard]] std::optional<double> fock_probability(const PhotonStatistics& stats, std::span<const std::uint64_t> pattern,
                                                     const std::function<bool()>& interrupted);
// The same from the state, its statistics computed first (also stopped by `interrupted`).
[[nodiscard]] std::optional<double> fock_probability(const PhaseSpaceState& state, std::span<const std::uint64_t> pattern,
                                                     const std::function<bool()>& interrupted);

}  // namespace telm

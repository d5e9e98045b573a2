/*
 * Computes threshold-detector probabilities of a Gaussian state from vacuum overlaps.
 * vacuum_probability gets each overlap from one Cholesky factorisation of V_M + I.
 * click_pattern_probability sums these overlaps with alternating signs over every subset of the
 * clicking modes, each time together with the dark modes. threshold_probability splits a per-mode
 * pattern into dark and clicking modes and clamps the sum.
 */
#include "cv/torontonian.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include <Eigen/Cholesky>
#include <Eigen/Core>

namespace telm {

double vacuum_probability(const PhaseSpaceState& state, std::span<const std::size_t> modes) {
  if (modes.empty()) return 1.0;
  const auto side = static_cast<Eigen::Index>(2 * modes.size());
  std::vector<std::size_t> index;
  for (const std::size_t mode : modes) {
    index.push_back(2 * mode);
    index.push_back(2 * mode + 1);
  }
  Eigen::MatrixXd shifted(side, side);  // V_M + I
  Eigen::VectorXd means(side);
  for (Eigen::Index c = 0; c < side; ++c) {
    const auto qc = index[static_cast<std::size_t>(c)];
    for (Eigen::Index r = 0; r < side; ++r) shifted(r, c) = state.cov(index[static_cast<std::size_t>(r)], qc);
    shifted(c, c) += 1.0;
    means(c) = state.means()[qc];
  }
  const Eigen::LLT<Eigen::MatrixXd> factor(shifted);
  if (factor.info() != Eigen::Success) return std::nan("");
  // det(L L^T) is the square of the product of L's diagonal, hence twice the sum of its logs.
  const double log_det = 2.0 * factor.matrixLLT().diagonal().array().log().sum();
  const double quadratic = means.dot(factor.solve(means));
  // Worked in logarithms so 2^|M| and det do not overflow; vacuum, one mode: V + I = 2I, det 4,
  // exp(ln 2 - 0.5 ln 4) = 1.
  return std::exp(static_cast<double>(modes.size()) * std::log(2.0) - 0.5 * quadratic - 0.5 * log_det);
}

std::optional<double> click_pattern_probability(const PhaseSpaceState& state, std::span<const std::size_t> dark,
                                                std::span<const std::size_t> clicks,
                                                const std::function<bool()>& interrupted) {
  const std::size_t k = clicks.size();
  std::vector<std::size_t> modes(dark.begin(), dark.end());
  const std::size_t base = modes.size();
  double sum = 0.0;
  // Bit i of `subset` adds clicks[i]; for k = 2 the terms are +P0(D), -P0(D+c0), -P0(D+c1),
  // +P0(D+c0+c1).
  for (std::uint64_t subset = 0; subset < (std::uint64_t{1} << k); ++subset) {
    // Asked at subsets 255, 511, ...; with at most 255 subsets it is never asked.
    if (subset % 256 == 255 && interrupted && interrupted()) return std::nullopt;
    // Drops the clicks of the previous subset and keeps the dark modes as the prefix.
    modes.resize(base);
    for (std::size_t i = 0; i < k; ++i) {
      if ((subset >> i) & 1U) modes.push_back(clicks[i]);
    }
    const double term = vacuum_probability(state, modes);
    sum += (std::popcount(subset) % 2 == 0) ? term : -term;
  }
  return sum;
}

std::optional<double> threshold_probability(const PhaseSpaceState& state, std::span<const std::uint8_t> pattern,
                                            const std::function<bool()>& interrupted) {
  std::vector<std::size_t> dark, clicks;
  for (std::size_t mode = 0; mode < pattern.size(); ++mode) (pattern[mode] != 0 ? clicks : dark).push_back(mode);
  const std::optional<double> sum = click_pattern_probability(state, dark, clicks, interrupted);
  if (!sum) return std::nullopt;
  if (std::isnan(*sum)) return sum;
  return std::clamp(*sum, 0.0, 1.0);
}

}  // namespace telm

/*
 * Builds the Gaussian state of the listed modes by copying, in the listed order, their interleaved
 * quadrature means and the matching covariance block.
 */
#include "cv/reduced_state.hpp"

#include <vector>

namespace telm {

PhaseSpaceState reduced_state(const PhaseSpaceState& state, std::span<const std::size_t> modes) {
  const std::size_t side = 2 * modes.size();
  std::vector<std::size_t> index(side);
  for (std::size_t i = 0; i < modes.size(); ++i) {
    index[2 * i] = 2 * modes[i];
    index[2 * i + 1] = 2 * modes[i] + 1;
  }
  std::vector<double> means(side), covariance(side * side);
  for (std::size_t r = 0; r < side; ++r) {
    means[r] = state.means()[index[r]];
    for (std::size_t c = 0; c < side; ++c) covariance[r * side + c] = state.cov(index[r], index[c]);
  }
  // The sizes match by construction (2k means, (2k)^2 entries), so from_moments accepts them
  // whenever at least one mode is listed.
  return PhaseSpaceState::from_moments(std::move(means), std::move(covariance)).value();
}

}  // namespace telm

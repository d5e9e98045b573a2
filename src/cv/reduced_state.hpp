#pragma once

#include <cstddef>
#include <span>

#include "cv/phase_space_state.hpp"

namespace telm {

// The Gaussian state of the listed modes (distinct, below n_modes; checked by the caller), in the
// order listed: the means and the covariance block of their quadratures. Tracing out the other
// modes of a Gaussian state is exactly this selection.
[[nodiscard]] PhaseSpaceState reduced_state(const PhaseSpaceState& state, std::span<const std::size_t> modes);

}  // namespace telm

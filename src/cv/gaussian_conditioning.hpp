#pragma once

#include <cstddef>
#include <span>

#include "cv/phase_space_state.hpp"

namespace telm {

// Conditioning a Gaussian state on the outcome of a Gaussian measurement (hbar = 2, interleaved
// quadratures; modes and quadrature indices checked by the caller). The unmeasured modes B follow
// the Gaussian conditional formula
//   V_B' = V_B - V_BM (V_M + E)^+ V_MB,   means_B' = means_B + V_BM (V_M + E)^+ (outcome - means_M),
// with E the measurement's own noise and ^+ the Moore-Penrose inverse; the measured modes are left
// in the vacuum, as after a detector that absorbs the light.

// Homodyne detection of quadrature `quadrature` (2m for x of mode m, 2m + 1 for p) with outcome
// `value`: the limit of infinite squeezing of the measurement (E -> 0 on the measured quadrature,
// infinite on the other), where the inverse reduces to 1 / V_qq on that quadrature:
//   V' = V - V_.q V_q. / V_qq,   means' = means + V_.q (value - means_q) / V_qq.
// That needs V_qq > 0: an exact eigenstate of the quadrature (V_qq = 0, or not a positive finite
// number) has no probability density of outcomes and is refused, leaving the state unchanged.
// Returns false exactly then.
[[nodiscard]] bool condition_on_homodyne(PhaseSpaceState& state, std::size_t quadrature, double value);

// No photon in any of `modes` (distinct): the projection on their vacuum, E = I and outcome 0.
// V_M + I is positive definite for every physical state, so this always applies.
void condition_on_vacuum(PhaseSpaceState& state, std::span<const std::size_t> modes);

}  // namespace telm

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "cv/phase_space_state.hpp"

namespace telm {

// Probability that none of `modes` holds a photon (distinct modes; all photons traced out elsewhere):
//   P0(M) = 2^|M| exp(-means_M^T (V_M + I)^-1 means_M / 2) / sqrt(det(V_M + I)),
// the overlap of the reduced state with the vacuum (hbar = 2). 1 for no modes. O(|M|^3).
[[nodiscard]] double vacuum_probability(const PhaseSpaceState& state, std::span<const std::size_t> modes);

// The most clicks threshold_probability takes: 2^30 vacuum probabilities, hours of work.
inline constexpr std::size_t max_threshold_clicks = 30;

// Probability of the click pattern (pattern[i] != 0: the detector of mode i clicks, i.e. sees at least
// one photon; 0: it stays dark), one entry per mode, displaced states included. By inclusion and
// exclusion over the clicking modes C with the dark modes D,
//   P = sum over subsets Z of C of (-1)^|Z| P0(D + Z),
// the Torontonian of the state written with vacuum probabilities of its reduced states (one Cholesky
// factorisation each), 2^|C| terms. `interrupted` (may be empty) is asked every 256 terms; nothing
// when it answered true. The pattern must have at most max_threshold_clicks clicks (checked by the
// caller). Clamped to [0, 1] against rounding.
[[nodiscard]] std::optional<double> threshold_probability(const PhaseSpaceState& state,
                                                          std::span<const std::uint8_t> pattern,
                                                          const std::function<bool()>& interrupted);

// The same sum for the modes `dark` (all dark) and `clicks` (all clicking) of `state`, unclamped: the
// chain rule of the threshold sampler works with it on growing sets of modes.
[[nodiscard]] std::optional<double> click_pattern_probability(const PhaseSpaceState& state,
                                                              std::span<const std::size_t> dark,
                                                              std::span<const std::size_t> clicks,
                                                              const std::function<bool()>& interrupted);

}  // namespace telm

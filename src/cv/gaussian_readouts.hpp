#pragma once

#include <cstddef>
#include <vector>

#include "cv/phase_space_state.hpp"

namespace telm {

// Read-outs of a PhaseSpaceState (hbar = 2, interleaved quadratures). Modes are checked by the caller.

// Mean photon number of one mode: (V_xx + V_pp + x^2 + p^2) / 4 - 1/2.
[[nodiscard]] double mean_photon(const PhaseSpaceState& state, std::size_t mode);

// The n x n covariance of the photon numbers, row-major:
//   Cov(n_i, n_j) = (sum of V_ab^2 over a in mode i, b in mode j) / 8 + mu_i^T V_ij mu_j / 4 - delta_ij / 4.
[[nodiscard]] std::vector<double> photon_covariance(const PhaseSpaceState& state);

// Tr(rho^2) = 1 / sqrt(det V); not-a-number when V is not positive definite.
[[nodiscard]] double purity(const PhaseSpaceState& state);

// Uhlmann fidelity (Tr sqrt(sqrt(rho) sigma sqrt(rho)))^2 of two states of the same number of modes:
// |<psi|phi>|^2 for pure states. When either state is pure (purity within 1e-10 of 1) the closed form
// <psi|sigma|psi> = exp(-(d^T (V1 + V2)^-1 d) / 2) / sqrt(det((V1 + V2) / 2)) is used; otherwise the
// mixed-state formula of Banchi, Braunstein and Pirandola (PRL 115, 260501, 2015). Its square root
// acts on 1 - 1 / (4 nu^2) for the symplectic eigenvalues nu of V_aux, which vanishes where a mode
// is pure: there the result keeps about half its digits (1e-9 to 1e-7 relative), the conditioning
// of the fidelity itself, which depends on the square root of a mode's impurity.
[[nodiscard]] double fidelity(const PhaseSpaceState& a, const PhaseSpaceState& b);

}  // namespace telm

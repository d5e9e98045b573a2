#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "circuit/program.hpp"
#include "core/interrupt.hpp"
#include "core/result.hpp"

namespace telm {

// The measured values Tr(O_k rho) of a program run on its density matrix, and their derivatives by
// every entry of `parameters`: jacobian[k * parameters.size() + p].
struct DensityJacobian {
  std::vector<double> values;
  std::vector<double> jacobian;
};

// Adjoint differentiation in the Heisenberg picture. The value is linear in rho: Tr(O rho) is the
// inner product <<O|rho>> of the vectorised observable and matrix, so for each measurement O is
// carried back through the adjoint of every step (a gate half U^dagger, a channel's superoperator
// S^dagger = sum_i K_i^dagger (x) K_i^T) while rho is carried back beside it, and each angle's
// derivative is Re <<lambda| dU |rho>> summed over the row and column halves of its gate.
//
// Gates are undone by their inverse; channels are not invertible, so the matrix before a channel
// is recomputed forward from the nearest checkpoint. Checkpoints are taken before every
// `stride`-th channel in one forward run, the stride chosen so that at most `max_checkpoints`
// copies of rho are held, and each crossing of a channel recomputes at most the steps since the
// checkpoint before it. Up to `max_carried` observables are carried back together beside one rho:
// memory is (1 + max_checkpoints + max_carried) matrices, and rho is carried back once per group.
//
// NotImplemented for what double_program refuses and for a gate that reads parameters without
// a program step of its own; a failure step's error once reached. The bits never depend on
// `threads`.
[[nodiscard]] Result<DensityJacobian> density_jacobian(const Program& program, std::span<const double> parameters,
                                                       unsigned threads, std::uint64_t max_checkpoints,
                                                       std::uint64_t max_carried, Cancellation* cancel);

}  // namespace telm

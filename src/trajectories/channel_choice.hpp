#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "circuit/program.hpp"
#include "core/complex.hpp"
#include "statevector/complex_buffer.hpp"
#include "statevector/gather_scatter.hpp"

// How a trajectory passes a channel: which of its operators it applies, and applying it.
namespace telm {

// The largest channel a trajectory runs: two qubits, 4 x 4 operators.
inline constexpr std::size_t kMaxChannelDim = 4;

// The reduced density matrix of the step's targets (one or two, as placed by lowering) in one
// pass over the state: dim x dim row-major, dim = 2**n_targets, indexed as the program's
// matrices (the first sorted target the most significant bit). rho[j * dim + k] = sum over the
// other qubits of psi_j conj(psi_k), summed in index order.
void target_density(const ComplexBuffer& state, const ProgramStep& step, Complex* rho);

// weights[i] = Tr(K_i rho K_i^dagger) for every Kraus operator of the channel: the probability
// of operator i times the state's squared norm.
void kraus_weights(const ProgramChannel& channel, std::size_t dim, const Complex* rho, std::span<double> weights);

// The index i with weights[0] + ... + weights[i - 1] <= u * total < weights[0] + ... + weights[i],
// total the sum of the weights, u in [0, 1); rounding past the end gives the last non-zero weight.
[[nodiscard]] std::size_t pick_index(std::span<const double> weights, double u);

// A channel's operators as a trajectory applies them: for a mixture of unitaries, each unitary
// with its loop and whether it is the identity up to a global phase (skipped); for a general channel, nothing (the
// operator is scaled per trajectory).
struct ChannelPlan {
  std::size_t dim = 2;
  bool mixture = false;
  std::vector<QubitKernel> kernels;
  std::vector<bool> identity;
  // A general channel whose K_i^dagger K_i are all diagonal (amplitude and phase damping, thermal
  // relaxation, ...): the probability of K_i is then sum_x |psi_x|^2 povm[i * dim + x_t], x_t the
  // targets' bits of x, so channels of this kind on disjoint qubits are drawn together from one
  // basis state (channel_group.hpp). `kraus_diagonal[i]`: K_i itself is diagonal.
  bool diagonal_povm = false;
  std::vector<double> povm;
  std::vector<bool> kraus_diagonal;
};

[[nodiscard]] ChannelPlan plan_channel(const ProgramChannel& channel, const ProgramStep& step);

// Applies one operator of the channel to the state, chosen by `u` (uniform in [0, 1)): a unitary
// with its mixture probability, no norm computed; a Kraus operator K_i with probability
// |K_i psi|^2 / |psi|^2, applied as K_i / |K_i psi|, which leaves the state normalised (whatever
// its norm was before).
void apply_channel(const ProgramChannel& channel, const ChannelPlan& plan, const ProgramStep& step,
                   ComplexBuffer& state, double u);

}  // namespace telm

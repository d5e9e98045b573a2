#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "circuit/program.hpp"
#include "statevector/complex_buffer.hpp"
#include "trajectories/channel_choice.hpp"

// Consecutive channels on disjoint qubits whose K_i^dagger K_i are diagonal (amplitude damping on
// every qubit after a layer, say), passed by a trajectory in two passes instead of two per channel.
//
// Their operators commute, and the probability of choosing K_c1 on the first, K_c2 on the second,
// ... is |K_c1 K_c2 ... psi|^2 = sum_x |psi_x|^2 prod_j (M_cj)_{x_j x_j}, x_j the bits of channel j's
// targets in x: a basis state x drawn from |psi|^2, then each channel's operator drawn from its
// column of diagonals at x_j independently, has exactly that distribution, the one of drawing the
// channels one after another by their norms. The chosen diagonal operators are then applied in one
// pass, the others (the rare jumps) one by one; the state is left unnormalised and its squared
// norm returned, which the trajectory divides its values by.
namespace telm {

struct GroupMember {
  const ProgramChannel* channel = nullptr;
  const ChannelPlan* plan = nullptr;  // diagonal_povm
  const ProgramStep* step = nullptr;
  double u = 0.0;  // the member's own draw, uniform in [0, 1)
};

// The basis state (qubit 0 most significant) at which the cumulative |psi_x|^2 passes u * norm2,
// u in [0, 1), norm2 the state's squared norm; rounding past the end gives the last non-zero one.
[[nodiscard]] std::uint64_t draw_basis_state(const ComplexBuffer& state, double u, double norm2);

// Applies one operator of every member to `state` (squared norm `norm2`), drawn as above with
// `u_basis` for the basis state; writes each member's choice to chosen[j] and returns the
// state's new squared norm.
double apply_channel_group(std::span<const GroupMember> members, ComplexBuffer& state, double norm2, double u_basis,
                           std::span<std::size_t> chosen);

}  // namespace telm

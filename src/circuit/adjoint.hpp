#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "circuit/blocked_program.hpp"
#include "circuit/circuit.hpp"
#include "circuit/program.hpp"
#include "core/complex.hpp"
#include "core/result.hpp"
#include "core/thread_pool.hpp"
#include "gates/gate_table.hpp"

// Adjoint differentiation of a built circuit's expectation values (Jones and Gacon,
// arXiv:2009.02823): the whole Jacobian from one forward run and one backward sweep that carries
// the state and one adjoint state per measurement.
namespace telm {

// The expectation values of a circuit's measurements and their derivatives by every entry of
// the parameter vector.
struct ValuesAndJacobian {
  std::vector<std::string> labels;  // in circuit order
  std::vector<double> values;       // one per label
  std::vector<double> jacobian;     // one row of n_params derivatives per label
  std::uint64_t n_params = 0;
};

// dM/dangle for angle `which` of the row's matrix M at `angles`, row-major. Every row builds its
// matrix from cos, sin and exp of half and whole angles: in one angle a trigonometric polynomial
// of degree at most 2 in angle/2, whose derivative is exactly a combination of four shifted
// matrices (the general parameter-shift rule, Wierichs et al., Quantum 6, 677): with
// x_k = (2k - 1) pi / 4, dM/dangle = 1/2 sum_k (-1)^(k-1) M(angle + 2 x_k) / (8 sin^2(x_k / 2)).
[[nodiscard]] std::vector<Complex> row_derivative(const gates::GateRow& row, std::span<const double> angles,
                                                  std::size_t which);

// Whether adjoint_jacobian can differentiate the program: a system of qubits, measurements that
// are Pauli sums on every qubit, and for every gate that reads parameters a derivative rule
// (every row of the gate catalogue, see row_derivative) on at most two qubits. Fails with
// NotImplemented naming the first gate or measurement that is not (see read_for_adjoint).
[[nodiscard]] Status check_differentiable(const Program& program);
// The same for a built circuit, through its lowered program.
[[nodiscard]] Status check_differentiable(const Circuit& circuit);

struct AdjointOptions {
  // Threads of the forward run and the backward sweep; the result has the same bits for any.
  unsigned threads = 1;
  // The backward sweep's cache blocks: at most cache_block_bits bits, fewer when the states it
  // carries would not share a core's cache (see plan_sweep).
  BlockingOptions blocking;
  // The most state vectors held at once (at least 3); 0: as many as physical memory holds. With
  // K measurements a single sweep holds K + 1; when they do not fit, measurements are taken in
  // groups, each sweep starting from a saved copy of the final state.
  std::uint64_t max_states = 0;
};

// The values and the Jacobian of `program` (a lowered circuit arranged for blocks) for
// `parameters`: the values are exactly those of run_blocked, which makes the forward run; then
// one sweep backwards through the program's steps (per group of measurements, see max_states)
// applies the inverse gates to the state and to each measurement's adjoint state in cache-blocked
// passes, adding the derivatives of every gate that reads parameters. Angles are linear in the
// parameters, so an angle's derivative reaches each parameter through its coefficient. The work
// is split by the circuit alone and the blocks' sums are added in a fixed order, so the Jacobian
// has the same bits for every thread count. A requested `cancel` ends the call with
// errors::Interrupted between blocks. Throws std::bad_alloc when the states cannot be allocated.
[[nodiscard]] Result<ValuesAndJacobian> adjoint_jacobian(const BlockedProgram& program,
                                                         std::span<const double> parameters,
                                                         const AdjointOptions& options = {},
                                                         Cancellation* cancel = nullptr);

// The same for a built circuit: `forward`, when given, is `circuit` lowered and arranged
// (arrange_for_blocks); otherwise the circuit is lowered and arranged without fusion.
[[nodiscard]] Result<ValuesAndJacobian> adjoint_jacobian(const Circuit& circuit, std::span<const double> parameters,
                                                         const BlockedProgram* forward = nullptr, unsigned threads = 1);

}  // namespace telm

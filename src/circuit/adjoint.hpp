#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "circuit/circuit.hpp"
#include "circuit/blocked_program.hpp"
#include "core/complex.hpp"
#include "core/result.hpp"
#include "gates/gate_table.hpp"

// Adjoint differentiation of a built circuit's expectation values (Jones and Gacon,
// arXiv:2009.02823): the whole Jacobian from one forward and one backward pass per measurement,
// in at most three state vectors.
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

// Whether adjoint_jacobian can differentiate `circuit`: a system of qubits, measurements that
// are Pauli sums on every qubit, and for every gate that reads parameters a derivative rule
// (every row of the gate catalogue, see row_derivative) on at most two qubits. Fails
// with NotImplemented naming the first gate or measurement that is not.
[[nodiscard]] Status check_differentiable(const Circuit& circuit);

// The values and the Jacobian for `parameters`: one forward pass, then one backward pass per
// measurement carrying the state and the adjoint state. Holds at most three state vectors (the
// third, a copy of the forward state, only for more than one measurement) whatever the number
// of parameters; throws std::bad_alloc when they cannot be allocated. Angles are linear in the
// parameters, so an angle's derivative reaches each parameter through its coefficient.
// `forward`, when given, is `circuit` lowered and arranged (arrange_for_blocks): it runs the
// forward pass with fused blocks on `threads` threads when no gate follows the last measurement,
// and the values are then exactly those of its run.
[[nodiscard]] Result<ValuesAndJacobian> adjoint_jacobian(const Circuit& circuit, std::span<const double> parameters,
                                                         const BlockedProgram* forward = nullptr, unsigned threads = 1);

}  // namespace telm

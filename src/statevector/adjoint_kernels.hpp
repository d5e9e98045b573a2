#pragma once

#include <cstdint>
#include <span>

#include "core/complex.hpp"
#include "core/thread_pool.hpp"
#include "statevector/complex_buffer.hpp"
#include "statevector/pauli_sum.hpp"

// The two amplitude loops of adjoint differentiation on qubit states (qubit q is bit n-1-q of
// an index). The backward pass holds the state |psi> after a gate and the adjoint state
// |lambda> = (the later gates)^dagger O |psi_final>; the derivative of <O> by an angle of the
// gate U is 2 Re <lambda| (dU/dangle) U^dagger |psi>.
namespace telm {

// The most derivative matrices of one gate of a step (a gate's angles), and the most gates one
// step takes.
inline constexpr std::size_t kMaxStepDerivatives = 4;
inline constexpr std::size_t kMaxStepGates = 8;

// `out` = sum of coefficient * P |in> over `terms`; returns Re <in|out>, the expectation value.
// Both buffers have 2^n_qubits amplitudes and are distinct.
double apply_pauli_terms(std::span<const PauliTerm> terms, const ComplexBuffer& in, ComplexBuffer& out);

// `out` = sum of coefficient * P |in> over `terms` on up to `threads` threads, amplitude pieces
// fixed by the length alone, so the bits do not depend on the thread count. Both buffers have the
// same length and are distinct.
void apply_pauli_sum(std::span<const PauliTerm> terms, const ComplexBuffer& in, ComplexBuffer& out, unsigned threads,
                     Cancellation* cancel);

// A gate of the backward pass: its U^dagger, its derivative matrices D_a = (dU/dangle_a) U^dagger
// one after another, and one output per derivative (up to kMaxStepDerivatives). Matrices are
// row-major in the basis of the step's sorted targets (the first most significant).
struct StepGate {
  std::span<const Complex> inverse;
  std::span<const Complex> derivatives;
  std::span<double> out;
};

// Gates on the same 1 or 2 qubits (ascending), latest first, up to kMaxStepGates, in one sweep
// over both buffers: for each gate in turn, out[a] = 2 Re <adjoint| D_a |state>, then state and
// adjoint are both multiplied by its inverse.
void adjoint_step(ComplexBuffer& state, ComplexBuffer& adjoint, std::uint64_t n_qubits,
                  std::span<const std::uint64_t> sorted_targets, std::span<const StepGate> gates);

}  // namespace telm

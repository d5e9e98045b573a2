#pragma once

#include <cstddef>
#include <cstdint>

#include "statevector/adjoint_kernels.hpp"  // kMaxStepDerivatives, kMaxStepGates

// Plain data handed from the backward pass to its block loops, which are compiled once per
// instruction-set variant (statevector/adjoint_loops.hpp).
namespace telm {

// One gate's matrices split into real and imaginary parts.
template <std::size_t D>
struct GateMatrices {
  double inverse_re[D * D];
  double inverse_im[D * D];
  double derivative_re[kMaxStepDerivatives][D * D];
  double derivative_im[kMaxStepDerivatives][D * D];
  std::size_t n_derivatives;
};

// The gates of one step, in backward order; gate g's sums are kMaxStepDerivatives from g's.
template <std::size_t D>
struct StepMatrices {
  GateMatrices<D> gates[kMaxStepGates];
  std::size_t n_gates;
};


// What every matrix of a step has in common; the loops leave out the products of entries that
// are zero (rotations about Y are real, about Z and phases diagonal).
enum class AdjointShape { General, Real, Diagonal };

// The state's and the adjoint state's parts.
struct AdjointBuffers {
  double* __restrict sr;
  double* __restrict si;
  double* __restrict ar;
  double* __restrict ai;
};

}  // namespace telm

#pragma once

#include <cstddef>
#include <cstdint>

#include "statevector/adjoint_kernels.hpp"  // kMaxStepDerivatives, kMaxStepGates

// Plain data handed from the backward pass to its block loops, which are compiled once per
// instruction-set variant (statevector/adjoint_loops.hpp).
namespace telm {

// What every matrix of a step has in common; the loops leave out the products of entries that
// are zero (rotations about Y are real, about Z and phases diagonal).
enum class AdjointShape { General, Real, Diagonal };

// The shape of one D x D matrix split into real and imaginary parts.
template <std::size_t D>
[[nodiscard]] AdjointShape matrix_shape(const double* re, const double* im) {
  bool real = true, diagonal = true;
  for (std::size_t i = 0; i < D * D; ++i) {
    if (im[i] != 0.0) real = false;
    if (i % (D + 1) != 0 && (re[i] != 0.0 || im[i] != 0.0)) diagonal = false;
  }
  if (diagonal) return AdjointShape::Diagonal;
  return real ? AdjointShape::Real : AdjointShape::General;
}

// One gate's matrices split into real and imaginary parts.
template <std::size_t D>
struct GateMatrices {
  double inverse_re[D * D];
  double inverse_im[D * D];
  double derivative_re[kMaxStepDerivatives][D * D];
  double derivative_im[kMaxStepDerivatives][D * D];
  std::size_t n_derivatives;
  // What each matrix's zeros allow (see AdjointShape), for the loops that look at each matrix
  // alone (the backward sweep); adjoint_step takes one shape for every matrix of a step.
  std::uint8_t inverse_shape;
  std::uint8_t derivative_shape[kMaxStepDerivatives];
};

// The gates of one step, in backward order; gate g's sums are kMaxStepDerivatives from g's.
template <std::size_t D>
struct StepMatrices {
  GateMatrices<D> gates[kMaxStepGates];
  std::size_t n_gates;
};



template <std::size_t D>
[[nodiscard]] AdjointShape adjoint_shape(const StepMatrices<D>& m) {
  bool real = true, diagonal = true;
  auto look = [&](const double* re, const double* im) {
    for (std::size_t i = 0; i < D * D; ++i) {
      if (im[i] != 0.0) real = false;
      if (i % (D + 1) != 0 && (re[i] != 0.0 || im[i] != 0.0)) diagonal = false;
    }
  };
  for (std::size_t g = 0; g < m.n_gates; ++g) {
    look(m.gates[g].inverse_re, m.gates[g].inverse_im);
    for (std::size_t a = 0; a < m.gates[g].n_derivatives; ++a) look(m.gates[g].derivative_re[a], m.gates[g].derivative_im[a]);
  }
  if (diagonal) return AdjointShape::Diagonal;
  return real ? AdjointShape::Real : AdjointShape::General;
}

// The state's and the adjoint state's parts.
struct AdjointBuffers {
  double* __restrict sr;
  double* __restrict si;
  double* __restrict ar;
  double* __restrict ai;
};

}  // namespace telm

namespace telm {

// The state and one adjoint state per label, all of the same length, for the backward sweep
// that carries every label at once (adjoint_sweep_loops.hpp).
struct SweepBuffers {
  double* sr;
  double* si;
  double* const* ar;  // n_labels real parts
  double* const* ai;  // n_labels imaginary parts
  std::size_t n_labels;
};

// The sums one sweep call writes per label: gate g's derivative a at g * kMaxStepDerivatives + a.
inline constexpr std::size_t kSweepSums = kMaxStepGates * kMaxStepDerivatives;
// Doubles of scratch a sweep call needs per label (four lanes per sum).
inline constexpr std::size_t kSweepScratchPerLabel = kSweepSums * 4;

}  // namespace telm

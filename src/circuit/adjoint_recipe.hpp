#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "circuit/program.hpp"
#include "core/complex.hpp"
#include "core/result.hpp"
#include "statevector/dense_block_kernel.hpp"
#include "statevector/pauli_sum.hpp"

// A lowered program read for adjoint differentiation: its gates with where each one's matrix
// comes from, and its measurements with the number of gates before each.
namespace telm {

struct AdjointGate {
  std::uint8_t n_targets = 0;
  std::array<std::uint64_t, kMaxDenseTargets> sorted = {};  // qubits, ascending
  // An AngleGate step's matrix is made per run from program.steps[step]; any other gate's is
  // fixed, at fixed[matrix], in ascending-target order.
  bool angle = false;
  std::uint32_t step = 0;
  std::uint32_t matrix = 0;
};

struct AdjointMeasurement {
  std::string label;
  const PauliSum* observable = nullptr;
  std::uint32_t gates_before = 0;  // the measurement sees gates[0 .. gates_before)
};

struct AdjointRecipe {
  std::vector<AdjointGate> gates;
  std::vector<Complex> fixed;
  std::vector<AdjointMeasurement> measurements;  // in circuit order
};

// The program's steps read for differentiation. Fails with NotImplemented naming the first step
// that cannot be differentiated: a system other than qubits, a gate that reads parameters but has
// no derivative rule (see row_derivative) or acts on more than two qubits, a gate on more than
// kMaxDenseTargets qubits, a measurement other than a Pauli sum on every qubit, or an instruction
// of any other kind; a Failure step gives its failure.
[[nodiscard]] Result<AdjointRecipe> read_for_adjoint(const Program& program);

}  // namespace telm

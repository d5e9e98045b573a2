#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "circuit/instruction.hpp"
#include "core/complex.hpp"
#include "core/result.hpp"
#include "core/system_description.hpp"
#include "statevector/pauli_sum.hpp"

// What the consumers that rearrange a program (cache-blocked passes, the doubled density-matrix
// program) read from the instructions the program leaves to the executor.
namespace telm {

// A gate without parameters as a fixed matrix: its targets ascending and its entries in that order.
struct SortedGateMatrix {
  std::vector<std::uint64_t> sorted;
  std::vector<Complex> entries;
};

// The gate of `apply` (1 to kMaxDenseTargets distinct targets, no parameters) as a fixed matrix;
// another gate is refused as NotImplemented naming `runner` ("blocked programs apply gates ...").
[[nodiscard]] Result<SortedGateMatrix> fixed_instruction_gate(const SystemDescription& system,
                                                              const ApplyOperator& apply, std::string_view runner);

// The Pauli sum a measurement on every qubit in order reads, or nullptr.
[[nodiscard]] const PauliSum* whole_state_pauli_sum(const MeasureExpectation& measure, std::uint64_t n);

}  // namespace telm

#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "statevector/pauli_sum.hpp"

namespace telm {

// Why a Pauli string was refused: `detail` is about the letters or about the targets.
struct PauliStringError {
  bool about_targets = false;
  std::string detail;
};

// Reads the Pauli string `letters` (I, X, Y, Z in either case, one letter per target, in UTF-8)
// acting on `targets` of a register of n_qubits into the masks of a PauliSum term. On failure,
// what is wrong, checked in this order: the number of letters (counted in code points) against
// the targets, the targets themselves (core/target_check.hpp), then a letter other than I, X, Y, Z.
[[nodiscard]] std::expected<PauliTerm, PauliStringError> parse_pauli_string(double coefficient, std::string_view letters,
                                                                          std::span<const std::uint64_t> targets,
                                                                          std::uint64_t n_qubits);

}  // namespace telm

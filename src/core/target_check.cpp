/*
 * Checks targets in list order and reports the first one that is out of range or repeats an
 * earlier one.
 */
#include "core/target_check.hpp"

#include <algorithm>

namespace telm {

std::optional<std::string> target_problem(std::span<const std::uint64_t> targets, std::uint64_t n_qubits) {
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (targets[i] >= n_qubits) {
      return "qubit " + std::to_string(targets[i]) + " out of range for " + std::to_string(n_qubits) + " qubit(s)";
    }
    // Only the targets before i are searched, so the later copy is reported: {1, 2, 1} fails at
    // index 2 with "qubit 1 given twice".
    if (std::find(targets.begin(), targets.begin() + static_cast<std::ptrdiff_t>(i), targets[i]) !=
        targets.begin() + static_cast<std::ptrdiff_t>(i)) {
      return "qubit " + std::to_string(targets[i]) + " given twice";
    }
  }
  return std::nullopt;
}

}  // namespace telm

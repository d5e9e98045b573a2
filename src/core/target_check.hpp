#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace telm {

// Why `targets` cannot name distinct qubits of a register of n_qubits: the first target out of
// range or given twice, in list order ("qubit 5 out of range for 3 qubit(s)", "qubit 1 given
// twice"); nothing when they can.
[[nodiscard]] std::optional<std::string> target_problem(std::span<const std::uint64_t> targets, std::uint64_t n_qubits);

}  // namespace telm

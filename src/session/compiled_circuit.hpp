#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "circuit/blocked_program.hpp"
#include "circuit/circuit.hpp"
#include "core/result.hpp"

namespace telm {

// Internally a session's parameter vector starts with an entry that always holds 1.0, so a
// constant angle is one more linear term: user parameter i is internal entry i + 1.
inline constexpr std::uint64_t kOneEntry = 0;

// The internal vector [1.0, values...].
[[nodiscard]] inline std::vector<double> internal_parameters(std::span<const double> values) {
  std::vector<double> internal(values.size() + 1);
  internal[kOneEntry] = 1.0;
  for (std::size_t i = 0; i < values.size(); ++i) internal[i + 1] = values[i];
  return internal;
}

// What a run reads, fixed at the moment it starts; immutable, so runs share it across threads.
// The lowered program points into the circuit's instructions: both live and die together here.
struct CompiledCircuit {
  CompiledCircuit(Circuit built, const BlockingOptions& options, std::vector<std::string> labels_,
                  std::uint64_t n_params_)
      : circuit(std::move(built)),
        arranged(arrange_for_blocks(lower(circuit), options)),
        labels(std::move(labels_)),
        n_params(n_params_) {}
  CompiledCircuit(const CompiledCircuit&) = delete;
  CompiledCircuit& operator=(const CompiledCircuit&) = delete;

  [[nodiscard]] const BlockedProgram& lowered() const { return *arranged; }

  const Circuit circuit;
  const Result<BlockedProgram> arranged;
  const std::vector<std::string> labels;
  const std::uint64_t n_params;
};

}  // namespace telm

#include "statevector/pauli_string.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "core/pauli_letters.hpp"
#include "core/target_check.hpp"

namespace telm {

std::expected<PauliTerm, PauliStringError> parse_pauli_string(double coefficient, std::string_view letters,
                                                         std::span<const std::uint64_t> targets,
                                                         std::uint64_t n_qubits) {
  const auto refused = [&](const std::string& detail) {
    return std::unexpected(PauliStringError{false, "Pauli string '" + std::string(letters) + "' " + detail});
  };
  std::expected<std::vector<PauliLetter>, PauliLettersError> parsed = parse_pauli_letters(letters, targets.size());
  if (!parsed && parsed.error().kind == PauliLettersError::kCount) return refused(parsed.error().detail);
  if (std::optional<std::string> problem = target_problem(targets, n_qubits)) {
    return std::unexpected(PauliStringError{true, std::move(*problem)});
  }
  if (!parsed) return refused(parsed.error().detail);
  PauliTerm masks{0, 0, coefficient};
  for (std::size_t i = 0; i < parsed->size(); ++i) {
    const std::uint64_t bit = std::uint64_t{1} << (n_qubits - 1 - targets[i]);
    const PauliLetter letter = (*parsed)[i];
    if (letter == PauliLetter::X || letter == PauliLetter::Y) masks.flip |= bit;
    if (letter == PauliLetter::Y || letter == PauliLetter::Z) masks.sign |= bit;
  }
  return masks;
}

}  // namespace telm

#include "statevector/pauli_string.hpp"

#include <optional>
#include <utility>

#include "core/target_check.hpp"

namespace telm {
namespace {

// Code points in UTF-8 text: every byte but the continuation bytes 10xxxxxx starts one.
std::uint64_t code_points(std::string_view text) {
  std::uint64_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

}  // namespace

std::expected<PauliTerm, PauliStringError> parse_pauli_string(double coefficient, std::string_view letters,
                                                         std::span<const std::uint64_t> targets,
                                                         std::uint64_t n_qubits) {
  const auto quoted = [&] { return "Pauli string '" + std::string(letters) + "'"; };
  const std::uint64_t n_letters = code_points(letters);
  if (n_letters != targets.size()) {
    return std::unexpected(PauliStringError{false, quoted() + " has " + std::to_string(n_letters) + " letter(s) for " +
                                                       std::to_string(targets.size()) + " target(s)"});
  }
  if (std::optional<std::string> problem = target_problem(targets, n_qubits)) {
    return std::unexpected(PauliStringError{true, std::move(*problem)});
  }
  // The counts agree, so a letter outside ASCII (several bytes) is refused below before any index runs past.
  PauliTerm masks{0, 0, coefficient};
  for (std::size_t i = 0; i < letters.size(); ++i) {
    const std::uint64_t bit = std::uint64_t{1} << (n_qubits - 1 - targets[i]);
    switch (letters[i]) {
      case 'I': case 'i': break;
      case 'X': case 'x': masks.flip |= bit; break;
      case 'Y': case 'y': masks.flip |= bit; masks.sign |= bit; break;
      case 'Z': case 'z': masks.sign |= bit; break;
      default: return std::unexpected(PauliStringError{false, quoted() + " has a letter other than I, X, Y, Z"});
    }
  }
  return masks;
}

}  // namespace telm

#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

// The letters of a Pauli string, read once for every simulator: the state vector builds its bit
// masks from them, the chain of qubits its list of factors (which no 64-bit mask could hold).
namespace telm {

enum class PauliLetter : std::uint8_t { I, X, Y, Z };

// Why the letters were refused: their number against the targets, or a letter other than
// I, X, Y, Z. `detail` is a phrase to follow the caller's name for the string: "has 2 letter(s)
// for 3 target(s)".
struct PauliLettersError {
  enum Kind : std::uint8_t { kCount, kLetter };
  Kind kind;
  std::string detail;
};

// The letters of `text` (I, X, Y, Z in either case, one per target, in UTF-8), or why not. The
// count, in code points, is compared first, so that the caller can check its targets between the
// two refusals.
[[nodiscard]] std::expected<std::vector<PauliLetter>, PauliLettersError> parse_pauli_letters(std::string_view text,
                                                                                           std::uint64_t n_targets);

}  // namespace telm

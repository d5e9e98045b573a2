#include "core/pauli_letters.hpp"

namespace telm {
namespace {

// Code points in UTF-8 text: every byte but the continuation bytes 10xxxxxx starts one.
std::uint64_t code_points(std::string_view text) {
  std::uint64_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

}  // namespace

std::expected<std::vector<PauliLetter>, PauliLettersError> parse_pauli_letters(std::string_view text,
                                                                             std::uint64_t n_targets) {
  const std::uint64_t n_letters = code_points(text);
  if (n_letters != n_targets) {
    return std::unexpected(PauliLettersError{PauliLettersError::kCount, "has " + std::to_string(n_letters) +
                                                                            " letter(s) for " +
                                                                            std::to_string(n_targets) + " target(s)"});
  }
  // A letter outside ASCII takes several bytes and is refused at its first one.
  std::vector<PauliLetter> letters;
  letters.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case 'I': case 'i': letters.push_back(PauliLetter::I); break;
      case 'X': case 'x': letters.push_back(PauliLetter::X); break;
      case 'Y': case 'y': letters.push_back(PauliLetter::Y); break;
      case 'Z': case 'z': letters.push_back(PauliLetter::Z); break;
      default:
        return std::unexpected(PauliLettersError{PauliLettersError::kLetter, "has a letter other than I, X, Y, Z"});
    }
  }
  return letters;
}

}  // namespace telm

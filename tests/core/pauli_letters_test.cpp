// Pauli letters are read in either case and counted as characters, not as the bytes of their
// UTF-8; a wrong count is told apart from a wrong letter, so callers can check targets between.
#include "core/pauli_letters.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace telm {
namespace {

using enum PauliLetter;

TEST(ParsePauliLetters, ReadsEachLetterInEitherCase) {
  struct Case {
    std::string_view text;
    std::vector<PauliLetter> letters;
  };
  const Case cases[] = {
      {"", {}},
      {"IXYZ", {I, X, Y, Z}},
      {"ixyz", {I, X, Y, Z}},
      {"zZyYxXiI", {Z, Z, Y, Y, X, X, I, I}},
  };
  for (const Case& c : cases) {
    auto parsed = parse_pauli_letters(c.text, c.letters.size());
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().detail;
    EXPECT_EQ(*parsed, c.letters) << c.text;
  }
}

// More letters than a 64-bit mask holds: the chain of qubits reads them all.
TEST(ParsePauliLetters, ReadsStringsLongerThanAMask) {
  const std::string text = std::string(100, 'x') + "Z";
  auto parsed = parse_pauli_letters(text, 101);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->front(), X);
  EXPECT_EQ(parsed->back(), Z);
  EXPECT_EQ(parsed->size(), 101u);
}

TEST(ParsePauliLetters, RefusesTheCountBeforeTheLetters) {
  struct Case {
    std::string_view text;
    std::uint64_t n_targets;
    PauliLettersError::Kind kind;
    std::string detail;
  };
  const Case cases[] = {
      {"ZZ", 1, PauliLettersError::kCount, "has 2 letter(s) for 1 target(s)"},
      {"", 2, PauliLettersError::kCount, "has 0 letter(s) for 2 target(s)"},
      // Two characters in three bytes: counted as two.
      {"Z\u00e9", 1, PauliLettersError::kCount, "has 2 letter(s) for 1 target(s)"},
      {"Z\u00e9", 2, PauliLettersError::kLetter, "has a letter other than I, X, Y, Z"},
      {"\u00e9", 1, PauliLettersError::kLetter, "has a letter other than I, X, Y, Z"},
      {"ZQ", 2, PauliLettersError::kLetter, "has a letter other than I, X, Y, Z"},
      {"ZQ", 3, PauliLettersError::kCount, "has 2 letter(s) for 3 target(s)"},
      {std::string_view("Z\0", 2), 2, PauliLettersError::kLetter, "has a letter other than I, X, Y, Z"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_pauli_letters(c.text, c.n_targets);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error().kind, c.kind) << c.text;
    EXPECT_EQ(parsed.error().detail, c.detail) << c.text;
  }
}

}  // namespace
}  // namespace telm

/*
 * Formats a double as Python's float repr does. The shortest scientific text from to_chars comes
 * first, and its exponent decides whether that text is kept or replaced by the shortest
 * fixed-point text.
 */
#include "core/number_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace telm {

std::string number_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  std::array<char, 64> buffer{};
  auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
  if (error != std::errc{}) return "?";
  const std::string scientific(buffer.data(), end);
  // The exponent is read from just after the 'e': 1e-05 gives -5 and keeps "1e-05", while 0.0001
  // gives -4 and switches to "0.0001".
  const int exponent = std::atoi(scientific.c_str() + scientific.find('e') + 1);
  // Python writes exponents from -4 to 15 in positional notation, the others in scientific.
  if (exponent < -4 || exponent >= 16) return scientific;
  const std::to_chars_result positional =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  std::string fixed(buffer.data(), positional.ptr);
  // Fixed output of a whole value has no point, so 2.0 comes out "2" and becomes "2.0".
  if (fixed.find('.') == std::string::npos) fixed += ".0";
  return fixed;
}

}  // namespace telm

#include "py/json_text.hpp"

#include <cstddef>
#include <cstdint>

namespace telm::py {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

std::string byte_hex(unsigned char byte) { return {'0', 'x', kUpperHex[byte >> 4], kUpperHex[byte & 0xF]}; }

// Bytes after `lead` in its sequence and the range its first continuation byte may take (which
// shuts out overlong forms, surrogates and code points above U+10FFFF); nothing for a byte that
// cannot start a sequence.
struct SequenceShape {
  std::size_t continuation_bytes;
  unsigned char second_min;
  unsigned char second_max;
};

std::optional<SequenceShape> shape_of(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return SequenceShape{1, 0x80, 0xBF};
  if (lead == 0xE0) return SequenceShape{2, 0xA0, 0xBF};
  if (lead == 0xED) return SequenceShape{2, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return SequenceShape{2, 0x80, 0xBF};
  if (lead == 0xF0) return SequenceShape{3, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return SequenceShape{3, 0x80, 0xBF};
  if (lead == 0xF4) return SequenceShape{3, 0x80, 0x8F};
  return std::nullopt;
}

// The error for the first malformed byte of `text`, or nothing when it is well-formed UTF-8.
std::optional<std::string> utf8_error(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto invalid_at = [&](std::size_t i) {
    return "invalid UTF-8 byte at index " + std::to_string(i) + ": " + byte_hex(byte(i));
  };
  std::size_t i = 0;
  while (i < text.size()) {
    if (byte(i) < 0x80) {
      ++i;
      continue;
    }
    const std::optional<SequenceShape> shape = shape_of(byte(i));
    if (!shape) return invalid_at(i);
    for (std::size_t k = 1; k <= shape->continuation_bytes; ++k) {
      if (i + k == text.size()) return "incomplete UTF-8 string; last byte: " + byte_hex(byte(text.size() - 1));
      const unsigned char min = k == 1 ? shape->second_min : 0x80;
      const unsigned char max = k == 1 ? shape->second_max : 0xBF;
      if (byte(i + k) < min || byte(i + k) > max) return invalid_at(i + k);
    }
    i += shape->continuation_bytes + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> append_json_string(std::string& out, std::string_view text) {
  if (std::optional<std::string> error = utf8_error(text)) return error;
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kLowerHex[static_cast<unsigned char>(c) >> 4];
          out += kLowerHex[static_cast<unsigned char>(c) & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return std::nullopt;
}

}  // namespace telm::py

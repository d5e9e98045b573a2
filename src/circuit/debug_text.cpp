#include "circuit/debug_text.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>

#include "circuit/unicode_tables.hpp"

namespace telm {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

struct Decoded {
  char32_t code_point;
  std::size_t length;  // bytes consumed
};

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// One UTF-8 sequence starting at `pos`, or nothing when the byte there does not begin a
// well-formed one. Surrogates (ED A0..BF xx) are accepted so that they can be shown escaped.
std::optional<Decoded> decode_at(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const std::size_t available = text.size() - pos;
  const unsigned char lead = byte(0);
  if (lead < 0x80) return Decoded{lead, 1};

  // Only leads C2..DF, E0..EF and F0..F4 start a multi-byte sequence, so C0, C1, F5..FF and stray
  // continuation bytes are refused.
  std::size_t length = 0;
  unsigned char second_min = 0x80;
  unsigned char second_max = 0xBF;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) second_min = 0xA0;  // no overlong forms
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) second_min = 0x90;  // no overlong forms
    if (lead == 0xF4) second_max = 0x8F;  // nothing above U+10FFFF
  } else {
    return std::nullopt;
  }
  // A sequence cut off by the end of the text is rejected before any byte past it is read; its
  // lead byte is then escaped alone, and decoding resumes at the next byte.
  if (available < length) return std::nullopt;
  // Only the second byte has a narrowed range: E0 80 80 fails here because after E0 the second
  // byte must be at least A0.
  if (byte(1) < second_min || byte(1) > second_max) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if (!is_continuation(byte(i))) return std::nullopt;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  return Decoded{value, length};
}

void append_unicode_escape(std::string& out, char32_t code_point) {
  char digits[8];
  int count = 0;
  do {
    digits[count++] = kHexDigits[code_point & 0xF];
    code_point >>= 4;
  } while (code_point != 0);
  out += "\\u{";
  while (count > 0) out += digits[--count];
  out += '}';
}

bool in_ranges(std::span<const unicode::CodePointRange> ranges, char32_t code_point) {
  // upper_bound finds the first range that starts above the code point, and the point lies in a
  // range only if the range before that one ends at or after it.
  const auto after = std::upper_bound(ranges.begin(), ranges.end(), code_point,
                                      [](char32_t cp, const unicode::CodePointRange& r) { return cp < r.first; });
  return after != ranges.begin() && code_point <= std::prev(after)->last;
}

void append_byte_escape(std::string& out, unsigned char byte) {
  out += "\\x";
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0xF];
}

}  // namespace

bool is_printable_code_point(char32_t code_point) {
  if (code_point == U' ') return true;
  // The space is accepted before the table lookup, and any value above U+10FFFF counts as
  // unprintable.
  if (code_point > 0x10FFFF) return false;
  return !in_ranges(unicode::not_printable_ranges(), code_point);
}

bool is_grapheme_extend(char32_t code_point) { return in_ranges(unicode::grapheme_extend_ranges(), code_point); }

std::string quoted_debug_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::optional<Decoded> decoded = decode_at(text, pos);
    if (!decoded) {
      append_byte_escape(out, static_cast<unsigned char>(text[pos]));
      ++pos;
      continue;
    }
    const char32_t cp = decoded->code_point;
    switch (cp) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (is_grapheme_extend(cp) || !is_printable_code_point(cp)) {
          append_unicode_escape(out, cp);
        } else {
          // A printable code point is copied as its original bytes rather than re-encoded.
          out.append(text.substr(pos, decoded->length));
        }
    }
    pos += decoded->length;
  }
  out += '"';
  return out;
}

std::string debug_index_list(std::span<const std::uint64_t> values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) out += ", ";
    out += std::to_string(values[i]);
  }
  out += ']';
  return out;
}

}  // namespace telm

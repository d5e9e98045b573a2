#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace telm::py {

// Appends `text` as a JSON string: between double quotes, with \" and \\, the short escapes
// \b \t \n \f \r, \u00xx (lowercase hex) for the other characters below U+0020, and everything
// else (DEL and non-ASCII included) copied as UTF-8. Text that is not well-formed UTF-8 appends
// nothing usable and returns the error: "invalid UTF-8 byte at index I: 0xHH" for the first byte
// that cannot continue or start a sequence, "incomplete UTF-8 string; last byte: 0xHH" when the
// text ends inside one.
[[nodiscard]] std::optional<std::string> append_json_string(std::string& out, std::string_view text);

}  // namespace telm::py

#pragma once

#include <string>

namespace telm {

// The shortest text that reads back as `value`, written as Python's repr writes a float ("0.0001",
// "1e-05", "2.0", "nan"), so that the package's messages show the values users typed.
[[nodiscard]] std::string number_text(double value);

}  // namespace telm

#pragma once

#include <cstdint>

namespace telm {

// One term of a gate's angle: coefficient * parameters[param_index]. An angle is a sum of them.
struct AngleTerm {
  std::uint64_t param_index = 0;
  double coefficient = 0.0;

  friend bool operator==(const AngleTerm&, const AngleTerm&) = default;
};

}  // namespace telm

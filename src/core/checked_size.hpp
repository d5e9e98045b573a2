#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>

namespace telm {

// The product of sizes (counts, shapes, bytes per item), or nothing when it does not fit in 64
// bits. A zero factor makes the product zero whatever the others are: an empty array is never
// too large. Every size a buffer is allocated from goes through here first.
[[nodiscard]] constexpr std::optional<std::uint64_t> checked_product(std::initializer_list<std::uint64_t> factors) {
  for (std::uint64_t factor : factors) {
    if (factor == 0) return 0;
  }
  std::uint64_t product = 1;
  for (std::uint64_t factor : factors) {
    if (__builtin_mul_overflow(product, factor, &product)) return std::nullopt;
  }
  return product;
}

}  // namespace telm

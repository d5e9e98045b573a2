#include "core/aligned_array.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "core/checked_size.hpp"
#include "core/memory_limit.hpp"

namespace telm {

void* allocate_aligned_bytes(std::initializer_list<std::uint64_t> shape, std::uint64_t item_bytes) {
  const std::optional<std::uint64_t> count = checked_product(shape);
  if (!count) return nullptr;
  const std::optional<std::uint64_t> bytes = checked_product({std::max<std::uint64_t>(*count, 1), item_bytes});
  if (!bytes || *bytes > UINT64_MAX - 63 || !fits_in_memory(*bytes, 1)) return nullptr;
  return std::aligned_alloc(64, (*bytes + 63) / 64 * 64);
}

std::string size_refusal(const char* what, std::initializer_list<std::uint64_t> shape, std::uint64_t item_bytes) {
  std::string dims;
  double gib = static_cast<double>(item_bytes) / std::ldexp(1.0, 30);
  for (std::uint64_t extent : shape) {
    dims += (dims.empty() ? "" : " x ") + std::to_string(extent);
    gib *= static_cast<double>(extent);
  }
  char size[32];
  std::snprintf(size, sizeof size, "%.4g", gib);
  return std::string(what) + " of " + dims + " values of " + std::to_string(item_bytes) + " bytes needs " + size +
         " GiB, more than this machine's memory";
}

}  // namespace telm

#include "core/aligned_array.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "core/checked_size.hpp"
#include "core/memory_limit.hpp"

namespace telm {
namespace {

// Whether an array of `shape` can be indexed with signed 64-bit byte strides, as numpy and every
// array library index it: its non-zero extents times the item size stay below 2**63, whatever a
// zero extent makes of the total.
bool indexable(std::initializer_list<std::uint64_t> shape, std::uint64_t item_bytes) {
  std::uint64_t bytes = std::max<std::uint64_t>(item_bytes, 1);
  for (const std::uint64_t extent : shape) {
    if (extent == 0) continue;
    if (bytes > static_cast<std::uint64_t>(INT64_MAX) / extent) return false;
    bytes *= extent;
  }
  return true;
}

std::string dimensions(std::initializer_list<std::uint64_t> shape) {
  std::string dims;
  for (const std::uint64_t extent : shape) dims += (dims.empty() ? "" : " x ") + std::to_string(extent);
  return dims;
}

}  // namespace

void* allocate_aligned_bytes(std::initializer_list<std::uint64_t> shape, std::uint64_t item_bytes) {
  if (!indexable(shape, item_bytes)) return nullptr;
  const std::optional<std::uint64_t> count = checked_product(shape);
  if (!count) return nullptr;
  const std::optional<std::uint64_t> bytes = checked_product({std::max<std::uint64_t>(*count, 1), item_bytes});
  if (!bytes || *bytes > UINT64_MAX - 63 || !fits_in_memory(*bytes, 1)) return nullptr;
  return std::aligned_alloc(64, (*bytes + 63) / 64 * 64);
}

std::string size_refusal(const char* what, std::initializer_list<std::uint64_t> shape, std::uint64_t item_bytes) {
  const std::string dims = dimensions(shape);
  if (!indexable(shape, item_bytes)) {
    return std::string(what) + " of " + dims + " values of " + std::to_string(item_bytes) +
           " bytes cannot be indexed: its non-zero extents span more than 2**63 bytes";
  }
  double gib = static_cast<double>(item_bytes) / std::ldexp(1.0, 30);
  for (const std::uint64_t extent : shape) gib *= static_cast<double>(extent);
  char size[32];
  std::snprintf(size, sizeof size, "%.4g", gib);
  return std::string(what) + " of " + dims + " values of " + std::to_string(item_bytes) + " bytes needs " + size +
         " GiB, more than this machine's memory";
}

}  // namespace telm

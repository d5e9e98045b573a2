#pragma once

#include <cstdint>
#include <cstdlib>
#include <expected>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace telm {

// A result array the caller takes over (a binding hands it to numpy without a copy): the items
// of `shape`, row-major, in 64-byte aligned memory from std::aligned_alloc, freed with std::free.
// An empty shape still holds one item, so that `data` is never null.
template <class T>
struct AlignedArray {
  struct Free {
    void operator()(T* p) const noexcept { std::free(p); }
  };
  std::unique_ptr<T[], Free> data;
  std::vector<std::uint64_t> shape;

  [[nodiscard]] T* get() const { return data.get(); }
};

// Uninitialized memory for the items of `shape` of `item_bytes` each (at least one item), or
// null when their size overflows 64 bits or exceeds this machine's memory, or when the non-zero
// extents span more than 2**63 bytes (an empty array that numpy could not index): the size is
// multiplied with checked_product before anything is allocated.
[[nodiscard]] void* allocate_aligned_bytes(std::initializer_list<std::uint64_t> shape, std::uint64_t item_bytes);

// "<what> of 576460752303423488 x 4 values of 8 bytes needs 1.718e+10 GiB, more than this
// machine's memory": why allocate_aligned_bytes refused.
[[nodiscard]] std::string size_refusal(const char* what, std::initializer_list<std::uint64_t> shape,
                                       std::uint64_t item_bytes);

// An uninitialized array of `shape`, or the refusal naming it (`what` says whose it is).
template <class T>
[[nodiscard]] std::expected<AlignedArray<T>, std::string> allocate_aligned(const char* what,
                                                                           std::initializer_list<std::uint64_t> shape) {
  void* memory = allocate_aligned_bytes(shape, sizeof(T));
  if (memory == nullptr) return std::unexpected(size_refusal(what, shape, sizeof(T)));
  AlignedArray<T> array;
  array.data.reset(static_cast<T*>(memory));
  array.shape.assign(shape.begin(), shape.end());
  return array;
}

}  // namespace telm

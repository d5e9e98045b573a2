#pragma once

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <new>

#include <nanobind/ndarray.h>

#include "core/allocation_failure.hpp"

namespace telm::engine {

// Memory that a numpy array takes over without a copy: the capsule frees it with the array.
// (Huge pages were tried: their compaction on first touch cost more than the faults they save.)
template <class T>
struct NumpyBuffer {
  T* data;
  nanobind::capsule owner;

  explicit NumpyBuffer(std::uint64_t count)
      : data(allocate(count)), owner(data, [](void* p) noexcept { std::free(p); }) {}
  // Room for an array of this shape (at least one element, so an empty array has an address);
  // a shape whose element count overflows is a failed allocation, never a short buffer.
  explicit NumpyBuffer(std::initializer_list<std::uint64_t> shape) : NumpyBuffer(element_count(shape)) {}

 private:
  static std::uint64_t element_count(std::initializer_list<std::uint64_t> shape) {
    std::uint64_t count = 1;
    for (const std::uint64_t extent : shape) {
      if (extent != 0 && count > UINT64_MAX / extent) throw AllocationFailure(UINT64_MAX);
      count *= extent;
    }
    return count == 0 ? 1 : count;
  }

  static T* allocate(std::uint64_t count) {
    if (count > (UINT64_MAX - 63) / sizeof(T)) throw AllocationFailure(UINT64_MAX);
    const std::uint64_t bytes = (count * sizeof(T) + 63) / 64 * 64;
    void* p = std::aligned_alloc(64, bytes);
    if (p == nullptr) throw AllocationFailure(bytes);
    return static_cast<T*>(p);
  }
};

}  // namespace telm::engine

#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/ndarray.h>

#include "core/aligned_array.hpp"
#include "memory_errors.hpp"

namespace telm::engine {

// The one way the engine hands memory to numpy: the array takes the library's result over
// without a copy, and its capsule frees the memory with the array.
// (Huge pages were tried: their compaction on first touch cost more than the faults they save.)
template <class T, std::size_t Dims>
nanobind::ndarray<nanobind::numpy, T, nanobind::ndim<Dims>> to_numpy(AlignedArray<T> array) {
  const std::vector<std::size_t> shape(array.shape.begin(), array.shape.end());
  nanobind::capsule owner(array.get(), [](void* p) noexcept { typename AlignedArray<T>::Free{}(static_cast<T*>(p)); });
  return {array.data.release(), shape.size(), shape.data(), owner};
}

// An uninitialized array of `shape` for to_numpy, allocated through the library's checked
// allocation; MemoryError naming `what` and the size when it cannot be held. Call it holding
// the interpreter lock.
template <class T>
AlignedArray<T> allocate_for_numpy(const char* what, std::initializer_list<std::uint64_t> shape) {
  std::expected<AlignedArray<T>, std::string> array = allocate_aligned<T>(what, shape);
  if (!array) raise_memory_error(array.error());
  return std::move(*array);
}

}  // namespace telm::engine
